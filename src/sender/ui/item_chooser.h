#pragma once

#include "sender/mac_sender.h"

namespace zephlora {

// The send window's chooser of a file or a folder: the desktop's own dialog where Qt's platform
// theme offers one (the XDG portal, GTK, KDE), else Qt's.
class ItemChooser {
public:
    static constexpr const char* kMessage = "Choose a file or folder to send.";

    // What the send controller calls to choose.
    static MacSender::ItemChooser make();
};

}  // namespace zephlora
