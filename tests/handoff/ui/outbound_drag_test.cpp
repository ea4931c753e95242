#include "handoff/ui/outbound_drag.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QScreen>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "handoff_pictures.h"
#include "protocol/wire_peer.h"
#include "recorded_preview.h"
#include "support/event_loop.h"
#include "support/offscreen_app.h"
#include "ui/reduced_motion.h"

namespace zephlora {
namespace {

using namespace std::chrono_literals;
using test_support::waitUntil;

OutboundDrag::Card cardOf(QColor tint) {
    const QImage image = test_support::cardPicture(428, 298, tint);
    return {image, test_support::jpegOf(image), {428, 298}};
}

ReceiverPairing pairing() {
    std::array<std::uint8_t, 16> id{};
    id.fill(7);
    return {Uuid(id), crypto::Bytes(32, 7)};
}

class OutboundDragTest : public ::testing::Test {
protected:
    // The fixture's overlay needs the application before it is made.
    static void SetUpTestSuite() { test_support::offscreenGuiApplication(); }
    void SetUp() override {
        ReducedMotion::instance().setOverride(true);
        screen = QGuiApplication::primaryScreen();
        ASSERT_TRUE(screen);
        area = {0, 0, static_cast<double>(screen->geometry().width()),
                static_cast<double>(screen->geometry().height())};
        start = {area.width / 2 - 214, area.height / 2 - 149, 428, 298};
        drag.setCard(cardOf(QColor(40, 120, 230)), OutboundDrag::Kind::still);
        drag.setPeerSource([this] { return peer; });
    }
    void TearDown() override {
        drag.endDrag(std::nullopt, std::nullopt);
        EXPECT_TRUE(waitUntil([&] { return drag.stream().runningTransmits() == 0; }, 5000));
    }

    // The card dragged from the middle of the screen by dx to the right.
    DragProjection across(double dx) const { return project(SendEdge::right, start, dx, 0, area); }

    wire::LoopbackListener listener;
    std::optional<OutboundDrag::Peer> peer = OutboundDrag::Peer{listener.endpoint(), pairing()};
    QScreen* screen = nullptr;
    DragRect area;
    DragRect start;
    DragPreviewStream stream;
    OutboundDrag drag{stream};
    test_support::RecordedPreview recorded{stream};
};

TEST_F(OutboundDragTest, BeginOpensThePreviewConnectionAheadOfTheFirstPose) {
    QSignalSpy dragging(&drag, &OutboundDrag::isDraggingChanged);
    ASSERT_TRUE(drag.beginDrag());
    EXPECT_TRUE(drag.isDragging());
    EXPECT_EQ(dragging.count(), 1);
    EXPECT_TRUE(listener.accept(2000ms));
    EXPECT_EQ(recorded.started(), 0);  // no preview runs before the card moves
    EXPECT_FALSE(drag.beginDrag());    // one drag at a time
}

TEST_F(OutboundDragTest, BeginIsRefusedWithoutCardOrPermission) {
    struct Case {
        const char* what;
        bool card, allowed;
    };
    const Case cases[] = {
        {"no card", false, true},
        {"controller refuses", true, false},
    };
    for (const Case& c : cases) {
        DragPreviewStream unused;
        OutboundDrag refused(unused);
        int asked = 0;
        if (c.card)
            refused.setCard(cardOf(Qt::red), OutboundDrag::Kind::still);
        refused.setPeerSource([this] { return peer; });
        refused.setPermission([&] {
            ++asked;
            return c.allowed;
        });
        EXPECT_FALSE(refused.beginDrag()) << c.what;
        EXPECT_FALSE(refused.isDragging()) << c.what;
        EXPECT_FALSE(refused.stream().isPrepared()) << c.what;
        // The controller is asked only when nothing else refuses, since it takes the drag.
        EXPECT_EQ(asked, c.card ? 1 : 0) << c.what;
    }
}

TEST_F(OutboundDragTest, PeerAddressLearnedMidDragStartsThePreviewThen) {
    const std::optional<OutboundDrag::Peer> known = peer;
    peer.reset();
    ASSERT_TRUE(drag.beginDrag());
    EXPECT_FALSE(drag.stream().isPrepared());
    drag.moveDrag(across(500), *screen);
    EXPECT_TRUE(drag.overlay().showsCard());  // the card is drawn here all the same
    EXPECT_FALSE(drag.stream().isStreaming());
    peer = known;
    drag.moveDrag(across(510), *screen);
    EXPECT_TRUE(drag.stream().isStreaming());
    ASSERT_TRUE(waitUntil([&] { return !recorded.frames().empty(); }, 5000));
    EXPECT_EQ(recorded.frames().front().pose, across(510).pose);
}

TEST_F(OutboundDragTest, ReleaseOverTheEdgeStreamsTheReleaseAndAsksForOneSend) {
    QSignalSpy sends(&drag, &OutboundDrag::sendRequested);
    QSignalSpy cancels(&drag, &OutboundDrag::cancelled);
    ASSERT_TRUE(drag.beginDrag());
    for (double dx : {10.0, 200.0, 500.0}) {
        drag.moveDrag(across(dx), *screen);
        EXPECT_EQ(drag.overlay().canvas().card(), across(dx).card);
    }
    EXPECT_TRUE(drag.overlay().isVisible());
    EXPECT_TRUE(drag.overlay().showsCard());
    const DragPose release = across(500).pose;
    ASSERT_GT(release.fraction, 0);
    drag.endDrag(SendEdge::right, release);
    // The overlay plays the release and then goes; no card is left on it.
    EXPECT_FALSE(drag.overlay().showsCard());
    EXPECT_TRUE(drag.overlay().isHidePending());
    EXPECT_TRUE(waitUntil([&] { return !drag.overlay().isVisible(); }, 2000));
    drag.endDrag(SendEdge::right, release);  // a second release of the same drag sends nothing

    ASSERT_EQ(sends.count(), 1);
    EXPECT_EQ(sends.at(0).at(0).value<SendEdge>(), SendEdge::right);
    EXPECT_EQ(cancels.count(), 0);
    EXPECT_FALSE(drag.isDragging());
    // The peer got the poses and, last, exactly one released frame at the release pose.
    ASSERT_TRUE(waitUntil([&] { return recorded.ended() == 1; }, 5000));
    const std::vector<DragPreviewFrame> frames = recorded.frames();
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back(), (DragPreviewFrame{release, std::nullopt, true}));
    EXPECT_EQ(recorded.releasedFrames(), 1);
    EXPECT_EQ(recorded.started(), 1);
    EXPECT_EQ(recorded.artworks().at(0).jpeg, drag.card()->jpeg);
}

TEST_F(OutboundDragTest, DragsEndingAwayFromTheEdgeCancelAndLeaveNoCard) {
    struct Case {
        const char* what;
        double lastDx;
        bool withPose;
    };
    const Case cases[] = {
        {"released inside the screen", 100, true},
        {"Escape over the edge", 500, false},
    };
    for (const Case& c : cases) {
        QSignalSpy sends(&drag, &OutboundDrag::sendRequested);
        QSignalSpy cancels(&drag, &OutboundDrag::cancelled);
        const int endedBefore = recorded.ended();
        ASSERT_TRUE(drag.beginDrag()) << c.what;
        drag.moveDrag(across(500), *screen);
        drag.moveDrag(across(c.lastDx), *screen);
        const DragProjection last = across(c.lastDx);
        const bool acrossEdge = last.pose.fraction > 0;
        drag.endDrag(c.withPose && acrossEdge ? std::optional(SendEdge::right) : std::nullopt,
                     c.withPose ? std::optional(last.pose) : std::nullopt);
        EXPECT_EQ(sends.count(), 0) << c.what;
        EXPECT_EQ(cancels.count(), 1) << c.what;
        EXPECT_FALSE(drag.overlay().isVisible()) << c.what;  // at once, no release to play
        EXPECT_FALSE(drag.overlay().showsCard()) << c.what;
        EXPECT_TRUE(waitUntil([&] { return recorded.ended() == endedBefore + 1; }, 5000)) << c.what;
        EXPECT_EQ(recorded.releasedFrames(), 0) << c.what;
    }
}

TEST_F(OutboundDragTest, PeerGoneMidDragStillDrawsButSendsTheDecisionOnly) {
    QSignalSpy sends(&drag, &OutboundDrag::sendRequested);
    ASSERT_TRUE(drag.beginDrag());
    drag.moveDrag(across(200), *screen);
    ASSERT_TRUE(waitUntil([&] { return !recorded.frames().empty(); }, 5000));
    peer.reset();
    drag.moveDrag(across(500), *screen);
    EXPECT_EQ(drag.overlay().canvas().card(), across(500).card);
    drag.endDrag(SendEdge::right, across(500).pose);
    // The controller decides what a send without a peer means; the overlay simply goes.
    EXPECT_EQ(sends.count(), 1);
    EXPECT_FALSE(drag.overlay().isVisible());
    ASSERT_TRUE(waitUntil([&] { return recorded.ended() == 1; }, 5000));
    EXPECT_EQ(recorded.releasedFrames(), 0);
}

TEST_F(OutboundDragTest, VideoCardRenewsItsPictureOnlyWhileAcrossAndAtMostEvery83Ms) {
    // A video that moves on every time it is asked, so each refresh has a new picture.
    int renders = 0;
    int renewals = 0;
    QElapsedTimer clock;
    drag.setCard(cardOf(QColor(40, 120, 230)), OutboundDrag::Kind::video);
    drag.setFrameSource([&](bool requireNewFrame) -> std::optional<OutboundDrag::Card> {
        renewals += requireNewFrame ? 1 : 0;
        return cardOf(QColor::fromHsv((++renders * 37) % 360, 200, 200));
    });
    ASSERT_TRUE(drag.beginDrag());
    clock.start();
    ASSERT_TRUE(drag.heldCard());  // the picture showing at the start, not the poster
    EXPECT_EQ(renders, 1);
    EXPECT_TRUE(drag.isRefreshing());

    // Inside the screen the picture is renewed on this screen but travels nowhere.
    drag.moveDrag(across(100), *screen);
    ASSERT_TRUE(waitUntil([&] { return renewals >= 3; }, 3000));
    for (const DragPreviewFrame& frame : recorded.frames())
        EXPECT_FALSE(frame.jpeg) << "a picture left while the card was inside the screen";
    EXPECT_EQ(drag.overlay().canvas().artwork()->image, drag.heldCard()->image);

    // Across the edge each renewed picture travels with the pose.
    drag.moveDrag(across(500), *screen);
    ASSERT_TRUE(waitUntil(
        [&] {
            int pictures = 0;
            for (const DragPreviewFrame& frame : recorded.frames())
                pictures += frame.jpeg ? 1 : 0;
            return pictures >= 2;
        },
        3000));
    const std::vector<DragPreviewFrame> frames = recorded.frames();
    EXPECT_EQ(frames.back().pose, across(500).pose);
    // Never faster than the refresh: one renewal per 83 ms at most, plus the one in flight.
    EXPECT_LE(renewals, clock.elapsed() / 83 + 1);

    drag.endDrag(std::nullopt, std::nullopt);
    EXPECT_FALSE(drag.isRefreshing());
    EXPECT_FALSE(drag.heldCard());
}

TEST_F(OutboundDragTest, VideoWithoutANewFrameKeepsItsPicture) {
    int renewals = 0;
    drag.setCard(cardOf(QColor(40, 120, 230)), OutboundDrag::Kind::video);
    const OutboundDrag::Card paused = cardOf(Qt::darkGreen);
    drag.setFrameSource([&](bool requireNewFrame) -> std::optional<OutboundDrag::Card> {
        if (requireNewFrame) {
            ++renewals;
            return std::nullopt;  // paused: nothing new since the last picture
        }
        return paused;
    });
    ASSERT_TRUE(drag.beginDrag());
    drag.moveDrag(across(500), *screen);
    ASSERT_TRUE(waitUntil([&] { return renewals >= 3; }, 3000));
    EXPECT_EQ(drag.heldCard()->jpeg, paused.jpeg);
    for (const DragPreviewFrame& frame : recorded.frames())
        EXPECT_FALSE(frame.jpeg);
}

}  // namespace
}  // namespace zephlora
