#pragma once

#include <QtQml/qqmlregistration.h>

#include "receiver/receiver.h"

namespace zephlora {

// The Receiver as the QML type `Receiver`, so the views declare it and read its enums by name.
// Registered from here because the controller itself links Qt Core only.
struct ReceiverForeign {
    Q_GADGET
    QML_FOREIGN(zephlora::Receiver)
    QML_NAMED_ELEMENT(Receiver)
    QML_UNCREATABLE("The application makes the Receiver")
};

}  // namespace zephlora
