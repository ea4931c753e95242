/*
 * Checks glowFrame(), the pure function that turns a feedback pulse, the view size, the
 * reduced-motion flag, an optional argument left empty here and a time into one frame of the
 * handoff glow, and checks HandoffEffectView, which paints it. Pulses start at 10, so each time
 * minus 10 is the time since the start. The numbers tests pin intensity, width, angle, corner
 * radius, fade and placement. The last test paints into a transparent image and reads pixel alpha.
 */
#include "handoff/ui/handoff_effect_view.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include "support/offscreen_app.h"

namespace zephlora {
namespace {

DragPose pose(double fraction, SendEdge edge = SendEdge::right) {
    return {edge, fraction, 0.5};
}

// --- The glow's numbers ---------------------------------------------------------------------

HandoffFeedback::Pulse pulseFor(double fraction, DragRect card,
                                std::optional<DragSize> cardSize = std::nullopt) {
    // A held pulse started at time 10, with the given frame and optionally the card's own size.
    HandoffFeedback::Pulse pulse;
    pulse.pose = pose(fraction);
    pulse.started = 10;
    pulse.cardFrame = card;
    pulse.cardSize = cardSize;
    return pulse;
}

// The view the glow is drawn in, 1440 by 900.
const DragSize kView{1440, 900};

TEST(GlowFrame, CrossingStrength) {
    const DragRect card{100, 100, 400, 300};
    // Half across, at the top of a breath (t = 0.38 s): intensity 1.
    const auto half = glowFrame(pulseFor(0.5, card), kView, false, std::nullopt, 10.38);
    ASSERT_TRUE(half);
    EXPECT_NEAR(half->intensity, 1.0, 1e-9);
    // Fractions 0 and 1 give no frame: the glow shows only while the card is partly across.
    EXPECT_FALSE(glowFrame(pulseFor(0, card), kView, false, std::nullopt, 10.38));
    EXPECT_FALSE(glowFrame(pulseFor(1, card), kView, false, std::nullopt, 10.38));
}

TEST(GlowFrame, GlowWidthFollowsTheShorterSideWithinLimits) {
    struct Case {
        DragRect card;
        double base;
    };
    for (const Case& c :
         {Case{{0, 0, 800, 100}, 24}, Case{{0, 0, 400, 300}, 42}, Case{{0, 0, 200, 200}, 34}}) {
        const auto frame = glowFrame(pulseFor(0.5, c.card), kView, true, std::nullopt, 10);
        ASSERT_TRUE(frame);
        EXPECT_NEAR(frame->width, 0.99 * c.base, 1e-9);  // breathing 0.5: 0.46 x 0.5 + 0.76
    }
}

TEST(GlowFrame, ReducedMotionStandsStill) {
    const DragRect card{100, 100, 400, 300};
    const auto a = glowFrame(pulseFor(0.5, card), kView, true, std::nullopt, 10.1);
    const auto b = glowFrame(pulseFor(0.5, card), kView, true, std::nullopt, 12.7);
    ASSERT_TRUE(a && b);
    // Reduced motion fixes breathing at 0.5 and the angle at 0, so intensity is equal at 10.1 and
    // 12.7.
    EXPECT_EQ(a->breathing, 0.5);
    EXPECT_EQ(a->angle, 0);
    EXPECT_EQ(a->intensity, b->intensity);
    const auto moving = glowFrame(pulseFor(0.5, card), kView, false, std::nullopt, 11);
    // One second after the start at 10, the moving angle is 150.
    EXPECT_NEAR(moving->angle, 150, 1e-9);
}

TEST(GlowFrame, ReleaseFadesOutIn340Milliseconds) {
    auto pulse = pulseFor(0.5, {100, 100, 400, 300});
    pulse.released = 10.38;
    const auto start = glowFrame(pulse, kView, true, std::nullopt, 10.38);
    const auto middle = glowFrame(pulse, kView, true, std::nullopt, 10.38 + 0.17);
    ASSERT_TRUE(start && middle);
    // 170 ms in, the intensity is half its value at release; at 340 ms there is no frame.
    EXPECT_NEAR(middle->intensity, start->intensity / 2, 1e-9);  // smoothstep at one half
    EXPECT_FALSE(glowFrame(pulse, kView, true, std::nullopt, 10.38 + 0.34));
}

TEST(GlowFrame, CardOutsideTheViewDrawsNothing) {
    // x -500 with width 400 ends at -100, wholly left of the view.
    EXPECT_FALSE(glowFrame(pulseFor(0.5, {-500, 100, 400, 300}), kView, true, std::nullopt, 10));
}

TEST(GlowFrame, CornerRadiusScalesWithTheCard) {
    const auto frame = glowFrame(pulseFor(0.5, {0, 0, 856, 600}, DragSize{428, 300}), kView, true,
                                 std::nullopt, 10);
    ASSERT_TRUE(frame);
    // A frame 856 wide over a size of 428 is scale 2, doubling the radius of 17 used when no size
    // is given.
    EXPECT_EQ(frame->cornerRadius, 34);
    EXPECT_EQ(
        glowFrame(pulseFor(0.5, {0, 0, 856, 600}), kView, true, std::nullopt, 10)->cornerRadius,
        17);
}

TEST(GlowFrame, WithoutAFrameTheCardIsPlacedFromItsSize) {
    auto pulse = pulseFor(0.5, {});
    pulse.cardFrame.reset();
    pulse.cardSize = DragSize{400, 300};
    const auto frame = glowFrame(pulse, kView, true, std::nullopt, 10);
    ASSERT_TRUE(frame);
    // x -200 leaves half of the 400 width beyond the left edge, matching fraction 0.5, and y 300 =
    // 900 x 0.5 - 300 / 2.
    EXPECT_EQ(frame->card, (DragRect{-200, 300, 400, 300}));
}

// The drawn glow rims the card and never covers it.
TEST(HandoffEffectView, DrawsAroundTheCardOnly) {
    test_support::offscreenGuiApplication();
    HandoffFeedback feedback;
    HandoffEffectView view(&feedback, std::nullopt);
    view.setViewSize({600, 400});
    view.setReduceMotion(true);
    // The card spans x 200 to 400 and y 100 to 300 in the 600 by 400 view.
    feedback.update(pose(0.5), std::nullopt, DragRect{200, 100, 200, 200}, std::nullopt);
    QImage image(600, 400, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        view.paint(painter, view.now());
    }
    EXPECT_EQ(qAlpha(image.pixel(300, 200)), 0);   // the card's middle
    EXPECT_EQ(qAlpha(image.pixel(205, 110)), 0);   // inside its edge
    // x 190 is 10 px left of the card, inside the ring.
    EXPECT_GT(qAlpha(image.pixel(190, 200)), 60);  // the ring beside it
    EXPECT_EQ(qAlpha(image.pixel(10, 10)), 0);     // far away
    EXPECT_FALSE(view.isAnimating());              // reduced motion: still until a release
    // A release starts the fade, which animates even with reduced motion.
    feedback.release(pose(0.5), std::nullopt);
    EXPECT_TRUE(view.isAnimating());
}

}  // namespace
}  // namespace zephlora
