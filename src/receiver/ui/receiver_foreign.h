#pragma once

#include <QtQml/qqml.h>

#include "receiver/receiver.h"
#include "sender/mac_sender.h"

namespace zephlora {

// The Receiver as the QML type `Receiver`, so the views declare it and read its enums by name.
// Registered from here because the controller itself links Qt Core only.
struct ReceiverForeign {
    Q_GADGET
    QML_FOREIGN(zephlora::Receiver)
    QML_NAMED_ELEMENT(Receiver)
    QML_UNCREATABLE("The application makes the Receiver")
};

// MacSender too, for the destinations the Shelf's send buttons name (MacSender.Mac...).
struct ShelfMacSenderForeign {
    Q_GADGET
    QML_FOREIGN(zephlora::MacSender)
    QML_NAMED_ELEMENT(MacSender)
    QML_UNCREATABLE("The Receiver makes its senders")
};

}  // namespace zephlora
