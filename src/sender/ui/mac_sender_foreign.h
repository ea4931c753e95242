#pragma once

#include <QtQml/qqml.h>

#include "sender/mac_sender.h"

namespace zephlora {

// The send controller as the QML type `MacSender`, so the send views declare it and read its
// enums by name. Registered from here because the controller links no Qt Qml.
struct MacSenderForeign {
    Q_GADGET
    QML_FOREIGN(zephlora::MacSender)
    QML_NAMED_ELEMENT(MacSender)
    QML_UNCREATABLE("The Receiver makes its senders")
};

}  // namespace zephlora
