// The send card under synthetic pointer and key events in a real window: offscreen by default,
// or on an X server when the run chooses one.
#include "handoff/ui/outbound_drag_card.h"

#include <QGuiApplication>
#include <QQuickWindow>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "handoff/ui/outbound_drag.h"
#include "handoff/ui/overlay_window.h"
#include "handoff_pictures.h"
#include "protocol/wire_peer.h"
#include "recorded_preview.h"
#include "support/event_loop.h"
#include "support/offscreen_app.h"
#include "ui/reduced_motion.h"

namespace zephlora {
namespace {

using test_support::waitUntil;

const QColor kBackground(250, 250, 250);

class OutboundDragCardTest : public ::testing::Test {
protected:
    // The fixture's window needs the application before it is made.
    static void SetUpTestSuite() {
        test_support::offscreenGuiApplication();
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    }
    void SetUp() override {
        ReducedMotion::instance().setOverride(true);
        const QImage picture = test_support::cardPicture(428, 298);
        drag.setCard(OutboundDrag::Card{picture, test_support::jpegOf(picture), {428, 298}},
                     OutboundDrag::Kind::still);
        const OutboundDrag::Peer fixed{listener.endpoint(), {Uuid::random(), crypto::Bytes(32, 1)}};
        drag.setPeerSource([fixed] { return std::optional(fixed); });

        window.setColor(kBackground);
        window.setGeometry(100, 80, 600, 400);
        card = new OutboundDragCard(window.contentItem());
        card->setSize({428, 298});
        card->setPosition({86, 51});
        card->setImage(picture);
        card->setDrag(&drag);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        screen = window.screen();
        ASSERT_TRUE(raiseOverlay());
    }

    // The offscreen platform activates every window it shows, overlays included, and a window
    // that loses activation loses its pointer grab, which cancels a drag. Bring the overlay up
    // before a drag and give activation back, as an X server never gives it to the overlay.
    bool raiseOverlay() {
        if (QGuiApplication::platformName() != QLatin1String("offscreen"))
            return true;
        drag.overlay().hide(false);
        drag.overlay().showEmpty(*screen);
        if (!waitUntil([&] { return QGuiApplication::focusWindow() == drag.overlay().panel(); },
                       2000))
            return false;
        window.requestActivate();
        return waitUntil([&] { return QGuiApplication::focusWindow() == &window; }, 2000);
    }
    void TearDown() override {
        drag.endDrag(std::nullopt, std::nullopt);
        EXPECT_TRUE(waitUntil([&] { return drag.stream().runningTransmits() == 0; }, 5000));
    }

    // A point of the card, in the window's coordinates; (0, 0) is its centre.
    QPoint onCard(int dx, int dy) const { return QPoint(86 + 214 + dx, 51 + 149 + dy); }
    // The same point after the pointer has travelled to `globalX` on the screen.
    QPoint atScreenX(int globalX) const {
        return QPoint(globalX - window.geometry().x(), onCard(0, 0).y());
    }

    void saveWindow(const std::string& name) {
        test_support::saveScreenshot(window.grabWindow(), name);
    }

    wire::LoopbackListener listener;
    DragPreviewStream stream;
    OutboundDrag drag{stream};
    test_support::RecordedPreview recorded{stream};
    QQuickWindow window;
    OutboundDragCard* card = nullptr;
    QScreen* screen = nullptr;
};

bool near(QRgb a, QRgb b, int tolerance = 10) {
    return std::abs(qRed(a) - qRed(b)) <= tolerance &&
           std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

TEST_F(OutboundDragCardTest, CardIsDrawnWithRoundCornersOfRadius17) {
    const QImage shot = window.grabWindow();
    saveWindow("send-card-idle");
    const QPoint topLeft(86, 51);
    // Just inside the corner the rounding leaves the background; past the radius the card.
    EXPECT_TRUE(near(shot.pixel(topLeft + QPoint(1, 1)), kBackground.rgb()));
    EXPECT_TRUE(near(shot.pixel(topLeft + QPoint(4, 4)), kBackground.rgb()));
    EXPECT_FALSE(near(shot.pixel(topLeft + QPoint(17, 1)), kBackground.rgb()));
    EXPECT_FALSE(near(shot.pixel(topLeft + QPoint(6, 6)), kBackground.rgb()));
    EXPECT_FALSE(near(shot.pixel(onCard(0, 60)), kBackground.rgb()));
}

TEST_F(OutboundDragCardTest, ClickAndSmallMovementStartNothing) {
    QSignalSpy sends(&drag, &OutboundDrag::sendRequested);
    QSignalSpy cancels(&drag, &OutboundDrag::cancelled);
    QTest::mousePress(&window, Qt::LeftButton, {}, onCard(0, 0));
    EXPECT_TRUE(card->isTracking());
    QTest::mouseMove(&window, onCard(3, 0));
    QTest::mouseMove(&window, onCard(2, 2));
    EXPECT_FALSE(drag.isDragging());
    EXPECT_FALSE(drag.stream().isPrepared());
    QTest::mouseRelease(&window, Qt::LeftButton, {}, onCard(2, 2));
    EXPECT_FALSE(card->isTracking());
    EXPECT_EQ(sends.count() + cancels.count(), 0);
}

TEST_F(OutboundDragCardTest, ThrowAtTheRightEdgeFollowsThePointerAndSendsOnce) {
    QSignalSpy sends(&drag, &OutboundDrag::sendRequested);
    QSignalSpy cancels(&drag, &OutboundDrag::cancelled);
    const int screenWidth = screen->geometry().width();
    QTest::mousePress(&window, Qt::LeftButton, {}, onCard(0, 0));
    QTest::mouseMove(&window, onCard(4, 0));
    ASSERT_TRUE(drag.isDragging());
    EXPECT_TRUE(card->isDragging());
    EXPECT_TRUE(drag.stream().isStreaming());
    // The card left the window for the overlay, where it sits where it was, 4 points on.
    const DragRect shown = drag.overlay().canvas().card();
    EXPECT_DOUBLE_EQ(shown.x, 100 + 86 + 4 - screen->geometry().x());
    EXPECT_TRUE(near(window.grabWindow().pixel(onCard(0, 60)), kBackground.rgb()));
    saveWindow("send-card-dragging-window");

    // Out of the window and past the screen's right edge: the pointer stays with the card.
    const int pastEdge = screenWidth - 60;
    QTest::mouseMove(&window, atScreenX(pastEdge));
    const DragRect across = drag.overlay().canvas().card();
    EXPECT_GT(across.maxX(), screenWidth);
    EXPECT_LE(across.x, screenWidth);
    ASSERT_TRUE(drag.overlay().panel());
    test_support::saveScreenshot(drag.overlay().panel()->render(0), "send-card-across-right");

    QTest::mouseRelease(&window, Qt::LeftButton, {}, atScreenX(pastEdge));
    ASSERT_EQ(sends.count(), 1);
    EXPECT_EQ(sends.at(0).at(0).value<SendEdge>(), SendEdge::right);
    EXPECT_EQ(cancels.count(), 0);
    EXPECT_FALSE(card->isDragging());
    EXPECT_FALSE(drag.overlay().showsCard());
    ASSERT_TRUE(waitUntil([&] { return recorded.releasedFrames() == 1; }, 5000));
    // The card is back in the window.
    ASSERT_TRUE(waitUntil(
        [&] { return !near(window.grabWindow().pixel(onCard(0, 60)), kBackground.rgb()); }, 2000));
}

TEST_F(OutboundDragCardTest, EscapeOrAReleaseInsideCancelsAndLeavesNoCard) {
    struct Case {
        const char* what;
        bool escape;
    };
    for (const Case c : {Case{"Escape over the edge", true}, Case{"release inside", false}}) {
        QSignalSpy sends(&drag, &OutboundDrag::sendRequested);
        QSignalSpy cancels(&drag, &OutboundDrag::cancelled);
        const int screenWidth = screen->geometry().width();
        ASSERT_TRUE(raiseOverlay()) << c.what;
        QTest::mousePress(&window, Qt::LeftButton, {}, onCard(0, 0));
        QTest::mouseMove(&window, onCard(10, 0));
        QTest::mouseMove(&window, atScreenX(screenWidth - 40));
        ASSERT_TRUE(drag.overlay().showsCard()) << c.what;
        QPoint releaseAt = atScreenX(screenWidth - 40);
        if (c.escape) {
            QTest::keyClick(&window, Qt::Key_Escape);
            EXPECT_FALSE(card->isTracking()) << c.what;
        } else {
            QTest::mouseMove(&window, onCard(40, 10));
            releaseAt = onCard(40, 10);
        }
        QTest::mouseRelease(&window, Qt::LeftButton, {}, releaseAt);
        EXPECT_EQ(sends.count(), 0) << c.what;
        EXPECT_EQ(cancels.count(), 1) << c.what;
        EXPECT_FALSE(drag.isDragging()) << c.what;
        EXPECT_FALSE(drag.overlay().isVisible()) << c.what;
        EXPECT_FALSE(drag.overlay().showsCard()) << c.what;
    }
    EXPECT_EQ(recorded.releasedFrames(), 0);
}

TEST_F(OutboundDragCardTest, RefusedDragLeavesTheCardInTheWindow) {
    drag.setPermission([] { return false; });
    QTest::mousePress(&window, Qt::LeftButton, {}, onCard(0, 0));
    QTest::mouseMove(&window, onCard(40, 0));
    QTest::mouseMove(&window, onCard(80, 0));
    EXPECT_FALSE(card->isDragging());
    EXPECT_FALSE(drag.overlay().showsCard());
    EXPECT_FALSE(near(window.grabWindow().pixel(onCard(0, 60)), kBackground.rgb()));
    QTest::mouseRelease(&window, Qt::LeftButton, {}, onCard(80, 0));
}

}  // namespace
}  // namespace zephlora
