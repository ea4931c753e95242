#pragma once

#include <QString>

namespace zephlora {

// What the tray's tooltip says, most pressing first: a transfer in progress, then items not
// yet seen, then whether the receiver listens.
struct TrayStatus {
    enum class Connection { unavailable, starting, ready };
    Connection connection = Connection::starting;
    QString connectionText;     // why it is unavailable
    QString receivingName;      // the transfer in progress, empty when none
    int receivingPercent = -1;  // -1 while unknown
    int unseen = 0;

    // "Ready", "Receiving photo.png 40 %", "2 new items", or why it cannot receive.
    QString text() const;
};

}  // namespace zephlora
