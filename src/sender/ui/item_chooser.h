#pragma once

#include <QDBusConnection>

#include "sender/mac_sender.h"

namespace zephlora {

// The send window's chooser of a file or a folder: the desktop's own dialog through the XDG
// desktop portal where one answers, else Qt's.
class ItemChooser {
public:
    static constexpr const char* kMessage = "Choose a file or folder to send.";

    // What the send controller calls to choose: the portal on the session bus.
    static MacSender::ItemChooser make();
    // The same, asking the portal on `bus`.
    static MacSender::ItemChooser make(QDBusConnection bus);
    // Qt's own dialog, for when no portal answers.
    static MacSender::ItemChooser dialog();
};

}  // namespace zephlora
