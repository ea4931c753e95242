/*
 * Tests the receiving side of a live drag: LiveDragPanel takes begin, move, release and end events
 * for one preview id and drives an overlay window that draws the sender's card entering from the
 * facing edge. The fixture runs under the offscreen application, points the panel at the primary
 * screen and reports no physical display measurements, so cards keep their declared point size.
 * Each test feeds events and then checks the panel's state, the canvas card rectangle, the
 * overlay's visibility and glow, and sometimes saves a screenshot composited over the test
 * desktop.
 */
#include "handoff/ui/live_drag_panel.h"

#include <QGuiApplication>
#include <QScreen>

#include <gtest/gtest.h>

#include "handoff/ui/overlay_window.h"
#include "handoff_pictures.h"
#include "support/event_loop.h"
#include "support/offscreen_app.h"

namespace zephlora {
namespace {

using K = LiveDragPanel::State;
using test_support::waitUntil;

// Two fixed ids, so that events from a finished preview can be told apart from those of the next
// one.
const Uuid kFirst = *Uuid::parse("0F8FAD5B-D9CB-469F-A165-70867728950E");
const Uuid kSecond = *Uuid::parse("7C9E6679-7425-40DE-944B-E07FC1F90AE7");

// The artwork declares 428 x 300 points and carries no display, and that declared size stays the
// card size even when a smaller picture replaces it.
DragArtwork artwork(const QImage& picture = test_support::cardPicture()) {
    return {{428, 300}, test_support::jpegOf(picture), std::nullopt};
}

// Edge of the sender's screen, fraction of the card already across it, and where along that edge
// it crosses; with an anchor of 0.5 the card's centre sits at half the screen height.
DragPose pose(double fraction, double anchor = 0.5, SendEdge edge = SendEdge::right) {
    return {edge, fraction, anchor};
}

class LiveDragPanelTest : public ::testing::Test {
protected:
    // The application must exist before the primary screen can be looked up; the second source
    // returning nullopt disables the physical-size scaling.
    void SetUp() override {
        test_support::offscreenGuiApplication();
        screen = QGuiApplication::primaryScreen();
        ASSERT_NE(screen, nullptr);
        panel.setScreenSource([this] { return screen; },
                              [](const QScreen&) { return std::optional<DragDisplay>(); });
    }

    const DragCanvas& canvas() { return panel.overlay().canvas(); }
    QImage shot() { return panel.overlay().panel()->render(panel.overlay().effect().now()); }

    QScreen* screen = nullptr;
    LiveDragPanel panel;
};

TEST_F(LiveDragPanelTest, BeginWithACrossingPoseShowsTheCardEnteringFromTheFacingEdge) {
    panel.handle(DragPreviewEvent::begin(kFirst, artwork(), pose(0.3)));
    EXPECT_EQ(panel.state(), K::showing);
    ASSERT_TRUE(panel.overlay().isVisible());
    // From the sender's right edge it enters at the left, 30 % visible.
    const DragRect card = canvas().card();
    // A card leaving the sender's right edge enters at the left with 0.3 shown, so x = -(1 - 0.3)
    // * 428 = -299.6.
    EXPECT_DOUBLE_EQ(card.x, -0.7 * 428);
    EXPECT_DOUBLE_EQ(card.width, 428);
    EXPECT_DOUBLE_EQ(card.midY(), screen->geometry().height() / 2.0);
    EXPECT_TRUE(panel.overlay().feedback().isGlowing());
    EXPECT_EQ(panel.overlay().panel()->geometry(), screen->geometry());
    EXPECT_EQ(panel.overlay().panel()->title(), QStringLiteral("zephlora Live Preview"));
    EXPECT_TRUE(panel.overlay().panel()->flags().testFlag(Qt::WindowTransparentForInput));
    EXPECT_TRUE(panel.overlay().panel()->flags().testFlag(Qt::WindowDoesNotAcceptFocus));
    test_support::saveScreenshot(shot(), "live-drag-entering-30");
}

TEST_F(LiveDragPanelTest, SeveralPosesFromEveryEdge) {
    struct Shot {
        const char* name;
        DragPose pose;
    };
    // All four poses reuse the same panel and id, so each begin arrives while the previous card is
    // still showing.
    for (const Shot& s : {Shot{"live-drag-left-edge-60", pose(0.6, 0.3, SendEdge::left)},
                          Shot{"live-drag-top-edge-50", pose(0.5, 0.7, SendEdge::top)},
                          Shot{"live-drag-bottom-edge-90", pose(0.9, 0.5, SendEdge::bottom)},
                          Shot{"live-drag-right-edge-100", pose(1, 0.5)}}) {
        panel.handle(DragPreviewEvent::begin(kFirst, artwork(), s.pose));
        ASSERT_EQ(panel.state(), K::showing) << s.name;
        // The glow is drawn in the middle of its breath.
        const QImage image =
            panel.overlay().panel()->render(panel.overlay().feedback().pulse()->started + 0.38);
        test_support::saveScreenshot(image, s.name);
        const DragRect card = canvas().card();
        // The card centre is clamped one pixel inside the image so pixel() stays in range when the
        // centre lies off screen; full alpha there means the card is opaque.
        const QPoint inside(static_cast<int>(std::clamp(card.midX(), 1.0, image.width() - 2.0)),
                            static_cast<int>(std::clamp(card.midY(), 1.0, image.height() - 2.0)));
        EXPECT_EQ(qAlpha(image.pixel(inside)), 255) << s.name;
    }
}

TEST_F(LiveDragPanelTest, BeginWithoutACrossingWaitsWithAnEmptyPanel) {
    panel.handle(DragPreviewEvent::begin(kFirst, artwork(), std::nullopt));
    EXPECT_EQ(panel.state(), K::waiting);
    EXPECT_TRUE(panel.overlay().isVisible());
    EXPECT_FALSE(panel.overlay().showsCard());
    EXPECT_EQ(panel.currentId(), kFirst);
}

TEST_F(LiveDragPanelTest, MovesRedrawOnlyWhenSomethingChanged) {
    panel.handle(DragPreviewEvent::begin(kFirst, artwork(), pose(0.3)));
    const DragRect before = canvas().card();
    const QImage picture = canvas().artwork()->image;
    // Same pose and no new picture: the card rectangle must not move.
    panel.handle(DragPreviewEvent::move(kFirst, pose(0.3), std::nullopt));
    EXPECT_EQ(canvas().card(), before);
    // The same pose with a new picture: redrawn with it, at the old size.
    panel.handle(DragPreviewEvent::move(
        kFirst, pose(0.3), test_support::jpegOf(test_support::cardPicture(214, 150, Qt::red))));
    EXPECT_NE(canvas().artwork()->image, picture);
    EXPECT_EQ(canvas().artwork()->points, (DragSize{428, 300}));
    EXPECT_EQ(canvas().card(), before);
    test_support::saveScreenshot(shot(), "live-drag-new-picture");
    // A picture that does not decode keeps the one shown.
    const QImage red = canvas().artwork()->image;
    // Three bytes cannot decode, so the red picture stays, yet the new pose is still recorded.
    panel.handle(DragPreviewEvent::move(kFirst, pose(0.35), std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(canvas().artwork()->image, red);
    EXPECT_EQ(panel.lastPose(), pose(0.35));
}

TEST_F(LiveDragPanelTest, CardLeavingTheEdgeKeepsThePanelUp) {
    panel.handle(DragPreviewEvent::begin(kFirst, artwork(), pose(0.3)));
    // Fraction 0 means nothing is across, so the card and glow go while the panel stays up,
    // waiting.
    panel.handle(DragPreviewEvent::move(kFirst, pose(0), std::nullopt));
    EXPECT_EQ(panel.state(), K::waiting);
    EXPECT_FALSE(panel.overlay().showsCard());
    EXPECT_TRUE(panel.overlay().isVisible());
    EXPECT_FALSE(panel.overlay().feedback().isGlowing());
    panel.handle(DragPreviewEvent::move(kFirst, pose(0.5), std::nullopt));
    EXPECT_EQ(panel.state(), K::showing);
    // Half across: x = -(1 - 0.5) * 428 = -214.
    EXPECT_DOUBLE_EQ(canvas().card().x, -214);
}

TEST_F(LiveDragPanelTest, ReleaseThenEndHidesAfterTheGlowFades) {
    panel.handle(DragPreviewEvent::begin(kFirst, artwork(), pose(0.6)));
    panel.handle(DragPreviewEvent::release(kFirst, pose(0.6)));
    EXPECT_EQ(panel.state(), K::released);
    EXPECT_FALSE(panel.overlay().showsCard());
    EXPECT_TRUE(panel.overlay().feedback().pulse()->released);
    panel.handle(DragPreviewEvent::end(kFirst));
    EXPECT_EQ(panel.state(), K::idle);
    EXPECT_TRUE(panel.overlay().isVisible());  // the release still plays
    QElapsedTimer clock;
    clock.start();
    // The hide waits for the release animation, so it must take at least 250 ms but finish within
    // 2 s.
    ASSERT_TRUE(waitUntil([&] { return !panel.overlay().isVisible(); }, 2000));
    EXPECT_GE(clock.elapsed(), 250);
}

TEST_F(LiveDragPanelTest, NewBeginDuringTheReleaseCancelsTheHide) {
    panel.handle(DragPreviewEvent::begin(kFirst, artwork(), pose(0.6)));
    panel.handle(DragPreviewEvent::release(kFirst, pose(0.6)));
    panel.handle(DragPreviewEvent::end(kFirst));
    // A begin with a new id during the pending hide cancels it; the 500 ms spin outlasts the time
    // the hide would have taken.
    panel.handle(DragPreviewEvent::begin(kSecond, artwork(), pose(0.2)));
    EXPECT_FALSE(panel.overlay().isHidePending());
    test_support::spin(500);
    EXPECT_TRUE(panel.overlay().isVisible());
    EXPECT_TRUE(panel.overlay().showsCard());
    // The old preview's late events are dropped.
    panel.handle(DragPreviewEvent::move(kFirst, pose(0.9), std::nullopt));
    panel.handle(DragPreviewEvent::end(kFirst));
    EXPECT_EQ(panel.lastPose(), pose(0.2));
    EXPECT_EQ(panel.state(), K::showing);
}

TEST_F(LiveDragPanelTest, ResetWithoutWaitingHidesAtOnceEvenDuringARelease) {
    panel.handle(DragPreviewEvent::begin(kFirst, artwork(), pose(0.6)));
    panel.handle(DragPreviewEvent::release(kFirst, pose(0.6)));
    // Passing false skips the release animation and hides at once, also clearing the glow and the
    // current id.
    panel.reset(false);
    EXPECT_FALSE(panel.overlay().isVisible());
    EXPECT_FALSE(panel.overlay().feedback().isGlowing());
    EXPECT_FALSE(panel.currentId());
}

TEST_F(LiveDragPanelTest, UndecodableArtworkMakesThePreviewInvisible) {
    DragArtwork broken = artwork();
    // A few bytes that do not make a whole picture: begin is refused, the panel stays idle with no
    // id, and later moves for that id show nothing.
    broken.jpeg = {0xFF, 0xD8, 0xFF, 0x00, 0x01};
    panel.handle(DragPreviewEvent::begin(kFirst, broken, pose(0.5)));
    EXPECT_EQ(panel.state(), K::idle);
    EXPECT_FALSE(panel.currentId());
    panel.handle(DragPreviewEvent::move(kFirst, pose(0.6), std::nullopt));
    EXPECT_FALSE(panel.overlay().isVisible());
}

TEST_F(LiveDragPanelTest, HugeClaimedPicturesAreNotDecoded) {
    // A valid JPEG header that claims 60000 x 60000 pixels in a few bytes.
    std::vector<std::uint8_t> bomb = test_support::jpegOf(QImage(8, 8, QImage::Format_RGB32));
    // Looks for a JPEG start-of-frame marker (baseline or progressive), whose big-endian height
    // and width follow at offsets 5 to 8; the i + 8 bound keeps those writes inside the buffer.
    for (std::size_t i = 0; i + 8 < bomb.size(); ++i) {
        if (bomb[i] == 0xFF && (bomb[i + 1] == 0xC0 || bomb[i + 1] == 0xC2)) {
            bomb[i + 5] = 0xEA;  // height 60000
            bomb[i + 6] = 0x60;
            bomb[i + 7] = 0xEA;  // width 60000
            bomb[i + 8] = 0x60;
            break;
        }
    }
    EXPECT_FALSE(LiveDragPanel::decodePicture(bomb));
    const auto large =
        LiveDragPanel::decodePicture(test_support::jpegOf(test_support::cardPicture(1600, 1200)));
    ASSERT_TRUE(large);
    EXPECT_EQ(large->size(), QSize(1024, 768));
}

TEST_F(LiveDragPanelTest, WithoutAMainScreenNothingShowsButTheStateFollows) {
    // No screen at all: the overlay never appears, yet the id and last pose still follow the
    // events.
    panel.setScreenSource([] { return static_cast<QScreen*>(nullptr); },
                          [](const QScreen&) { return std::optional<DragDisplay>(); });
    panel.handle(DragPreviewEvent::begin(kFirst, artwork(), pose(0.3)));
    panel.handle(DragPreviewEvent::move(kFirst, pose(0.4), std::nullopt));
    panel.handle(DragPreviewEvent::release(kFirst, pose(0.4)));
    EXPECT_FALSE(panel.overlay().isVisible());
    EXPECT_EQ(panel.currentId(), kFirst);
    EXPECT_EQ(panel.lastPose(), pose(0.4));
}

TEST_F(LiveDragPanelTest, PhysicalSizeIsKeptWhenBothScreensAreMeasured) {
    // The receiving screen is measured at its own pixel size and density 110, against the sender's
    // 220, so the card halves: 428 * 110 / 220 = 214 wide and 300 / 2 = 150 high.
    panel.setScreenSource(
        [this] { return screen; },
        [](const QScreen& s) {
            return std::optional<DragDisplay>(
                DragDisplay{{double(s.geometry().width()), double(s.geometry().height())}, 110});
        });
    DragArtwork fromDense = artwork();
    fromDense.display = DragDisplay{{1512, 982}, 220};
    panel.handle(DragPreviewEvent::begin(kFirst, fromDense, pose(1)));
    EXPECT_DOUBLE_EQ(canvas().card().width, 214);
    EXPECT_DOUBLE_EQ(canvas().card().height, 150);
}

TEST_F(LiveDragPanelTest, CornerRadiusScalesFromTheArtworksOwnSize) {
    DragCanvas canvas;
    // The card is drawn at twice the artwork's 428-point width, so the radius doubles to 34.
    canvas.setArtwork(CardImage{test_support::cardPicture(), {428, 300}});
    canvas.setCard({0, 0, 856, 600});
    EXPECT_EQ(canvas.cornerRadius(), 34);
}

TEST_F(LiveDragPanelTest, PanelMovesToAScreenWithAnotherFrame) {
    // panelFor keeps one window per screen: asking again returns the same window and puts its
    // geometry back to the screen's.
    ScreenCardOverlay overlay;
    OverlayWindow& first = overlay.panelFor(*screen);
    first.setGeometry(QRect(10, 10, 100, 100));  // as if the screen had changed
    OverlayWindow& again = overlay.panelFor(*screen);
    EXPECT_EQ(&first, &again);
    EXPECT_EQ(again.geometry(), screen->geometry());
}

}  // namespace
}  // namespace zephlora
