#include "platform/workspace.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QProcess>

namespace zephlora::workspace {

bool openUrl(const QUrl& url) {
    if (!url.isValid())
        return false;
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr) {
        return QDesktopServices::openUrl(url);
    }
    // Without a GUI application (the command line) ask the desktop's opener directly.
    return QProcess::startDetached(QStringLiteral("xdg-open"), {url.toString(QUrl::FullyEncoded)});
}

}  // namespace zephlora::workspace
