#pragma once

#include <QList>
#include <QUrl>

#include "sender/mac_sender.h"

namespace zephlora::gui {

// The tray application: `zephlora` without arguments. With `open`, the first local file among
// them goes to the send window of `destination` (the phone's unless told), of this instance or
// of the one already running. Returns the exit code.
int run(int argc, char** argv, const QList<QUrl>& open = {},
        MacSender::Destination destination = MacSender::Destination::Duo);

}  // namespace zephlora::gui
