/*
 * Keeps one opener in a function-local static. openUrl rejects invalid URLs, then uses that opener
 * if one is set, and otherwise starts xdg-open detached with the fully encoded URL.
 */
#include "platform/workspace.h"

#include <QProcess>

#include <utility>

namespace zephlora::workspace {

namespace {

Opener& installedOpener() {
    static Opener opener;
    return opener;
}

}  // namespace

void setOpener(Opener opener) {
    installedOpener() = std::move(opener);
}

bool openUrl(const QUrl& url) {
    if (!url.isValid())
        return false;
    if (const Opener& opener = installedOpener())
        return opener(url);
    return QProcess::startDetached(QStringLiteral("xdg-open"), {url.toString(QUrl::FullyEncoded)});
}

}  // namespace zephlora::workspace
