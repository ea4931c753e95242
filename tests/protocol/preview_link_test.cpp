/*
 * Tests the live drag preview from both ends. PreviewSenderTest runs runPreview on a thread
 * against a scripted peer. It checks which challenge tags get a start message, how the first
 * queued frame is folded into it, and how a release, a cancel or a bad pose ends the link.
 * PreviewReceiverTest feeds sealed frames into receiveTransfer with a preview consumer and checks
 * the events delivered. Further tests cover opening a PreviewLink ahead of time and both ends over
 * loopback TCP.
 */
#include "protocol/preview_link.h"

#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/crypto.h"
#include "protocol/incoming_fixture.h"
#include "protocol/incoming_transfer.h"
#include "protocol/transfer_error.h"
#include "protocol/transfer_test_names.h"
#include "protocol/wire_peer.h"

namespace zephlora::Transfer {
namespace {

const Bytes kSecret = wire::pattern(32, 7);
// The id travels as kId.upper() text and comes back as an equal Uuid.
const Uuid kId = *Uuid::parse("0F8FAD5B-D9CB-469F-A165-70867728950E");

// A 428×300 size with a 64-byte image, within the limits both ends enforce below.
DragArtwork cardArtwork() {
    return {{428, 300}, std::vector<std::uint8_t>(64, 0xD8), std::nullopt};
}

DragPreviewFrame poseFrame(double fraction, double anchor = 0.5,
                           std::optional<bool> released = std::nullopt) {
    // A right-edge pose without its own image. released stays unset unless a test marks the frame
    // as the drop.
    return {DragPose{SendEdge::right, fraction, anchor}, std::nullopt, released};
}

Json poseJson(double fraction, double anchor = 0.5) {
    return {{"edge", "right"}, {"fraction", fraction}, {"anchor", anchor}};
}

// 32 bytes whose leading bytes are overwritten with the tag and whose rest keeps the pattern.
Bytes challengeWith(std::string_view tag) {
    Bytes challenge = wire::pattern(32, 3);
    std::copy(tag.begin(), tag.end(), challenge.begin());
    return challenge;
}

// --- Sender ----------------------------------------------------------------------------------

// runPreview against a scripted receiver that sends the given challenge.
class PreviewSenderTest : public ::testing::Test {
protected:
    // Ending the queue and requesting stop before the wait lets a sender still blocked on the
    // queue or the link return, so teardown completes.
    void TearDown() override {
        queue.finish();
        stop.request_stop();
        if (result.valid())
            result.wait();
    }

    void run(DragArtwork artwork = cardArtwork()) {
        result = std::async(std::launch::async, [this, artwork] {
            // nullptr is passed where a link opened in advance would go.
            return runPreview(artwork, kId, queue, listener.endpoint(), kSecret, nullptr,
                              stop.get_token());
        });
    }

    // Accepts the link and answers with a challenge carrying `tag`.
    void handshake(std::string_view tag) {
        peer = listener.accept();
        // A failed ASSERT returns only from handshake, leaving session empty.
        ASSERT_TRUE(peer);
        const Bytes challenge = challengeWith(tag);
        peer->sendFrame(challenge);
        session.emplace(*peer, kSecret, challenge);
    }

    Json receive() { return Json::parse(session->receiveText()); }

    PreviewOutcome outcome() {
        // A result not ready within 10 s is recorded as a failure before get().
        EXPECT_EQ(result.wait_for(10s), std::future_status::ready);
        return result.get();
    }

    wire::LoopbackListener listener;
    PreviewFrameQueue queue;
    std::stop_source stop;
    std::unique_ptr<wire::Peer> peer;
    std::optional<wire::PeerSession> session;
    std::future<PreviewOutcome> result;
};

TEST_F(PreviewSenderTest, ReceiverWithoutLiveTagGetsNothing) {
    queue.put(poseFrame(0.2));
    run();
    // "ZEPHLYN2" lacks the live tag: although a frame is queued, the sender writes nothing and
    // closes.
    handshake("ZEPHLYN2");
    EXPECT_EQ(outcome(), PreviewOutcome::skipped);
    EXPECT_TRUE(peer->endsWithoutMoreBytes());
}

TEST_F(PreviewSenderTest, ShortChallengeEndsQuietly) {
    run();
    peer = listener.accept();
    // A 16-byte frame holding only the tag text is too short for a challenge. The preview is
    // skipped rather than failing.
    peer->sendFrame(wire::bytesOf("ZEPHLYN2LIVEPOSE"));
    EXPECT_EQ(outcome(), PreviewOutcome::skipped);
    EXPECT_TRUE(peer->endsWithoutMoreBytes());
}

TEST_F(PreviewSenderTest, PoseReceiverGetsTheFirstFrameAsFirstPose) {
    queue.put(poseFrame(0.2));
    run();
    handshake("ZEPHLYN2LIVEPOSE");
    const Json start = receive();
    EXPECT_EQ(start["preview"], true);
    EXPECT_EQ(start["id"], kId.upper());
    // firstPose is the first queued frame, so that frame is not sent again as a pose message.
    EXPECT_EQ(start["firstPose"], poseJson(0.2));
    EXPECT_EQ(start["artwork"]["jpeg"], Json(crypto::base64Encode(cardArtwork().jpeg)));

    queue.put(poseFrame(0.3));
    EXPECT_EQ(receive(), Json({{"pose", poseJson(0.3)}}));  // the first was not sent again
    queue.finish();
    // Finishing the queue makes the sender write an empty object as the end marker and end with
    // outcome ended.
    EXPECT_EQ(receive(), Json::object());  // the end marker
    EXPECT_EQ(outcome(), PreviewOutcome::ended);
    EXPECT_TRUE(peer->endsWithoutMoreBytes());
}

TEST_F(PreviewSenderTest, FirstFrameImageReplacesTheArtworkPicture) {
    DragPreviewFrame first = poseFrame(0.4);
    first.jpeg = std::vector<std::uint8_t>{9, 9, 9};
    queue.put(first);
    run();
    handshake("ZEPHLYN2LIVEPOSE");
    // The first frame's own image, bytes 9, 9, 9 in base64, is sent in place of the artwork
    // picture.
    EXPECT_EQ(receive()["artwork"]["jpeg"], "CQkJ");
}

TEST_F(PreviewSenderTest, LiveOnlyReceiverGetsNoFirstPose) {
    queue.put(poseFrame(0.2));
    run();
    handshake("ZEPHLYN2LIVE");
    const Json start = receive();
    // Without the POSE suffix the start message has no firstPose, and the first frame goes out as
    // an ordinary pose message.
    EXPECT_FALSE(start.contains("firstPose"));
    EXPECT_EQ(receive(), Json({{"pose", poseJson(0.2)}}));
}

TEST_F(PreviewSenderTest, ReleasedFirstFrameFollowsAPlainStart) {
    queue.put(poseFrame(0.7, 0.5, true));
    run();
    handshake("ZEPHLYN2LIVEPOSE");
    // A released first frame stays out of the start message, so the release itself travels as a
    // pose message.
    EXPECT_FALSE(receive().contains("firstPose"));
    EXPECT_EQ(receive(), Json({{"pose", poseJson(0.7)}, {"released", true}}));
    EXPECT_EQ(outcome(), PreviewOutcome::released);
    EXPECT_TRUE(peer->endsWithoutMoreBytes());  // no end marker after a release
}

TEST_F(PreviewSenderTest, InvalidFirstPoseSendsNothing) {
    queue.put(poseFrame(1.2));
    run();
    handshake("ZEPHLYN2LIVEPOSE");
    // A fraction of 1.2 is out of range. As the first frame it makes the sender skip the preview
    // and send nothing. The next test shows the same pose later is an invalidPacket error.
    EXPECT_EQ(outcome(), PreviewOutcome::skipped);
    EXPECT_TRUE(peer->endsWithoutMoreBytes());
}

TEST_F(PreviewSenderTest, LaterOutOfRangePoseIsInvalid) {
    queue.put(poseFrame(0.2));
    run();
    handshake("ZEPHLYN2LIVEPOSE");
    receive();
    queue.put(poseFrame(1.2));
    EXPECT_EQ(result.wait_for(10s), std::future_status::ready);
    try {
        result.get();
        ADD_FAILURE() << "no error";
    } catch (const TransferError& e) {
        EXPECT_EQ(e.kind(), TransferError::Kind::invalidPacket);
    }
    EXPECT_TRUE(peer->endsWithoutMoreBytes());
}

TEST_F(PreviewSenderTest, CancelSendsNoEndMarker) {
    queue.put(poseFrame(0.2));
    run();
    handshake("ZEPHLYN2LIVEPOSE");
    receive();
    stop.request_stop();
    // Stopping ends the link with outcome cancelled and no end marker.
    EXPECT_EQ(outcome(), PreviewOutcome::cancelled);
    EXPECT_TRUE(peer->endsWithoutMoreBytes());
}

TEST_F(PreviewSenderTest, UnsendableArtworkFailsBeforeAnyHandshake) {
    // A width of 801 is refused before connecting, so the listener never sees a connection.
    run(DragArtwork{{801, 300}, {1}, std::nullopt});
    EXPECT_EQ(result.wait_for(10s), std::future_status::ready);
    EXPECT_THROW(result.get(), TransferError);
    EXPECT_FALSE(listener.hasPendingConnection(100ms));
}

TEST(PreviewLink, CancelledBeforeConnectingRefusesItsConnection) {
    wire::LoopbackListener listener;
    auto link = PreviewLink::open(listener.endpoint());
    // Cancelling before connection() is called makes that later call throw.
    link->cancel();
    EXPECT_THROW(link->connection(), tcp::ConnectionError);
}

TEST(PreviewLink, StopEndsThePreviewWhileItConnects) {
    wire::LoopbackListener listener;
    PreviewFrameQueue queue;
    queue.put(poseFrame(0.2));
    std::stop_source stop;
    stop.request_stop();
    // With stop already requested, runPreview throws the link's ConnectionError without taking the
    // queued frame.
    EXPECT_THROW(runPreview(cardArtwork(), kId, queue, listener.endpoint(), kSecret,
                            PreviewLink::open(listener.endpoint()), stop.get_token()),
                 tcp::ConnectionError);
    EXPECT_TRUE(queue.next(stop.get_token()));  // nothing was taken
}

TEST(PreviewLink, ConnectsWithNoDelay) {
    wire::LoopbackListener listener;
    auto link = PreviewLink::open(listener.endpoint());
    auto connection = link->connection();
    ASSERT_TRUE(connection);
    // The link's connection has the no-delay option set, and the listener still gets a connection
    // to accept.
    EXPECT_TRUE(connection->noDelay());
    EXPECT_TRUE(listener.accept());
}

// --- Receiver --------------------------------------------------------------------------------

// Every event the receiver delivers is kept; the transfer's folder is the temporary one itself,
// so that a preview that stores anything shows.
class PreviewReceiverTest : public IncomingFixture {
protected:
    PreviewReceiverTest()
        : IncomingFixture(
              kSecret,
              {.previewConsumer = {}, .stop = {}, .frameTimeout = 2s, .previewTimeout = 500ms}) {
        // The shelf is the temp dir itself, so anything a preview stored would leave it non-empty.
        shelf = temp.path();
        // The consumer runs on the receiving thread, so events are kept under the mutex.
        options.previewConsumer = [this](const DragPreviewEvent& event) {
            std::lock_guard lock(mutex);
            events.push_back(event);
        };
    }

    // Places items at their staged path; a preview should never reach it.
    fs::path place(const fs::path& staged, const ReceivedFile&) override { return staged; }

    // By default the start message carries firstPose at fraction 0.3; passing nullopt leaves it
    // out.
    Json startMessage(std::optional<Json> firstPose = poseJson(0.3)) {
        Json start = {{"preview", true},
                      {"id", kId.upper()},
                      {"artwork", {{"size", {428, 300}}, {"jpeg", "2NjY2A=="}}}};
        if (firstPose)
            start["firstPose"] = *firstPose;
        return start;
    }

    // The transfer's end and the events it emitted.
    std::vector<DragPreviewEvent::Kind> finish() {
        EXPECT_EQ(result.wait_for(10s), std::future_status::ready);
        // A preview delivers no item, so the result is nullopt even when a bad frame ended it.
        EXPECT_EQ(result.get(), std::nullopt);
        std::lock_guard lock(mutex);
        std::vector<DragPreviewEvent::Kind> kinds;
        for (const auto& event : events)
            kinds.push_back(event.kind);
        return kinds;
    }

    std::mutex mutex;
    std::vector<DragPreviewEvent> events;
};

using K = DragPreviewEvent::Kind;

TEST_F(PreviewReceiverTest, OffersLivePosesAndDeliversEveryEventInOrder) {
    start();
    // With a preview consumer set, the challenge's first 16 bytes are the full live-pose tag.
    EXPECT_EQ(wire::textOf(std::span(session->challenge()).first(16)), "ZEPHLYN2LIVEPOSE");
    session->sendSealed(startMessage().dump());
    session->sendSealed(Json({{"pose", poseJson(0.4)}, {"jpeg", "AQID"}}).dump());
    session->sendSealed(Json({{"pose", poseJson(0.5)}, {"released", true}}).dump());
    // firstPose becomes the begin event, each pose frame a move, and a released pose a release. An
    // end event follows the release without any end marker from the sender.
    EXPECT_EQ(finish(), (std::vector{K::begin, K::move, K::release, K::end}));
    EXPECT_TRUE(peer.endsWithoutMoreBytes());  // never an answer
    // Read without the lock: finish() waited for the result, so the consumer has finished.
    EXPECT_EQ(events[0].id, kId);
    EXPECT_EQ(events[0].pose, (DragPose{SendEdge::right, 0.3, 0.5}));
    EXPECT_EQ(events[0].artwork->size, (DragSize{428, 300}));
    EXPECT_EQ(events[1].jpeg, (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(events[2].pose, (DragPose{SendEdge::right, 0.5, 0.5}));
    EXPECT_TRUE(fs::is_empty(temp.path()));
}

TEST_F(PreviewReceiverTest, EndMarkerEndsAndLaterFramesAreNeverRead) {
    start();
    session->sendSealed(startMessage(std::nullopt).dump());
    // The empty object ends the preview, so the pose after it yields no event.
    session->sendSealed("{}");
    try {
        session->sendSealed(Json({{"pose", poseJson(0.4)}}).dump());
    } catch (const std::exception&) {
        // The receiver may have closed already; either way it must not read this frame.
    }
    EXPECT_EQ(finish(), (std::vector{K::begin, K::end}));
    // A start without firstPose gives a begin event with no pose.
    EXPECT_FALSE(events[0].pose);
}

struct BadFrame {
    const char* name;
    std::string plaintext;
};

class PreviewReceiverBadFrameTest : public PreviewReceiverTest,
                                    public ::testing::WithParamInterface<BadFrame> {};

// A bad frame after a good move ends the preview quietly with an end event and no error, and the
// pose sent after it is never read.
TEST_P(PreviewReceiverBadFrameTest, EndsThePreview) {
    start();
    session->sendSealed(startMessage().dump());
    session->sendSealed(Json({{"pose", poseJson(0.4)}}).dump());
    session->sendSealed(GetParam().plaintext);
    try {
        session->sendSealed(Json({{"pose", poseJson(0.6)}}).dump());
    } catch (const std::exception&) {
        // The receiver may have closed already; either way it must not read this frame.
    }
    EXPECT_EQ(finish(), (std::vector{K::begin, K::move, K::end}));
}

// The pose must be present and in range even when only the image changes. An image of 131,073
// decoded bytes is over the limit.
INSTANTIATE_TEST_SUITE_P(
    Cases, PreviewReceiverBadFrameTest,
    ::testing::Values(BadFrame{"fractionAboveOne", Json({{"pose", poseJson(1.2)}}).dump()},
                      BadFrame{"negativeAnchor", Json({{"pose", poseJson(0.5, -0.1)}}).dump()},
                      BadFrame{"noPose", R"({"jpeg":"AQID"})"},
                      BadFrame{"emptyJpeg", Json({{"pose", poseJson(0.4)}, {"jpeg", ""}}).dump()},
                      BadFrame{"hugeJpeg", Json({{"pose", poseJson(0.4)},
                                                 {"jpeg", crypto::base64Encode(Bytes(131073, 1))}})
                                               .dump()},
                      BadFrame{"notJson", "garbage"},
                      BadFrame{"unknownEdge",
                               R"({"pose":{"edge":"up","fraction":0.5,"anchor":0.5}})"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PreviewReceiverTest, ForgedFrameEndsThePreview) {
    start();
    session->sendSealed(startMessage().dump());
    // Sealed under another key: it does not open.
    peer.sendFrame(wire::sealBox(wire::pattern(32, 99), session->challenge(), 1,
                                 wire::bytesOf(Json({{"pose", poseJson(0.4)}}).dump())));
    EXPECT_EQ(finish(), (std::vector{K::begin, K::end}));
}

TEST_F(PreviewReceiverTest, StalledPreviewEndsWithinItsDeadline) {
    // Uses the real preview timeout. A silent preview must be held at least that long, less 100
    // ms, and ended within 2 s after it.
    options.previewTimeout = kPreviewTimeout;
    start();
    session->sendSealed(startMessage().dump());
    const auto began = tcp::Clock::now();
    EXPECT_EQ(finish(), (std::vector{K::begin, K::end}));
    const auto held = tcp::Clock::now() - began;
    EXPECT_GE(held, kPreviewTimeout - 100ms);
    EXPECT_LT(held, kPreviewTimeout + 2s);
}

TEST_F(PreviewReceiverTest, SenderLeavingEndsThePreview) {
    start();
    session->sendSealed(startMessage().dump());
    // The sender closing also yields just the end event.
    peer.close();
    EXPECT_EQ(finish(), (std::vector{K::begin, K::end}));
}

struct BadStart {
    const char* name;
    std::function<void(Json&)> spoil;
};

class PreviewReceiverBadStartTest : public PreviewReceiverTest,
                                    public ::testing::WithParamInterface<BadStart> {};

// A bad start message fails the whole receive with invalidPacket and delivers no event at all, not
// even begin or end, unlike a bad frame after begin.
TEST_P(PreviewReceiverBadStartTest, IsInvalidWithoutEvents) {
    start();
    Json message = startMessage();
    GetParam().spoil(message);
    session->sendSealed(message.dump());
    EXPECT_EQ(result.wait_for(10s), std::future_status::ready);
    try {
        result.get();
        ADD_FAILURE() << "no error";
    } catch (const TransferError& e) {
        EXPECT_EQ(e.kind(), TransferError::Kind::invalidPacket);
    }
    EXPECT_TRUE(events.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PreviewReceiverBadStartTest,
    ::testing::Values(
        BadStart{"wideArtwork",
                 [](Json& m) {
                     // 801 is over the width limit, the same width the sender test refuses.
                     m["artwork"]["size"] = {801, 300};
                 }},
        BadStart{"emptyJpeg", [](Json& m) { m["artwork"]["jpeg"] = ""; }},
        BadStart{"hugeJpeg",
                 [](Json& m) { m["artwork"]["jpeg"] = crypto::base64Encode(Bytes(131073, 1)); }},
        BadStart{"firstPoseOutOfRange", [](Json& m) { m["firstPose"] = poseJson(1.5); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PreviewReceiverTest, PreviewFalseIsReadAsAHeaderAndFails) {
    start();
    Json message = startMessage();
    // "preview": false does not mark a preview start, so the message is decoded as a transfer
    // header and fails.
    message["preview"] = false;
    session->sendSealed(message.dump());
    EXPECT_EQ(result.wait_for(10s), std::future_status::ready);
    EXPECT_THROW(result.get(), JsonDecodeError);
    EXPECT_TRUE(events.empty());
}

TEST(PreviewWithoutConsumer, PreviewStartIsNotAHeader) {
    wire::TempDir temp;
    wire::Pair pair = wire::socketPair();
    auto result = std::async(std::launch::async, [&] {
        return receiveTransfer(pair.connection, kSecret, temp.path(),
                               [](const fs::path& staged, const ReceivedFile&) { return staged; });
    });
    const auto challenge = pair.peer->readFrame();
    ASSERT_TRUE(challenge);
    // Without a consumer the receiver does not offer the live tag, and a preview start is only a
    // malformed header.
    EXPECT_FALSE(hasTag(*challenge, kTagLive));
    wire::PeerSession session(*pair.peer, kSecret, *challenge);
    session.sendSealed(Json({{"preview", true},
                             {"id", kId.upper()},
                             {"artwork", {{"size", {10, 10}}, {"jpeg", "AA=="}}}})
                           .dump());
    EXPECT_THROW(result.get(), JsonDecodeError);
}

// --- Both ends -------------------------------------------------------------------------------

TEST(PreviewBothEnds, FramesArriveAsEventsAndAReleaseEndsIt) {
    // Port 0 lets the system pick a free port, which port() reads back.
    tcp::Listener listener(0);
    std::vector<DragPreviewEvent> events;
    // Set on the begin event, so the release frame is queued only after the receiver has begun. It
    // is set once, because a link delivers one begin.
    std::promise<void> began;
    auto receiving = std::async(std::launch::async, [&] {
        auto connection = listener.accept();
        IncomingOptions options;
        options.previewConsumer = [&](const DragPreviewEvent& event) {
            events.push_back(event);
            if (event.kind == DragPreviewEvent::Kind::begin)
                began.set_value();
        };
        return receiveTransfer(
            connection, kSecret, fs::temp_directory_path(),
            [](const fs::path& staged, const ReceivedFile&) { return staged; }, options);
    });
    PreviewFrameQueue queue;
    queue.put(poseFrame(0.1));
    auto sending = std::async(std::launch::async, [&] {
        // The link is opened ahead and handed in, with a default stop token that is never
        // requested.
        return runPreview(cardArtwork(), kId, queue, {"127.0.0.1", listener.port()}, kSecret,
                          PreviewLink::open({"127.0.0.1", listener.port()}), {});
    });
    ASSERT_EQ(began.get_future().wait_for(10s), std::future_status::ready);
    queue.put(poseFrame(0.9, 0.5, true));
    EXPECT_EQ(sending.get(), PreviewOutcome::released);
    EXPECT_EQ(receiving.get(), std::nullopt);
    // events was filled on the receiving thread, and receiving.get() has returned, so no lock is
    // needed. The released pose gives a release event and then end, not a move.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].kind, K::begin);
    // 0.1 is the frame queued before the sender started, sent as firstPose.
    EXPECT_EQ(events[0].pose->fraction, 0.1);
    EXPECT_EQ(events[1].kind, K::release);
    EXPECT_EQ(events[2].kind, K::end);
}

}  // namespace
}  // namespace zephlora::Transfer
