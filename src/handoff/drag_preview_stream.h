#pragma once

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

#include "platform/job.h"
#include "platform/tcp.h"
#include "protocol/drag_artwork.h"
#include "protocol/drag_pose.h"
#include "protocol/preview_frame_queue.h"
#include "protocol/preview_link.h"
#include "protocol/receiver_pairing.h"

namespace zephlora {

// The sender's side of a live drag preview for one send controller: turns the drag's poses into
// frames for one receiver, newest first, keeps the receiver's picture alive with a heartbeat, and
// opens the connection ahead of time when the drag begins. Best effort: it reports no errors,
// and the item's transfer never depends on it. Main thread only.
class DragPreviewStream : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool streaming READ isStreaming NOTIFY changed)
    Q_PROPERTY(bool prepared READ isPrepared NOTIFY changed)

public:
    static constexpr std::chrono::milliseconds kHeartbeat{1000};

    // Runs one preview on a worker thread; the default runs the preview link.
    using Transmitter =
        std::function<void(const DragArtwork& artwork, const Uuid& id,
                           const std::shared_ptr<Transfer::PreviewFrameQueue>& frames,
                           const tcp::Endpoint& endpoint, const ReceiverPairing& pairing,
                           std::shared_ptr<Transfer::PreviewLink> link, std::stop_token stop)>;

    explicit DragPreviewStream(QObject* parent = nullptr);
    ~DragPreviewStream() override;

    // A drag of the card begins: open the connection ahead of the first pose.
    void prepare(const tcp::Endpoint& endpoint, const ReceiverPairing& pairing);
    // One drag update; `jpeg` is a newly rendered picture of a video card.
    void move(const DragPose& pose, std::optional<std::vector<std::uint8_t>> jpeg,
              const DragArtwork& artwork, const tcp::Endpoint& endpoint,
              const ReceiverPairing& pairing);
    // The drag ended: with the final pose when the card was let go over the edge.
    void finish(std::optional<DragPose> releasePose = std::nullopt);

    bool isStreaming() const { return continuation_ != nullptr; }
    bool isPrepared() const { return pending_.has_value(); }
    const std::optional<Uuid>& destination() const { return destination_; }
    const std::optional<DragPose>& latest() const { return latest_; }
    const std::optional<Uuid>& previewId() const { return previewId_; }
    // The endpoint of the connection opened ahead, if any.
    std::optional<tcp::Endpoint> pendingEndpoint() const;
    // Worker threads still running a preview (for tests and shutdown).
    std::size_t runningTransmits() const { return transmits_.size(); }

    // Test seam: replaces the preview link.
    void setTransmitter(Transmitter transmitter) { transmitter_ = std::move(transmitter); }

signals:
    void changed();
    // A worker thread finished its preview.
    void transmitEnded();

private:
    struct Pending {
        tcp::Endpoint endpoint;
        Uuid identity;
        std::shared_ptr<Transfer::PreviewLink> link;
    };

    void startTransmit(const DragArtwork& artwork, const tcp::Endpoint& endpoint,
                       const ReceiverPairing& pairing, std::shared_ptr<Transfer::PreviewLink> link);
    void beat();
    void reap(std::uint64_t id);

    std::optional<Uuid> destination_;
    std::optional<Uuid> previewId_;
    std::optional<DragPose> latest_;
    std::shared_ptr<Transfer::PreviewFrameQueue> continuation_;
    std::optional<Pending> pending_;
    QTimer heartbeat_;
    std::optional<std::uint64_t> transmit_;  // the current preview's worker
    std::map<std::uint64_t, Job> transmits_;
    std::uint64_t nextTransmit_ = 0;
    Transmitter transmitter_;
};

}  // namespace zephlora
