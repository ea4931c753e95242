/*
 * Turns start at login on by writing a desktop entry that runs the current executable, and off by
 * deleting that entry. enabled reads the file back: a missing or unreadable file, or one with a
 * Hidden=true line, counts as off. Failures are kept in error and reported through failed instead
 * of enabledChanged.
 */
#include "receiver/ui/autostart_entry.h"

#include <QCoreApplication>
#include <QStandardPaths>

#include <exception>

#include "platform/files.h"

namespace zephlora {

namespace fs = std::filesystem;

namespace {

// Desktop entry Exec quoting: the whole path in double quotes, with its specials escaped.
QString quoted(QString path) {
    // The backslash is escaped first, so the backslashes added for the later specials are not
    // escaped again; a"b becomes "a\"b".
    for (const char* special : {"\\", "\"", "`", "$"})
        path.replace(QLatin1String(special), QLatin1String("\\") + QLatin1String(special));
    return QLatin1Char('"') + path + QLatin1Char('"');
}

}  // namespace

AutostartEntry::AutostartEntry(QObject* parent) : QObject(parent) {}

fs::path AutostartEntry::path() {
    return fs::path(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
                        .toStdString()) /
           "autostart" / "zephlora.desktop";
}

bool AutostartEntry::enabled() const {
    try {
        const std::string text = files::readFile(path());
        return text.find("\nHidden=true") == std::string::npos;
    } catch (const std::exception&) {
        return false;
    }
}

void AutostartEntry::setEnabled(bool enabled) {
    // Asking for the current state writes nothing and emits nothing.
    if (enabled == this->enabled())
        return;
    try {
        if (enabled) {
            // The program that runs now, so that a copy in ~/.local/bin starts, not another.
            const QString program = QCoreApplication::applicationFilePath();
            const std::string entry =
                "[Desktop Entry]\n"
                "Type=Application\n"
                "Name=zephlora\n"
                "Comment=Receive files from your phone and computers\n"
                "Exec=" +
                quoted(program).toStdString() +
                "\n"
                "Icon=zephlora\n"
                "Terminal=false\n"
                "X-GNOME-Autostart-enabled=true\n";
            files::createDirectories(path().parent_path(), 0700, true);
            files::writeFileAtomically(path(), entry, 0644);
        } else {
            // std::filesystem::remove returns false rather than throwing when the file is already
            // gone.
            fs::remove(path());
        }
        error_.clear();
    } catch (const std::exception& failure) {
        error_ = QString::fromUtf8(failure.what());
        emit failed(error_);
        return;
    }
    emit enabledChanged();
}

}  // namespace zephlora
