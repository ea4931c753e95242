// The overlays on a real X server (Xvfb), with and without a compositing manager; the ctest
// entries handoff_x11_composited and handoff_x11_plain run these under xvfb-run, the first with
// xcompmgr. Screenshots of the whole screen land in the screenshot folder.
#include <QGuiApplication>
#include <QPainter>
#include <QRasterWindow>
#include <QScreen>

#include <gtest/gtest.h>

#include "handoff/ui/arrival_panel.h"
#include "handoff/ui/arrival_window.h"
#include "handoff/ui/compositor.h"
#include "handoff/ui/live_drag_panel.h"
#include "handoff_pictures.h"
#include "support/event_loop.h"
#include "support/offscreen_app.h"
#include "ui/reduced_motion.h"

namespace zephlora {
namespace {

using test_support::spin;
using test_support::waitUntil;

// An ordinary window covering the screen, standing for the desktop behind the overlays.
class Backdrop : public QRasterWindow {
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.drawImage(0, 0, test_support::desktop(size()));
    }
};

class OverlayRealX11 : public ::testing::Test {
protected:
    void SetUp() override {
        if (qEnvironmentVariable("QT_QPA_PLATFORM") != QLatin1String("xcb"))
            GTEST_SKIP() << "needs a real X server (QT_QPA_PLATFORM=xcb)";
        test_support::offscreenGuiApplication();
        ReducedMotion::instance().setOverride(true);  // a steady glow to look at
        screen = QGuiApplication::primaryScreen();
        backdrop = std::make_unique<Backdrop>();
        backdrop->setGeometry(screen->geometry());
        backdrop->show();
        ASSERT_TRUE(waitUntil([&] { return backdrop->isExposed(); }, 5000));
        spin(300);
        expectComposited = qEnvironmentVariable("ZEPHLORA_EXPECT_COMPOSITOR") == QLatin1String("1");
        prefix = expectComposited ? "x11-composited-" : "x11-plain-";
    }

    QImage grab(const std::string& name) {
        spin(600);  // let the compositor catch up
        const QImage shot = screen->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
#ifdef ZEPHLORA_SCREENSHOT_DIR
        QDir().mkpath(QStringLiteral(ZEPHLORA_SCREENSHOT_DIR));
        shot.save(QStringLiteral(ZEPHLORA_SCREENSHOT_DIR "/") +
                  QString::fromStdString(prefix + name) + QStringLiteral(".png"));
#endif
        return shot;
    }

    // The backdrop's own colour at a point.
    QRgb desktopAt(QPoint point) {
        return test_support::desktop(screen->geometry().size()).pixel(point);
    }

    QScreen* screen = nullptr;
    std::unique_ptr<Backdrop> backdrop;
    bool expectComposited = false;
    std::string prefix;
};

bool near(QRgb a, QRgb b, int tolerance = 12) {
    return std::abs(qRed(a) - qRed(b)) <= tolerance &&
           std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

TEST_F(OverlayRealX11, CardEntersWithTheGlowWhereTranslucencyExists) {
    EXPECT_EQ(Compositor::isActive(), expectComposited);
    LiveDragPanel panel;
    const Uuid id = Uuid::random();
    const DragArtwork artwork{
        {428, 300}, test_support::jpegOf(test_support::cardPicture()), std::nullopt};
    panel.handle(DragPreviewEvent::begin(id, artwork, DragPose{SendEdge::right, 0.3, 0.5}));
    QImage shot = grab("entering-30");
    const DragRect card = panel.overlay().canvas().card();
    const int midY = static_cast<int>(card.midY());
    // The card's visible part shows the card; far from it the desktop shows through.
    EXPECT_FALSE(near(shot.pixel(40, midY), desktopAt({40, midY})));
    EXPECT_TRUE(near(shot.pixel(900, 100), desktopAt({900, 100})));
    // Beside the card: the glow over the desktop when composited, the plain desktop otherwise.
    const QPoint beside(static_cast<int>(card.maxX()) + 14, midY);
    EXPECT_EQ(!near(shot.pixel(beside), desktopAt(beside), 20), expectComposited);

    panel.handle(DragPreviewEvent::move(id, DragPose{SendEdge::right, 0.7, 0.2}, std::nullopt));
    grab("entering-70-high");
    panel.handle(DragPreviewEvent::move(id, DragPose{SendEdge::right, 1.0, 0.8}, std::nullopt));
    shot = grab("across-low");
    EXPECT_TRUE(near(shot.pixel(900, 100), desktopAt({900, 100})));

    panel.handle(DragPreviewEvent::release(id, DragPose{SendEdge::right, 1.0, 0.8}));
    panel.handle(DragPreviewEvent::end(id));
    ASSERT_TRUE(waitUntil([&] { return !panel.overlay().isVisible(); }, 2000));
    shot = grab("after-release");
    EXPECT_TRUE(near(shot.pixel(100, 600), desktopAt({100, 600})));  // no card left behind
}

TEST_F(OverlayRealX11, ArrivalCardSlidesInOverTheDesktop) {
    ArrivalPanel panel;
    panel.show({"/tmp/Holiday.mov", SendEdge::right, false, std::nullopt});
    ASSERT_TRUE(panel.panel());
    const QRect end = ArrivalPanel::finalFrame(SendEdge::right, screen->availableGeometry());
    ASSERT_TRUE(waitUntil([&] { return panel.panel()->position() == end.topLeft(); }, 2000));
    const QImage shot = grab("arrival");
    // The card's paper colour in its middle; the desktop just outside its rounded corner.
    EXPECT_TRUE(near(shot.pixel(end.center() + QPoint(80, 0)), qRgb(251, 250, 254), 10));
    EXPECT_TRUE(
        near(shot.pixel(end.topLeft() + QPoint(1, 1)), desktopAt(end.topLeft() + QPoint(1, 1))));
    // Without a compositor the arrival is also a notification (none answers here).
    EXPECT_EQ(panel.notification().posted(), expectComposited ? 0 : 1);
}

}  // namespace
}  // namespace zephlora
