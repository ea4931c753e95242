#pragma once

#include <QList>
#include <QUrl>

namespace zephlora::gui {

// The tray application: `zephlora` without arguments. With `open`, the first local file among
// them goes to the phone send window, of this instance or of the one already running. Returns
// the exit code.
int run(int argc, char** argv, const QList<QUrl>& open = {});

}  // namespace zephlora::gui
