/*
 * Drives one drag of the card from start to finish. beginDrag checks for a drag already running,
 * then for a card, then asks the controller's permission; it opens the preview stream if the peer
 * is known and, for a video, starts the frame timer. Each moveDrag and each timer tick draws the
 * card on the local overlay through showDrag and passes the pose to streamPose, which sends only
 * once the peer source yields an address. endDrag either plays the release on the overlay or hides
 * it, clears the per-drag state in heldCard_ and lastDrag_, and reports a send or a cancel.
 */
#include "handoff/ui/outbound_drag.h"

#include <QScreen>

#include "handoff/preview_log.h"
#include "handoff/ui/screen_display.h"

namespace zephlora {

OutboundDrag::OutboundDrag(DragPreviewStream& stream, QObject* parent)
    : QObject(parent), stream_(stream) {
    // The timer runs only during a video drag; the precise timer type keeps ticks close to the
    // kFrameRefresh interval.
    refresh_.setInterval(kFrameRefresh);
    refresh_.setTimerType(Qt::PreciseTimer);
    connect(&refresh_, &QTimer::timeout, this, &OutboundDrag::refreshFrame);
}

OutboundDrag::~OutboundDrag() = default;

void OutboundDrag::setCard(std::optional<Card> card, Kind kind) {
    card_ = std::move(card);
    kind_ = kind;
}

bool OutboundDrag::beginDrag() {
    // A missing permission callback lets the drag start; the callback is asked only when no drag
    // is running and a card is set.
    if (isDragging_ || !card_ || (permission_ && !permission_())) {
        qCDebug(lcPreview, "sender: no drag begins (%s)",
                isDragging_ ? "one is on"
                : !card_    ? "no card"
                            : "the controller refused");
        return false;
    }
    setDragging(true);
    // A peer whose address is not known yet gets the preview from the first move that knows
    // it; the drag and the send do not wait for it.
    const std::optional<Peer> peer = peer_ ? peer_() : std::nullopt;
    qCDebug(lcPreview, "sender: drag begins, %s",
            peer ? "preview address known" : "no preview address yet");
    if (peer)
        stream_.prepare(peer->endpoint, peer->pairing);
    // The first frame is asked for with requireNewFrame false so the drag can show the video's
    // current picture at once; if this yields nothing, heldCard_ stays empty and card_ is drawn
    // instead.
    if (kind_ == Kind::video && frames_) {
        heldCard_ = frames_(false);
        refresh_.start();
    }
    return true;
}

void OutboundDrag::moveDrag(const DragProjection& projection, QScreen& screen) {
    if (!isDragging_)
        return;
    // A video frame taken during the drag wins over the card set before it.
    const std::optional<Card>& card = heldCard_ ? heldCard_ : card_;
    if (!card)
        return;
    // Measured until it succeeds once in a drag.
    std::optional<DragDisplay> display = lastDrag_ ? lastDrag_->display : std::nullopt;
    if (!display)
        display = screens::display(screen);
    // Replaced on every move so peerChanged and refreshFrame replay the latest projection and
    // screen.
    lastDrag_ = LastDrag{projection, &screen, display};
    showDrag(*card, projection, screen, false);
}

void OutboundDrag::showDrag(const Card& card, const DragProjection& projection, QScreen& screen,
                            bool sendImage) {
    overlay_.showCard(CardImage{card.image, card.size}, projection.card, projection.pose,
                      std::nullopt, screen);
    streamPose(card, projection, sendImage);
}

void OutboundDrag::peerChanged() {
    // A card held still at the edge while the address was looked up would otherwise never show
    // on the other screen.
    if (!isDragging_ || !lastDrag_)
        return;
    const std::optional<Card>& card = heldCard_ ? heldCard_ : card_;
    if (card)
        streamPose(*card, lastDrag_->projection, false);
}

void OutboundDrag::streamPose(const Card& card, const DragProjection& projection, bool sendImage) {
    const std::optional<Peer> peer = peer_ ? peer_() : std::nullopt;
    if (!peer) {
        qCDebug(lcPreview, "sender: pose not sent, no preview address yet");
        return;
    }
    DragArtwork artwork{card.size, card.jpeg, lastDrag_ ? lastDrag_->display : std::nullopt};
    std::optional<std::vector<std::uint8_t>> jpeg;
    // Only refreshFrame passes sendImage as true, so ordinary moves and peerChanged send the pose
    // without a separate picture; a pose with fraction 0 never carries one.
    if (sendImage && projection.pose.fraction > 0)
        jpeg = card.jpeg;
    stream_.move(projection.pose, std::move(jpeg), artwork, peer->endpoint, peer->pairing);
}

void OutboundDrag::endDrag(std::optional<SendEdge> releaseEdge, std::optional<DragPose> pose) {
    // Taken before setDragging clears the flag, so the signals below still know whether a drag was
    // running.
    const bool wasDragging = isDragging_;
    setDragging(false);
    const bool hasPeer = peer_ && peer_().has_value();
    // The screen is held in a QPointer, so a screen removed during the drag reads as null here and
    // the card is hidden rather than released.
    QScreen* screen = lastDrag_ ? lastDrag_->screen.data() : nullptr;
    // The release animation plays only when all five hold; otherwise the stream finishes without a
    // pose and the overlay hides at once.
    if (wasDragging && hasPeer && pose && screen && releaseEdge) {
        stream_.finish(pose);
        overlay_.releaseCard(*pose, std::nullopt, *screen);
    } else {
        stream_.finish();
        overlay_.hide(false);
    }
    refresh_.stop();
    lastDrag_.reset();
    heldCard_.reset();
    // An endDrag without a running drag still resets the stream, overlay and timer, but emits
    // nothing.
    if (!wasDragging)
        return;
    if (releaseEdge)
        emit sendRequested(*releaseEdge);
    else
        emit cancelled();
}

void OutboundDrag::setDragging(bool dragging) {
    if (isDragging_ == dragging)
        return;
    isDragging_ = dragging;
    emit isDraggingChanged();
}

void OutboundDrag::refreshFrame() {
    if (!isDragging_ || !lastDrag_ || !lastDrag_->screen || !frames_)
        return;
    // With requireNewFrame true, a tick on which the video has not moved on sends nothing and the
    // last picture stays.
    std::optional<Card> frame = frames_(true);
    if (!frame)
        return;
    heldCard_ = std::move(frame);
    showDrag(*heldCard_, lastDrag_->projection, *lastDrag_->screen, true);
}

}  // namespace zephlora
