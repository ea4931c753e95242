#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "handoff/drag_geometry.h"
#include "handoff/drag_preview_stream.h"
#include "handoff/ui/screen_card_overlay.h"
#include "platform/tcp.h"
#include "protocol/receiver_pairing.h"

class QScreen;

namespace zephlora {

// One send controller's drag of its card towards a screen edge: draws the card on this screen's
// overlay while it is dragged, streams its pose (and a playing video's newest picture) to the
// peer, and on release says whether to send and where. The controller owning it decides what a
// drag may start on and what a send does. Main thread only.
class OutboundDrag : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isDragging READ isDragging NOTIFY isDraggingChanged)

public:
    // A video card's picture is renewed at most this often during a drag.
    static constexpr std::chrono::milliseconds kFrameRefresh{83};

    // The card: decoded for this screen, as JPEG for the peer, and its drawing size in points.
    struct Card {
        QImage image;
        std::vector<std::uint8_t> jpeg;
        DragSize size;
    };
    enum class Kind { still, video };
    // Where the preview goes: the peer's address and its pairing.
    struct Peer {
        tcp::Endpoint endpoint;
        ReceiverPairing pairing;
    };

    // Asked last when a drag would start: whether the controller takes it (it refuses while
    // busy or without a peer to send to, say).
    using Permission = std::function<bool()>;
    // Where the preview goes now; nothing while the peer's address is unknown.
    using PeerSource = std::function<std::optional<Peer>()>;
    // The video's picture now as a card; with `requireNewFrame`, nothing unless the video moved
    // on since the last one.
    using FrameSource = std::function<std::optional<Card>(bool requireNewFrame)>;

    // Streams through `stream`, the send controller's one preview stream.
    explicit OutboundDrag(DragPreviewStream& stream, QObject* parent = nullptr);
    ~OutboundDrag() override;

    void setCard(std::optional<Card> card, Kind kind);
    const std::optional<Card>& card() const { return card_; }
    Kind kind() const { return kind_; }
    void setPermission(Permission permission) { permission_ = std::move(permission); }
    void setPeerSource(PeerSource peer) { peer_ = std::move(peer); }
    void setFrameSource(FrameSource frames) { frames_ = std::move(frames); }

    // Whether a drag may start; opens the preview connection ahead when it does.
    bool beginDrag();
    // Shows the card at `projection` on `screen` and streams its pose.
    void moveDrag(const DragProjection& projection, QScreen& screen);
    // Draws `card` on the overlay and streams the pose, with its picture when `sendImage`.
    void showDrag(const Card& card, const DragProjection& projection, QScreen& screen,
                  bool sendImage);
    // The peer's address became known (or changed): a drag under way streams where it is now,
    // without waiting for the pointer to move again.
    void peerChanged();
    // Finishes the preview; with a release edge and pose the card was let go over that edge
    // and the item is to be sent. Without them the drag is cancelled and leaves no card.
    void endDrag(std::optional<SendEdge> releaseEdge, std::optional<DragPose> pose);

    bool isDragging() const { return isDragging_; }
    bool isRefreshing() const { return refresh_.isActive(); }
    const std::optional<Card>& heldCard() const { return heldCard_; }
    // The sender's screen as measured during this drag, once it could be.
    std::optional<DragDisplay> display() const {
        return lastDrag_ ? lastDrag_->display : std::nullopt;
    }
    DragPreviewStream& stream() { return stream_; }
    ScreenCardOverlay& overlay() { return overlay_; }

signals:
    void isDraggingChanged();
    // Released over `edge`: the controller sends the item there.
    void sendRequested(SendEdge edge);
    // The drag ended without a send.
    void cancelled();

private:
    struct LastDrag {
        DragProjection projection;
        QPointer<QScreen> screen;
        std::optional<DragDisplay> display;
    };

    void setDragging(bool dragging);
    void refreshFrame();
    // Streams the pose of `card` at `projection` to the peer, if its address is known.
    void streamPose(const Card& card, const DragProjection& projection, bool sendImage);

    DragPreviewStream& stream_;
    ScreenCardOverlay overlay_;
    std::optional<Card> card_;
    Kind kind_ = Kind::still;
    Permission permission_;
    PeerSource peer_;
    FrameSource frames_;
    bool isDragging_ = false;
    std::optional<Card> heldCard_;
    std::optional<LastDrag> lastDrag_;
    QTimer refresh_;
};

}  // namespace zephlora
