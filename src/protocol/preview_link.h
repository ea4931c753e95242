#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <thread>

#include "platform/tcp.h"
#include "protocol/drag_artwork.h"
#include "protocol/drag_preview_event.h"
#include "protocol/preview_frame_queue.h"
#include "protocol/preview_start.h"
#include "protocol/session.h"

namespace zephlora::Transfer {

// A connection to a receiver for one live preview: TCP with no-delay, connecting in the
// background from the moment it is opened, so that a drag's first frames do not wait for it.
class PreviewLink {
public:
    static std::shared_ptr<PreviewLink> open(const tcp::Endpoint& endpoint);
    ~PreviewLink();
    PreviewLink(const PreviewLink&) = delete;
    PreviewLink& operator=(const PreviewLink&) = delete;

    const tcp::Endpoint& endpoint() const { return endpoint_; }
    // Waits for the connection; throws what connecting threw (ECANCELED after cancel()).
    std::shared_ptr<tcp::Connection> connection();
    // Ends the link whether or not it has connected. Safe from any thread.
    void cancel() noexcept;

private:
    explicit PreviewLink(const tcp::Endpoint& endpoint);

    tcp::Endpoint endpoint_;
    std::mutex mutex_;
    std::condition_variable done_;
    bool finished_ = false;
    std::shared_ptr<tcp::Connection> connection_;
    std::exception_ptr failure_;
    std::stop_source stop_;
    std::jthread connector_;
};

// How a preview run ended when it did not fail.
enum class PreviewOutcome {
    skipped,    // the receiver takes no previews, or there was nothing valid to start with
    released,   // the card was let go over the edge
    ended,      // the frames ended and the end marker went out
    cancelled,  // stopped from outside; no end marker
};

// The sender's side of a live preview: handshake, the preview start, then every frame of
// `frames` until they end, a released frame goes out, or `stop` is requested. Always cancels its
// connection. Throws invalidPacket for an unsendable artwork or an out-of-range pose, and the
// channel's errors.
PreviewOutcome runPreview(const DragArtwork& artwork, const Uuid& id, PreviewFrameQueue& frames,
                          const tcp::Endpoint& endpoint, std::span<const std::uint8_t> secret,
                          std::shared_ptr<PreviewLink> link, std::stop_token stop);

using PreviewConsumer = std::function<void(const DragPreviewEvent&)>;

// Tries the first message of an incoming session as a preview start: nothing when it is not one.
std::optional<PreviewStart> asPreviewStart(std::string_view plaintext);

// The receiver's side after a preview start: begin, the moves, a release, and always one end.
// Throws invalidPacket (and emits nothing) for an invalid start.
void receivePreview(Session& session, const PreviewStart& start, const PreviewConsumer& consumer,
                    Timeout frameTimeout = kPreviewTimeout);

}  // namespace zephlora::Transfer
