/*
 * Sends a live drag preview to one receiver from the sender's side. `prepare` opens a
 * `PreviewLink` early and keeps it as pending. The first `move` for a new receiver id ends any
 * earlier preview, takes over the pending link if its endpoint and id match, and starts a worker
 * `Job` that runs the transmitter on a fresh frame queue. Later moves and the one-second heartbeat
 * put poses into that queue. `finish` either queues a release frame for the worker to deliver or
 * asks the worker to stop. Each worker's completion calls `reap`, which removes its `Job` from a
 * map keyed by a running counter, so workers of earlier previews can still be ending.
 */
#include "handoff/drag_preview_stream.h"

#include "handoff/preview_log.h"
#include "platform/background.h"
#include "platform/job.h"

namespace zephlora {

namespace {

// Log text for a preview's outcome; "?" covers a value outside the listed cases.
const char* describe(Transfer::PreviewOutcome outcome) {
    switch (outcome) {
        case Transfer::PreviewOutcome::skipped:
            return "skipped (no preview offered, or no valid first pose)";
        case Transfer::PreviewOutcome::released:
            return "released";
        case Transfer::PreviewOutcome::ended:
            return "ended";
        case Transfer::PreviewOutcome::cancelled:
            return "cancelled";
    }
    return "?";
}

}  // namespace

DragPreviewStream::DragPreviewStream(QObject* parent) : QObject(parent) {
    heartbeat_.setInterval(kHeartbeat);
    heartbeat_.setTimerType(Qt::PreciseTimer);
    connect(&heartbeat_, &QTimer::timeout, this, &DragPreviewStream::beat);
    // Default transmitter, run on the worker thread: any exception is caught and logged here, so a
    // failed preview ends its worker without reaching the main thread.
    transmitter_ = [](const DragArtwork& artwork, const Uuid& id,
                      const std::shared_ptr<Transfer::PreviewFrameQueue>& frames,
                      const tcp::Endpoint& endpoint, const ReceiverPairing& pairing,
                      std::shared_ptr<Transfer::PreviewLink> link, std::stop_token stop) {
        try {
            const Transfer::PreviewOutcome outcome = Transfer::runPreview(
                artwork, id, *frames, endpoint, pairing.secret, std::move(link), stop);
            qCDebug(lcPreview, "sender: preview to %s:%u ended: %s", endpoint.host.c_str(),
                    unsigned(endpoint.port), describe(outcome));
        } catch (const std::exception& error) {
            // A preview that cannot be delivered only leaves the other screen blank; the
            // transfer of the item is separate and reports its own failures.
            qWarning("zephlora: the drag preview to %s:%u ended: %s", endpoint.host.c_str(),
                     unsigned(endpoint.port), error.what());
        }
    };
}

// Stop is requested on every worker, and the queue is finished, before the map of `Job`s is
// cleared.
DragPreviewStream::~DragPreviewStream() {
    if (pending_)
        pending_->link->cancel();
    for (auto& [id, transmit] : transmits_)
        transmit.requestStop();
    if (continuation_)
        continuation_->finish();
    // Each thread ends promptly once stopped: its connection is shut down.
    transmits_.clear();
}

std::optional<tcp::Endpoint> DragPreviewStream::pendingEndpoint() const {
    if (!pending_)
        return std::nullopt;
    return pending_->endpoint;
}

// Ignored while a preview is streaming. A second call for the same endpoint and receiver keeps the
// link already opening instead of opening another one.
void DragPreviewStream::prepare(const tcp::Endpoint& endpoint, const ReceiverPairing& pairing) {
    if (continuation_)
        return;
    if (pending_ && pending_->endpoint == endpoint && pending_->identity == pairing.id)
        return;
    if (pending_)
        pending_->link->cancel();
    qCDebug(lcPreview, "sender: opening a preview connection to %s:%u ahead", endpoint.host.c_str(),
            unsigned(endpoint.port));
    pending_ = Pending{endpoint, pairing.id, Transfer::PreviewLink::open(endpoint)};
    emit changed();
}

void DragPreviewStream::move(const DragPose& pose, std::optional<std::vector<std::uint8_t>> jpeg,
                             const DragArtwork& artwork, const tcp::Endpoint& endpoint,
                             const ReceiverPairing& pairing) {
    bool mayCarryJpeg = true;
    // A different receiver id, or no destination yet, starts a new preview. The link opened ahead
    // is used only if it was opened for this same endpoint and id; otherwise the worker connects
    // itself.
    if (destination_ != pairing.id) {
        std::shared_ptr<Transfer::PreviewLink> link;
        if (pending_ && pending_->endpoint == endpoint && pending_->identity == pairing.id) {
            link = std::move(pending_->link);
            pending_.reset();
        }
        // With no release pose this stops the previous preview's worker and clears its state
        // before the new one starts.
        finish();
        qCDebug(lcPreview, "sender: preview to %s:%u starts (%s)", endpoint.host.c_str(),
                unsigned(endpoint.port), link ? "connection opened ahead" : "connecting now");
        destination_ = pairing.id;
        startTransmit(artwork, endpoint, pairing, std::move(link));
        heartbeat_.start();
        // The preview start carries the artwork's picture.
        mayCarryJpeg = false;
        emit changed();
    }
    // The first frame after a start never carries the JPEG, because the start already carries the
    // artwork.
    const bool withJpeg = mayCarryJpeg && jpeg.has_value();
    // A repeated pose with no new picture sends nothing; the heartbeat keeps the receiver's
    // picture alive in that case.
    if (latest_ == pose && !withJpeg)
        return;
    latest_ = pose;
    qCDebug(lcPreview, "sender: pose %s %.3f along %.3f%s", toString(pose.edge).data(),
            pose.fraction, pose.anchor, pose.isInRange() ? "" : " (out of range)");
    if (continuation_) {
        continuation_->put(
            DragPreviewFrame{pose, withJpeg ? std::move(jpeg) : std::nullopt, std::nullopt});
    }
}

void DragPreviewStream::finish(std::optional<DragPose> releasePose) {
    // Taken before anything is cleared, so `changed` is emitted only when something actually
    // ended.
    const bool wasActive = continuation_ || pending_ || destination_;
    heartbeat_.stop();
    if (pending_) {
        pending_->link->cancel();
        pending_.reset();
    }
    // A release over the edge queues a final frame marked as the release and lets the worker run
    // on to deliver it. Any other ending asks the current worker to stop.
    if (releasePose && releasePose->fraction > 0) {
        // The worker is left to deliver the release and then ends by itself.
        if (continuation_)
            continuation_->put(DragPreviewFrame{*releasePose, std::nullopt, true});
    } else if (transmit_) {
        auto found = transmits_.find(*transmit_);
        if (found != transmits_.end())
            found->second.requestStop();
    }
    // Finishing the queue ends the frame stream either way; dropping the pointer makes
    // `isStreaming` false.
    if (continuation_) {
        continuation_->finish();
        continuation_.reset();
    }
    transmit_.reset();
    latest_.reset();
    destination_.reset();
    previewId_.reset();
    if (wasActive)
        emit changed();
}

void DragPreviewStream::startTransmit(const DragArtwork& artwork, const tcp::Endpoint& endpoint,
                                      const ReceiverPairing& pairing,
                                      std::shared_ptr<Transfer::PreviewLink> link) {
    // Each preview gets a new random id and its own queue, so frames for an old receiver cannot
    // reach a new one.
    const Uuid id = Uuid::random();
    previewId_ = id;
    continuation_ = std::make_shared<Transfer::PreviewFrameQueue>();
    // Counter keys are unique for the life of this stream, so a late completion from an old worker
    // finds only its own entry.
    const std::uint64_t number = nextTransmit_++;
    transmit_ = number;
    // The worker sees only the values it starts with and the consumer end of the queue.
    transmits_[number] = Job::start(
        this,
        [run = transmitter_, artwork, id, frames = continuation_, endpoint, pairing,
         link = std::move(link)](std::stop_token stop) mutable {
            run(artwork, id, frames, endpoint, pairing, std::move(link), stop);
        },
        [this, number](const std::exception_ptr& error) {
            // The transmitter reports its own failures; what still escapes it is only logged.
            if (error)
                qWarning("zephlora: the drag preview ended: %s", qUtf8Printable(describe(error)));
            // Runs after the worker's body has ended, whether it returned or threw.
            reap(number);
        });
}

void DragPreviewStream::reap(std::uint64_t id) {
    auto found = transmits_.find(id);
    // An entry already removed, for example by the destructor clearing the map, is ignored.
    if (found == transmits_.end())
        return;
    found->second.wait();  // it posted this as its last act
    transmits_.erase(found);
    emit transmitEnded();
}

// The timer stops itself when there is no pose to repeat or no preview running. Otherwise it
// resends the latest pose without a picture.
void DragPreviewStream::beat() {
    if (!latest_ || !continuation_) {
        heartbeat_.stop();
        return;
    }
    continuation_->put(DragPreviewFrame{*latest_, std::nullopt, std::nullopt});
}

}  // namespace zephlora
