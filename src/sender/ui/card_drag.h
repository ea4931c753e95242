#pragma once

#include <QObject>

#include "handoff/ui/outbound_drag.h"
#include "sender/mac_sender.h"

namespace zephlora {

class OutboundDragCard;

// Gives a send controller its card drag: the controller's card, peer and video feed the drag,
// the drag starts only when the controller takes it, and a release over an edge becomes the
// controller's send. One per send window, kept with it.
class CardDrag : public QObject {
    Q_OBJECT
public:
    explicit CardDrag(MacSender& sender);

    // The window's card drags through this.
    void attach(OutboundDragCard& card);
    OutboundDrag& drag() { return drag_; }

private:
    void itemChanged();

    MacSender& sender_;
    OutboundDrag drag_;
};

}  // namespace zephlora
