#pragma once

#include <QUrl>

#include <functional>

namespace zephlora::workspace {

// Opens a file, folder or web address with the desktop's default application. True when the
// desktop took the request. The address is handed over as one argument, never through a shell.
bool openUrl(const QUrl& url);

// How addresses are opened from now on; a graphical application sets QDesktopServices here.
// Without one (the command line) the desktop's opener, xdg-open, is asked directly. Main thread.
using Opener = std::function<bool(const QUrl&)>;
void setOpener(Opener opener);

}  // namespace zephlora::workspace
