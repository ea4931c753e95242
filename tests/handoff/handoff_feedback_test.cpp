/*
 * Checks HandoffFeedback, which turns drag poses into a pulse with an edge, a start time, an
 * optional release time and the card frame. A clock lambda that reads the fixture's now field
 * replaces real time, so start and release stamps are exact. update() holds or restarts the pulse,
 * and release() stamps it and lets it fade. A later update() or a non-crossing pose cancels that
 * fade.
 */
#include "handoff/handoff_feedback.h"

#include <gtest/gtest.h>

#include "support/event_loop.h"
#include "support/offscreen_app.h"

namespace zephlora {
namespace {

using test_support::waitUntil;

// Fractions of 0 and below count as no crossing.
DragPose pose(double fraction, SendEdge edge = SendEdge::right) {
    return {edge, fraction, 0.5};
}

class HandoffFeedbackTest : public ::testing::Test {
protected:
    void SetUp() override {
        test_support::offscreenGuiApplication();
        // Stamps come from now, starting at 100, rather than the wall clock.
        feedback.setClock([this] { return now; });
    }
    HandoffFeedback feedback;
    double now = 100;
};

TEST_F(HandoffFeedbackTest, SameEdgeKeepsItsStartAndAnotherEdgeRestarts) {
    // The start stays 100 although the second update comes at 101; switching to the top edge
    // restarts the pulse at 101.
    feedback.update(pose(0.3), std::nullopt, DragRect{0, 0, 10, 10}, std::nullopt);
    now = 101;
    feedback.update(pose(0.4), std::nullopt, DragRect{0, 0, 10, 10}, std::nullopt);
    EXPECT_EQ(feedback.pulse()->started, 100);
    EXPECT_EQ(feedback.pulse()->edge, SendEdge::right);
    feedback.update(pose(0.4, SendEdge::top), std::nullopt, DragRect{}, std::nullopt);
    EXPECT_EQ(feedback.pulse()->started, 101);
}

TEST_F(HandoffFeedbackTest, ReceiverPulsesRunAlongTheOppositeEdge) {
    // A size in the second argument puts the pulse on the opposite edge: right becomes left.
    feedback.update(pose(0.3), DragSize{428, 300}, DragRect{}, std::nullopt);
    EXPECT_EQ(feedback.pulse()->edge, SendEdge::left);
}

TEST_F(HandoffFeedbackTest, UnchangedUpdateNotifiesNothing) {
    int changes = 0;
    QObject::connect(&feedback, &HandoffFeedback::pulseChanged, [&] { ++changes; });
    // The second, identical update emits no pulseChanged; changing only the frame's last field
    // emits again.
    feedback.update(pose(0.3), std::nullopt, DragRect{1, 2, 3, 4}, std::nullopt);
    feedback.update(pose(0.3), std::nullopt, DragRect{1, 2, 3, 4}, std::nullopt);
    EXPECT_EQ(changes, 1);
    feedback.update(pose(0.3), std::nullopt, DragRect{1, 2, 3, 5}, std::nullopt);
    EXPECT_EQ(changes, 2);
}

TEST_F(HandoffFeedbackTest, NoCrossingRemovesThePulseAndAPendingRemoval) {
    // Fraction 0 and -0.1 both clear the pulse and the pending release alike.
    for (double fraction : {0.0, -0.1}) {
        feedback.update(pose(0.5), std::nullopt, DragRect{}, std::nullopt);
        feedback.release(pose(0.5), std::nullopt);
        ASSERT_TRUE(feedback.isReleasePending());
        feedback.update(pose(fraction), std::nullopt, DragRect{}, std::nullopt);
        EXPECT_FALSE(feedback.pulse());
        EXPECT_FALSE(feedback.isReleasePending());
    }
}

TEST_F(HandoffFeedbackTest, ReleaseKeepsTheFrameAndFadesAway) {
    feedback.update(pose(0.5), std::nullopt, DragRect{5, 5, 50, 50}, std::nullopt);
    now = 102;
    // Release stamps 102 but keeps the start of 100 and the last frame; the pulse is then removed
    // within 2 s.
    feedback.release(pose(0.6), std::nullopt);
    EXPECT_EQ(feedback.pulse()->released, 102);
    EXPECT_EQ(feedback.pulse()->started, 100);
    EXPECT_EQ(feedback.pulse()->cardFrame, (DragRect{5, 5, 50, 50}));
    EXPECT_TRUE(waitUntil([&] { return !feedback.pulse(); }, 2000));
}

TEST_F(HandoffFeedbackTest, UpdateAfterReleaseHoldsAgainWithANewStart) {
    feedback.update(pose(0.5), std::nullopt, DragRect{}, std::nullopt);
    now = 103;
    feedback.release(pose(0.5), std::nullopt);
    // Updating after a release cancels the fade: the pulse is held again, unreleased, started at
    // 103, and still there after 500 ms.
    feedback.update(pose(0.5), std::nullopt, DragRect{}, std::nullopt);
    EXPECT_FALSE(feedback.isReleasePending());
    EXPECT_FALSE(feedback.pulse()->released);
    EXPECT_EQ(feedback.pulse()->started, 103);
    test_support::spin(500);
    EXPECT_TRUE(feedback.pulse());
}

}  // namespace
}  // namespace zephlora
