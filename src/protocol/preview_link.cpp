/*
 * Runs the live drag preview on both ends. A PreviewLink connects on its own thread from the
 * moment it is opened and hands the result over under a mutex. runPreview reads the receiver's
 * challenge, opens a sealed session, sends a PreviewStart and streams the queued frames. On the
 * other end, asPreviewStart and receivePreview turn the incoming messages into begin, move,
 * release and end events.
 */
#include "protocol/preview_link.h"

#include <cerrno>
#include <string_view>

#include "protocol/channel.h"
#include "protocol/transfer_error.h"

namespace zephlora::Transfer {

namespace {

[[noreturn]] void invalidPacket() {
    throw TransferError(TransferError::Kind::invalidPacket);
}

bool hasValidPose(const DragPreviewFrame& frame) {
    return frame.pose && frame.pose->isInRange();
}

}  // namespace

PreviewLink::PreviewLink(const tcp::Endpoint& endpoint) : endpoint_(endpoint) {}

std::shared_ptr<PreviewLink> PreviewLink::open(const tcp::Endpoint& endpoint) {
    std::shared_ptr<PreviewLink> link(new PreviewLink(endpoint));
    // The thread holds only the link's parts it fills, never the link itself, so dropping the
    // last reference stops and joins it.
    PreviewLink* raw = link.get();
    // connector_ is the last member, so it is destroyed first and joined while the fields the
    // thread writes still exist; the thread watches stop_, which the destructor triggers through
    // cancel().
    link->connector_ = std::jthread([raw, stop = link->stop_.get_token()] {
        std::shared_ptr<tcp::Connection> connection;
        std::exception_ptr failure;
        try {
            connection = tcp::Connection::connect(raw->endpoint_.host, raw->endpoint_.port,
                                                  kPreviewTimeout, /*noDelay=*/true, stop);
        } catch (...) {
            failure = std::current_exception();
        }
        std::lock_guard lock(raw->mutex_);
        raw->connection_ = std::move(connection);
        raw->failure_ = failure;
        raw->finished_ = true;
        raw->done_.notify_all();
    });
    return link;
}

PreviewLink::~PreviewLink() {
    cancel();
}

std::shared_ptr<tcp::Connection> PreviewLink::connection() {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [this] { return finished_; });
    if (failure_)
        std::rethrow_exception(failure_);
    // A cancel that ran before the thread stored the connection found nothing to cancel; checking
    // the stop here cancels that late connection too.
    if (stop_.stop_requested()) {
        connection_->cancel();
        throw tcp::ConnectionError(ECANCELED, std::generic_category(), "preview link cancelled");
    }
    return connection_;
}

void PreviewLink::cancel() noexcept {
    // Stopping first means a connection the thread stores after this check is still cancelled by
    // connection().
    stop_.request_stop();
    std::lock_guard lock(mutex_);
    if (connection_)
        connection_->cancel();
}

PreviewOutcome runPreview(const DragArtwork& artwork, const Uuid& id, PreviewFrameQueue& frames,
                          const tcp::Endpoint& endpoint, std::span<const std::uint8_t> secret,
                          std::shared_ptr<PreviewLink> link, std::stop_token stop) {
    if (!link) {
        if (!artwork.isSendable())
            invalidPacket();  // refused before anything is connected
        link = PreviewLink::open(endpoint);
    }
    // CancelAtEnd cancels the link on every exit, including the invalidPacket thrown just below
    // for a link the caller passed in.
    struct CancelAtEnd {
        PreviewLink& link;
        ~CancelAtEnd() { link.cancel(); }
    } cancelAtEnd{*link};
    // A stop also ends a connection that is still being made.
    std::stop_callback cancelLink(stop, [raw = link.get()] { raw->cancel(); });
    if (!artwork.isSendable())
        invalidPacket();

    Channel channel(link->connection(), stop);
    const auto challenge = channel.receiveFrame(kPreviewTimeout);
    // A challenge of the wrong size or without kTagLive means the receiver takes no preview, which
    // is a skip, not an error.
    if (challenge.size() != Challenge{}.size() || !hasTag(challenge, kTagLive))
        return PreviewOutcome::skipped;
    if (stop.stop_requested())
        return PreviewOutcome::cancelled;
    Challenge bytes;
    std::copy(challenge.begin(), challenge.end(), bytes.begin());
    // The challenge has been read; the session binds every later frame to it.
    Session session = Session::startAsSender(channel, secret, bytes);

    PreviewStart start{true, id, artwork, std::nullopt};
    std::optional<DragPreviewFrame> keptRelease;
    // With kTagLivePose the start carries the first pose, so the first frame is awaited before
    // anything is sent; an invalid first pose skips the run, while a later one throws.
    if (hasTag(bytes, kTagLivePose)) {
        auto first = frames.next(stop);
        if (stop.stop_requested())
            return PreviewOutcome::cancelled;
        if (!first)
            return PreviewOutcome::skipped;
        if (!hasValidPose(*first))
            return PreviewOutcome::skipped;
        if (first->isReleased()) {
            keptRelease = std::move(first);
        } else {
            start.firstPose = first->pose;
            // A JPEG of unacceptable size is left out of the start rather than failing it.
            if (first->jpeg && isAcceptableJpegSize(first->jpeg->size()))
                start.artwork.jpeg = *first->jpeg;
        }
    }
    if (stop.stop_requested())
        return PreviewOutcome::cancelled;
    session.sendSealed(json::encode(start), kPreviewTimeout);
    if (keptRelease) {
        session.sendSealed(json::encode(*keptRelease), kPreviewTimeout);
        return PreviewOutcome::released;
    }

    for (;;) {
        auto frame = frames.next(stop);
        if (stop.stop_requested())
            return PreviewOutcome::cancelled;
        if (!frame) {
            // A default frame goes out as the end marker; receivePreview ends at any frame that
            // fails hasValidPose.
            session.sendSealed(json::encode(DragPreviewFrame{}), kPreviewTimeout);
            return PreviewOutcome::ended;
        }
        if (!hasValidPose(*frame))
            invalidPacket();
        session.sendSealed(json::encode(*frame), kPreviewTimeout);
        if (frame->isReleased())
            return PreviewOutcome::released;
    }
}

std::optional<PreviewStart> asPreviewStart(std::string_view plaintext) {
    try {
        PreviewStart start = json::decodePreviewStart(plaintext);
        // A decoded start whose preview member is false is not a preview either; errors other than
        // JsonDecodeError propagate.
        if (start.preview)
            return start;
    } catch (const JsonDecodeError&) {
        // Not a preview: the caller reads it as a header.
    }
    return std::nullopt;
}

void receivePreview(Session& session, const PreviewStart& start, const PreviewConsumer& consumer,
                    Timeout frameTimeout) {
    if (!start.artwork.isSendable() || (start.firstPose && !start.firstPose->isInRange()))
        invalidPacket();
    consumer(DragPreviewEvent::begin(start.id, start.artwork, start.firstPose));
    for (;;) {
        DragPreviewFrame frame;
        try {
            // Only receiving and decoding are caught; an exception from the consumer leaves the
            // function without the end event.
            frame = json::decodePreviewFrame(asText(session.receiveSealed(frameTimeout)));
        } catch (...) {
            // A stalled, closed, forged or garbled preview simply ends.
            break;
        }
        // An invalid pose or an oversized JPEG ends the preview quietly instead of throwing.
        if (!hasValidPose(frame) || (frame.jpeg && !isAcceptableJpegSize(frame.jpeg->size())))
            break;
        if (frame.isReleased()) {
            consumer(DragPreviewEvent::release(start.id, *frame.pose));
            break;
        }
        consumer(DragPreviewEvent::move(start.id, *frame.pose, std::move(frame.jpeg)));
    }
    consumer(DragPreviewEvent::end(start.id));
    // Cancelling the channel after the end event closes the connection even while the sender is
    // still sending.
    session.channel().cancel();
}

}  // namespace zephlora::Transfer
