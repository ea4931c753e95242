#pragma once

#include <QUrl>

namespace zephlora::workspace {

// Opens a file, folder or web address with the desktop's default application. True when the
// desktop took the request. The address is handed over as one argument, never through a shell.
bool openUrl(const QUrl& url);

}  // namespace zephlora::workspace
