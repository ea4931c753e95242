#pragma once

#include <QObject>
#include <QPointer>

#include <memory>

#include "handoff/ui/outbound_drag.h"
#include "sender/mac_sender.h"
#include "sender/ui/card_artwork_maker.h"
#include "sender/ui/send_video.h"

namespace zephlora {

class OutboundDragCard;

// Gives a send controller its card drag: the controller's card, peer and video feed the drag,
// the drag starts only when the controller takes it, and a release over an edge becomes the
// controller's send. One per send window, kept with it.
class CardDrag : public QObject {
    Q_OBJECT
public:
    // A video's card shows what `video` plays, drawn by `cards`.
    CardDrag(MacSender& sender, SendVideo* video, std::shared_ptr<const CardArtworkMaker> cards);

    // The window's card shows the item's card and drags through this.
    void attach(OutboundDragCard& card);
    OutboundDrag& drag() { return drag_; }

private:
    void itemChanged();

    MacSender& sender_;
    QPointer<SendVideo> video_;
    QPointer<OutboundDragCard> card_;
    std::shared_ptr<const CardArtworkMaker> cards_;
    OutboundDrag drag_;
};

}  // namespace zephlora
