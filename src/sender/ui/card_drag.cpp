#include "sender/ui/card_drag.h"

#include "handoff/ui/outbound_drag_card.h"

namespace zephlora {

namespace {

OutboundDrag::Card cardOf(const QImage& image, const QByteArray& jpeg) {
    return {image,
            std::vector<std::uint8_t>(jpeg.begin(), jpeg.end()),
            {static_cast<double>(CardArtwork::kSize.width()),
             static_cast<double>(CardArtwork::kSize.height())}};
}

}  // namespace

CardDrag::CardDrag(MacSender& sender, SendVideo* video,
                   std::shared_ptr<const CardArtworkMaker> cards)
    : QObject(&sender),
      sender_(sender),
      video_(video),
      cards_(std::move(cards)),
      drag_(sender.stream()) {
    drag_.setPermission([this] { return sender_.beginDrag(); });
    drag_.setPeerSource([this]() -> std::optional<OutboundDrag::Peer> {
        const std::optional<tcp::Endpoint> address = sender_.previewAddress();
        if (!address || !sender_.pairing())
            return std::nullopt;
        return OutboundDrag::Peer{*address, *sender_.pairing()};
    });
    // The card of a video item with the picture the player shows now.
    drag_.setFrameSource([this](bool requireNewFrame) -> std::optional<OutboundDrag::Card> {
        const std::optional<MacSender::Item>& item = sender_.item();
        if (!item || item->kind != MacSender::ItemKind::video || !sender_.player() || !video_ ||
            !cards_)
            return std::nullopt;
        const std::optional<QImage> picture = video_->frame(requireNewFrame);
        if (!picture)
            return std::nullopt;
        if (const auto frame = cards_->frameCard(item->payload, *picture))
            return cardOf(frame->image, frame->jpeg);
        return std::nullopt;
    });
    connect(&drag_, &OutboundDrag::sendRequested, &sender_,
            [this](SendEdge edge) { sender_.endDrag(edge); });
    connect(&drag_, &OutboundDrag::cancelled, &sender_, [this] { sender_.endDrag(std::nullopt); });
    // The controller ends a drag itself when its window closes; the card goes with it.
    connect(&sender_, &MacSender::isDraggingChanged, this, [this] {
        if (!sender_.isDragging() && drag_.isDragging())
            drag_.endDrag(std::nullopt, std::nullopt);
    });
    // The address is looked up after the peer shows as ready; a drag begun before that gets its
    // preview as soon as it is known.
    connect(&sender_, &MacSender::previewAddressChanged, &drag_, &OutboundDrag::peerChanged);
    // A video's presentation is known once its player is.
    connect(&sender_, &MacSender::itemChanged, this, &CardDrag::itemChanged);
    connect(&sender_, &MacSender::playerChanged, this, &CardDrag::itemChanged);
    itemChanged();
}

void CardDrag::attach(OutboundDragCard& card) {
    card_ = &card;
    card.setDrag(&drag_);
    itemChanged();
}

void CardDrag::itemChanged() {
    const std::optional<MacSender::Item>& item = sender_.item();
    if (card_)
        card_->setImage(item ? CardArtworkMaker::imageOf(item->card) : QImage());
    if (!item) {
        drag_.setCard(std::nullopt, OutboundDrag::Kind::still);
        return;
    }
    // A video whose presentation could not be read is dragged as a still card.
    const bool video =
        item->kind == MacSender::ItemKind::video && sender_.videoPresentation().isValid();
    drag_.setCard(cardOf(CardArtworkMaker::imageOf(item->card), item->card.jpeg),
                  video ? OutboundDrag::Kind::video : OutboundDrag::Kind::still);
}

}  // namespace zephlora
