#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QUrl>

#include <cstdio>
#include <memory>

#include "app/cli.h"
#include "app/gui/gui_main.h"

namespace {

// `zephlora open FILE|URI...` (the desktop entry's %U) and `zephlora FILE`: the tray app, told
// to open them; a running one takes them over.
QList<QUrl> filesToOpen(int argc, char** argv, int first) {
    QList<QUrl> urls;
    for (int i = first; i < argc; ++i) {
        urls.append(QUrl::fromUserInput(QString::fromLocal8Bit(argv[i]), QDir::currentPath(),
                                        QUrl::AssumeLocalFile));
    }
    return urls;
}

bool asksForHelp(int argc, char** argv) {
    for (int i = 2; i < argc; ++i) {
        const QString word = QString::fromLocal8Bit(argv[i]);
        if (word == QStringLiteral("--help") || word == QStringLiteral("-h"))
            return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    // Without arguments zephlora is the tray application; with a command it runs without a
    // window and needs no display.
    if (argc <= 1)
        return zephlora::gui::run(argc, argv);
    const QString command = QString::fromLocal8Bit(argv[1]);
    // `open --help` is answered by the command line, like every command's.
    const bool open = command == QStringLiteral("open") && !asksForHelp(argc, argv);
    if (open || !zephlora::cli::isCommand(command)) {
        int first = open ? 2 : 1;
        // `open --to computer|windows|iphone FILE`: which send window takes it.
        auto destination = zephlora::MacSender::Destination::Duo;
        if (open && argc > 3 && QString::fromLocal8Bit(argv[2]) == QStringLiteral("--to")) {
            const auto chosen = zephlora::cli::parseDestination(QString::fromLocal8Bit(argv[3]));
            if (!chosen) {
                std::fprintf(stderr, "--to takes computer (also mac), windows, or iphone.\n");
                return 1;
            }
            destination = *chosen;
            first = 4;
        }
        const QList<QUrl> files = filesToOpen(argc, argv, first);
        // A word that is neither a command nor a file is a mistyped command.
        const bool looksLikeFile =
            open || QFileInfo::exists(command) || QUrl(command).scheme() == QStringLiteral("file");
        if (looksLikeFile) {
            int guiArgc = 1;
            return zephlora::gui::run(guiArgc, argv, files, destination);
        }
    }
    // The card is drawn with fonts, which need a GUI application; it needs no display.
    std::unique_ptr<QCoreApplication> app;
    if (command == QStringLiteral("card")) {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        app = std::make_unique<QGuiApplication>(argc, argv);
    } else {
        app = std::make_unique<QCoreApplication>(argc, argv);
    }
    QCoreApplication::setOrganizationName(QStringLiteral("zephlora"));
    QCoreApplication::setApplicationName(QStringLiteral("zephlora"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ZEPHLORA_VERSION));
    QStringList arguments = QCoreApplication::arguments();
    arguments.removeFirst();
    return zephlora::cli::run(arguments);
}
