/*
 * Checks DragPreviewStream, which turns drag poses into a per-receiver stream of preview frames.
 * The fixture replaces the real transmitter with a lambda that records each started preview's id,
 * frame queue, prepared link and stop token, then idles until it is stopped or released, so tests
 * can read frames straight from the queue. prepare() opens a link ahead of time. The first move()
 * either hands that link to the transmitter or drops it, later moves feed a one-frame queue, and
 * finish() either queues a released frame or cancels. The last test runs the real transmitter
 * against a loopback listener that plays the receiver.
 */
#include "handoff/drag_preview_stream.h"

#include <gtest/gtest.h>

#include "protocol/wire_peer.h"
#include "support/event_loop.h"
#include "support/offscreen_app.h"

namespace zephlora {
namespace {

using namespace std::chrono_literals;
using test_support::waitUntil;

// The transmitter lambda ignores the artwork, so its contents do not matter to the fixture tests.
const DragArtwork kArtwork{{428, 300}, std::vector<std::uint8_t>(16, 0xD8), std::nullopt};
// Differs from every LoopbackListener endpoint, so a move to it never matches a prepared link and
// the transmitter gets a null link.
const tcp::Endpoint kEndpoint{"127.0.0.1", 9};
const std::vector<std::uint8_t> kJpeg{1, 2, 3};

// Every id byte and all 32 secret bytes are the seed, so equal seeds give equal pairings and
// different seeds differ in both id and secret.
ReceiverPairing pairing(std::uint8_t seed) {
    std::array<std::uint8_t, 16> id{};
    id.fill(seed);
    return {Uuid(id), crypto::Bytes(32, seed)};
}

// Only the crossing fraction varies; the edge stays right and the last field stays 0.5.
DragPose pose(double fraction) {
    return {SendEdge::right, fraction, 0.5};
}

// What each started preview was given, instead of a real link.
struct Started {
    Uuid id;
    // The queue the stream writes into; tests drain it with take() or next().
    std::shared_ptr<Transfer::PreviewFrameQueue> frames;
    // Null when the stream had no prepared link for this endpoint and pairing.
    std::shared_ptr<Transfer::PreviewLink> link;
    // Lets tests see whether the stream cancelled this preview.
    std::stop_token stop;
};

class DragPreviewStreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        test_support::offscreenGuiApplication();
        // Each start is recorded under the mutex, then the call blocks like a live link, so
        // runningTransmits() stays above zero until TearDown or a cancel.
        stream.setTransmitter([this](const DragArtwork&, const Uuid& id,
                                     const std::shared_ptr<Transfer::PreviewFrameQueue>& frames,
                                     const tcp::Endpoint&, const ReceiverPairing&,
                                     std::shared_ptr<Transfer::PreviewLink> link,
                                     std::stop_token stop) {
            {
                std::lock_guard lock(mutex);
                started.push_back({id, frames, link, stop});
            }
            // Like the real link: runs until it is stopped or the test ends.
            while (!stop.stop_requested()) {
                // The lock is dropped before sleeping so the test thread can read started and set
                // release in the meantime.
                std::unique_lock lock(mutex);
                if (release)
                    break;
                lock.unlock();
                std::this_thread::sleep_for(5ms);
            }
        });
    }
    void TearDown() override {
        {
            std::lock_guard lock(mutex);
            // Setting release ends every idling transmitter; the wait keeps them from locking this
            // fixture's mutex after the fixture is gone.
            release = true;
        }
        waitUntil([this] { return stream.runningTransmits() == 0; }, 5000);
    }

    // Transmitters start on their own threads, so this polls up to 5 s for the index-th start; if
    // it never comes, at() throws and the test fails.
    Started startedAt(std::size_t index) {
        waitUntil(
            [&] {
                std::lock_guard lock(mutex);
                return started.size() > index;
            },
            5000);
        std::lock_guard lock(mutex);
        return started.at(index);
    }

    // Takes the buffered frame without waiting; nothing when the slot is empty and open.
    static std::optional<DragPreviewFrame> take(Transfer::PreviewFrameQueue& queue) {
        // The source is stopped before the call, so next() cannot block, unlike next({}), whose
        // default token can never be stopped and so waits for a frame or the end.
        std::stop_source now;
        now.request_stop();
        return queue.next(now.get_token());
    }

    // Declared first, so it is destroyed after started and mutex.
    DragPreviewStream stream;
    std::mutex mutex;
    std::vector<Started> started;
    // Guarded by mutex; set only in TearDown to let the idling transmitters return.
    bool release = false;
};

// Two identical prepare() calls share one connection; a prepare() for another endpoint replaces
// the pending one and connects there.
TEST_F(DragPreviewStreamTest, PrepareOpensOneLinkPerEndpointAndPairing) {
    wire::LoopbackListener first;
    wire::LoopbackListener second;
    stream.prepare(first.endpoint(), pairing(1));
    stream.prepare(first.endpoint(), pairing(1));
    ASSERT_TRUE(first.accept());
    EXPECT_FALSE(first.hasPendingConnection(200ms));  // only one connection
    stream.prepare(second.endpoint(), pairing(1));
    EXPECT_EQ(stream.pendingEndpoint(), second.endpoint());
    EXPECT_TRUE(second.accept());
}

TEST_F(DragPreviewStreamTest, FirstMoveTakesThePreparedLink) {
    wire::LoopbackListener listener;
    stream.prepare(listener.endpoint(), pairing(1));
    // Same endpoint and pairing as prepared, so the link moves into the transmit call and the
    // stream keeps no prepared one.
    stream.move(pose(0.2), std::nullopt, kArtwork, listener.endpoint(), pairing(1));
    EXPECT_FALSE(stream.isPrepared());
    EXPECT_TRUE(stream.isStreaming());
    EXPECT_TRUE(startedAt(0).link);
}

TEST_F(DragPreviewStreamTest, MoveForAnotherEndpointDropsThePreparedLink) {
    wire::LoopbackListener listener;
    stream.prepare(listener.endpoint(), pairing(1));
    // kEndpoint differs from the listener, so the prepared link is discarded and the transmitter
    // starts with none.
    stream.move(pose(0.2), std::nullopt, kArtwork, kEndpoint, pairing(1));
    EXPECT_FALSE(stream.isPrepared());
    EXPECT_FALSE(startedAt(0).link);
}

TEST_F(DragPreviewStreamTest, PrepareWhileStreamingChangesNothing) {
    stream.move(pose(0.2), std::nullopt, kArtwork, kEndpoint, pairing(1));
    const auto id = stream.previewId();
    // Ignored while a preview runs: no new link, and the id and destination stay those of pairing
    // 1.
    stream.prepare(kEndpoint, pairing(2));
    EXPECT_FALSE(stream.isPrepared());
    EXPECT_EQ(stream.previewId(), id);
    EXPECT_EQ(stream.destination(), pairing(1).id);
}

// Frames are pose, picture, released. The first frame has no picture even though one is given; the
// next move carries it, an unchanged move queues nothing, and a new pose goes out without one.
TEST_F(DragPreviewStreamTest, PicturesTravelOnlyAfterTheFirstFrameAndOnlyWhenNew) {
    stream.move(pose(0.2), kJpeg, kArtwork, kEndpoint, pairing(1));
    auto& frames = *startedAt(0).frames;
    EXPECT_EQ(take(frames), (DragPreviewFrame{pose(0.2), std::nullopt, std::nullopt}));
    stream.move(pose(0.2), kJpeg, kArtwork, kEndpoint, pairing(1));
    EXPECT_EQ(take(frames), (DragPreviewFrame{pose(0.2), kJpeg, std::nullopt}));
    stream.move(pose(0.2), std::nullopt, kArtwork, kEndpoint, pairing(1));
    EXPECT_EQ(take(frames), std::nullopt);  // nothing changed
    stream.move(pose(0.3), std::nullopt, kArtwork, kEndpoint, pairing(1));
    EXPECT_EQ(take(frames), (DragPreviewFrame{pose(0.3), std::nullopt, std::nullopt}));
}

TEST_F(DragPreviewStreamTest, NewestFrameWins) {
    // Three moves before any read: the queue keeps only the last, so 0.2 and 0.3 are lost and one
    // take empties it.
    stream.move(pose(0.2), std::nullopt, kArtwork, kEndpoint, pairing(1));
    stream.move(pose(0.3), std::nullopt, kArtwork, kEndpoint, pairing(1));
    stream.move(pose(0.4), std::nullopt, kArtwork, kEndpoint, pairing(1));
    auto& frames = *startedAt(0).frames;
    EXPECT_EQ(take(frames), (DragPreviewFrame{pose(0.4), std::nullopt, std::nullopt}));
    EXPECT_EQ(take(frames), std::nullopt);
}

TEST_F(DragPreviewStreamTest, AnotherPairingRestartsWithANewIdentifier) {
    stream.move(pose(0.2), std::nullopt, kArtwork, kEndpoint, pairing(1));
    const Started first = startedAt(0);
    // A new pairing mid-drag stops the old preview and starts another transmit with a fresh id.
    stream.move(pose(0.2), std::nullopt, kArtwork, kEndpoint, pairing(2));
    const Started second = startedAt(1);
    EXPECT_NE(first.id, second.id);
    EXPECT_TRUE(first.stop.stop_requested());  // cancelled, no release frame
    // The old queue still holds its last frame but never gets a released frame.
    EXPECT_EQ(take(*first.frames), (DragPreviewFrame{pose(0.2), std::nullopt, std::nullopt}));
    EXPECT_EQ(take(*first.frames), std::nullopt);
    EXPECT_EQ(stream.destination(), pairing(2).id);
}

TEST_F(DragPreviewStreamTest, ReleaseQueuesOneReleasedFrameAndEndsTheQueue) {
    stream.move(pose(0.2), std::nullopt, kArtwork, kEndpoint, pairing(1));
    const Started run = startedAt(0);
    take(*run.frames);
    // A finish with a crossing pose leaves the old token unstopped so the transmitter can send the
    // released frame, and resets all stream state.
    stream.finish(pose(0.6));
    EXPECT_FALSE(run.stop.stop_requested());  // left to deliver it
    // A default token is never stopped, so next() waits; it returns because the released frame is
    // already queued.
    EXPECT_EQ(run.frames->next({}), (DragPreviewFrame{pose(0.6), std::nullopt, true}));
    EXPECT_EQ(run.frames->next({}), std::nullopt);  // ended
    EXPECT_FALSE(stream.isStreaming());
    EXPECT_FALSE(stream.destination());
    EXPECT_FALSE(stream.latest());
    EXPECT_FALSE(stream.isPrepared());
}

TEST_F(DragPreviewStreamTest, FinishWithoutACrossingCancels) {
    stream.move(pose(0.2), std::nullopt, kArtwork, kEndpoint, pairing(1));
    const Started run = startedAt(0);
    take(*run.frames);
    // Fraction 0 is no crossing: the preview is cancelled instead of released, and nothing is
    // queued.
    stream.finish(pose(0));
    EXPECT_TRUE(run.stop.stop_requested());
    EXPECT_EQ(take(*run.frames), std::nullopt);
    EXPECT_FALSE(stream.isStreaming());
}

// With the pose held still, the stream re-queues it about once a second; after finish() no beat
// follows.
TEST_F(DragPreviewStreamTest, HeartbeatRepeatsTheLatestPoseEverySecond) {
    stream.move(pose(0.5), std::nullopt, kArtwork, kEndpoint, pairing(1));
    auto& frames = *startedAt(0).frames;
    take(frames);
    QElapsedTimer clock;
    clock.start();
    std::optional<DragPreviewFrame> beat;
    // Keeps the first frame taken, since a later poll in the same wait would otherwise replace it
    // with nothing.
    const auto beaten = [&] {
        if (!beat)
            beat = take(frames);
        return beat.has_value();
    };
    ASSERT_TRUE(waitUntil(beaten, 3000));
    // The first beat must not come early: no sooner than 900 ms after the move.
    EXPECT_GE(clock.elapsed(), 900);
    EXPECT_EQ(beat, (DragPreviewFrame{pose(0.5), std::nullopt, std::nullopt}));
    beat.reset();
    ASSERT_TRUE(waitUntil(beaten, 3000));
    EXPECT_EQ(beat, (DragPreviewFrame{pose(0.5), std::nullopt, std::nullopt}));
    stream.finish();
    // 1.2 s is longer than one beat, so a running heartbeat would have queued a frame.
    test_support::spin(1200);
    EXPECT_EQ(take(frames), std::nullopt);  // the heartbeat stopped
}

// Against a real receiver end: a live-pose receiver gets the start, the heartbeat and a release.
TEST(DragPreviewStreamLink, DeliversTheDragToAReceiver) {
    test_support::offscreenGuiApplication();
    wire::LoopbackListener listener;
    DragPreviewStream stream;
    const ReceiverPairing peer = pairing(5);
    // prepare() connects to the listener; the test then plays the receiving side of the handshake
    // on the accepted socket.
    stream.prepare(listener.endpoint(), peer);
    auto socket = listener.accept();
    ASSERT_TRUE(socket);
    // A 32-byte challenge whose leading bytes are overwritten by the tag; the session below is
    // keyed by the pairing secret and this challenge.
    wire::Bytes challenge = wire::pattern(32, 4);
    const std::string tag = "ZEPHLYN2LIVEPOSE";
    std::copy(tag.begin(), tag.end(), challenge.begin());
    socket->sendFrame(challenge);
    wire::PeerSession session(*socket, peer.secret, challenge);
    stream.move(pose(0.3), std::nullopt, kArtwork, listener.endpoint(), peer);
    // The first text message starts the preview with the first pose and the id as given by
    // upper().
    const auto start = nlohmann::json::parse(session.receiveText());
    EXPECT_EQ(start["firstPose"]["fraction"], 0.3);
    EXPECT_EQ(start["id"], stream.previewId()->upper());
    // Nothing moves: the heartbeat keeps it alive.
    std::string beat;
    // receiveText blocks for up to 3 s, so it runs on its own thread while this one waits in
    // waitUntil.
    std::thread reader([&] { beat = session.receiveText(3000ms); });
    ASSERT_TRUE(waitUntil([&] { return !beat.empty(); }, 4000));
    reader.join();
    EXPECT_EQ(nlohmann::json::parse(beat)["pose"]["fraction"], 0.3);
    stream.finish(pose(0.8));
    std::string last;
    std::thread lastReader([&] { last = session.receiveText(3000ms); });
    ASSERT_TRUE(waitUntil([&] { return !last.empty(); }, 4000));
    lastReader.join();
    EXPECT_EQ(nlohmann::json::parse(last)["released"], true);
    // After the release message the sender closes the socket without sending more.
    EXPECT_TRUE(socket->endsWithoutMoreBytes());
    // The transmit thread ends by itself after the release; no stop is requested.
    EXPECT_TRUE(waitUntil([&] { return stream.runningTransmits() == 0; }, 5000));
}

}  // namespace
}  // namespace zephlora
