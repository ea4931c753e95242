/*
 * Drives the pointer gesture that feeds the geometry. A drag starts only after four points of
 * movement and a begin callback that agrees; chooseProjection picks the screen edge to track,
 * holding one the card has crossed while it stays across. DragGesture strings press, moves and
 * release together, returning a projection from each move once started and, on release, the pose
 * plus the edge if the card is over one. Every test presses the same card at its centre, so
 * offsets from kPress are the card's offsets.
 */
#include "handoff/drag_gesture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace zephlora {
namespace {

// A 1440 x 900 screen with the 428 x 298 card in its middle-ish, pressed at its centre.
const DragSize kScreenSize{1440, 900};
const DragRect kScreen{0, 0, 1440, 900};
// The card spans x 506 to 934 and y 301 to 599; a dx of 613 puts its right edge at 1547, 107 of
// 428 points past 1440, fraction 0.25.
const DragRect kCard{506, 301, 428, 298};
const DragPoint kPress{720, 450};

DragPoint at(double dx, double dy) {
    return {kPress.x + dx, kPress.y + dy};
}

struct StartCase {
    double dx, dy;
    bool starts;
};

// The threshold is on straight-line distance and inclusive: (2.8, 2.8) is 3.96 and stays, (2.83,
// 2.83) is 4.002 and starts.
TEST(DragStart, NeedsFourPointsOfMovementInAnyDirection) {
    const std::vector<StartCase> cases = {
        {0, 0, false}, {3, 0, false},     {0, -3, false},   {2.8, 2.8, false},
        {4, 0, true},  {0, 4, true},      {-4, 0, true},    {2.83, -2.83, true},
        {3, 3, true},  {-3.99, 0, false}, {100, 100, true},
    };
    for (const StartCase& c : cases)
        EXPECT_EQ(reachesDragStart(c.dx, c.dy), c.starts) << c.dx << ", " << c.dy;
}

struct ChoiceCase {
    const char* what;
    std::optional<SendEdge> active;
    double dx, dy;
    SendEdge edge;
    double fraction;
};

// Without a held edge the larger of |dx| and |dy| picks the axis, ties going sideways, and no
// movement defaults to right; dy -400 moves the top to -99, 99 of 298 points past.
TEST(ChooseProjection, CrossedEdgeKeepsPrecedenceOverDirection) {
    const std::vector<ChoiceCase> cases = {
        {"still: right by default", std::nullopt, 0, 0, SendEdge::right, 0},
        {"a tie goes sideways", std::nullopt, 30, 30, SendEdge::right, 0},
        {"leftwards inside", std::nullopt, -100, 10, SendEdge::left, 0},
        {"halfway past the left", std::nullopt, -720, 0, SendEdge::left, 214.0 / 428},
        {"upwards", std::nullopt, 5, -400, SendEdge::top, 99.0 / 298},
        {"downwards", std::nullopt, -5, 400, SendEdge::bottom, 99.0 / 298},
        // Across the right edge by 107 points, then mostly down: still the right edge.
        {"right kept on a vertical move", SendEdge::right, 613, 500, SendEdge::right, 0.25},
        // Back inside on the right: the vertical movement decides again.
        {"right let go once inside", SendEdge::right, 300, 700, SendEdge::bottom, 1},
        {"an edge not crossed is no hold", SendEdge::top, 613, 0, SendEdge::right, 0.25},
    };
    for (const ChoiceCase& c : cases) {
        const DragProjection p = chooseProjection(c.active, kCard, c.dx, c.dy, kScreen);
        EXPECT_EQ(p.pose.edge, c.edge) << c.what;
        EXPECT_DOUBLE_EQ(p.pose.fraction, c.fraction) << c.what;
        // Whatever the edge, the card leaves the screen only through it.
        if (c.edge == SendEdge::left || c.edge == SendEdge::right) {
            EXPECT_GE(p.card.minY(), kScreen.minY()) << c.what;
            EXPECT_LE(p.card.maxY(), kScreen.maxY()) << c.what;
        }
    }
}

// Three points is under the threshold, so begin is never called and release gives nothing.
TEST(DragGesture, ClickWithoutMovementNeverAsksToBeginAndReleasesNothing) {
    DragGesture gesture;
    int asked = 0;
    gesture.press(kCard, kPress, kScreenSize);
    EXPECT_FALSE(gesture.move(at(3, 0), [&] {
        ++asked;
        return true;
    }));
    EXPECT_EQ(asked, 0);
    EXPECT_FALSE(gesture.release(at(3, 0)));
    EXPECT_FALSE(gesture.isTracking());
}

// Once begin agrees at 12 points the card moves by the full offset, 506 + 12 = 518, not by the
// distance since the threshold.
TEST(DragGesture, RefusedBeginIsAskedAgainOnTheNextMovement) {
    DragGesture gesture;
    bool allow = false;
    int asked = 0;
    const auto begin = [&] {
        ++asked;
        return allow;
    };
    gesture.press(kCard, kPress, kScreenSize);
    EXPECT_FALSE(gesture.move(at(10, 0), begin));
    EXPECT_FALSE(gesture.hasStarted());
    allow = true;
    const std::optional<DragProjection> shown = gesture.move(at(12, 0), begin);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->card, (DragRect{518, 301, 428, 298}));
    EXPECT_EQ(asked, 2);
    // Once started, begin is not asked again.
    gesture.move(at(20, 0), begin);
    EXPECT_EQ(asked, 2);
    // A drag that was refused throughout releases nothing.
    gesture.reset();
    allow = false;
    gesture.press(kCard, kPress, kScreenSize);
    gesture.move(at(900, 0), begin);
    EXPECT_FALSE(gesture.release(at(900, 0)));
}

TEST(DragGesture, MovementWithoutPressIsIgnored) {
    DragGesture gesture;
    EXPECT_FALSE(gesture.move(at(100, 0), [] { return true; }));
    EXPECT_FALSE(gesture.release(at(100, 0)));
}

struct ReleaseCase {
    const char* what;
    std::vector<DragPoint> moves;
    DragPoint releaseAt;
    std::optional<SendEdge> edge;
    double fraction;
};

// Any started drag yields a release, carrying an edge only if the card is across one, and
// releasing ends tracking and clears the held edge. Over the bottom: y 301 + 449 = 750 puts the
// bottom at 1048, 148 past 900.
TEST(DragGesture, ReleaseSendsOnlyOverAnEdge) {
    const std::vector<ReleaseCase> cases = {
        {"fully inside", {at(50, 0), at(200, 40)}, at(200, 40), std::nullopt, 0},
        {"over the bottom", {at(0, 10), at(0, 400)}, at(20, 449), SendEdge::bottom, 148.0 / 298},
        {"over the right", {at(10, 0), at(720, 0)}, at(720, 0), SendEdge::right, 214.0 / 428},
        // The card crossed the right edge, then went mostly down while still across.
        {"right held",
         {at(10, 0), at(613, 0), at(620, 300)},
         at(620, 300),
         SendEdge::right,
         114.0 / 428},
        // The card went out at the left and came back: released inside, nothing to send.
        {"back inside", {at(-10, 0), at(-700, 0), at(-100, 0)}, at(-100, 0), std::nullopt, 0},
        // Far past the top: the card is entirely across, and further movement keeps it at 1.
        {"far past the top", {at(0, -10), at(0, -2000)}, at(0, -2000), SendEdge::top, 1},
    };
    for (const ReleaseCase& c : cases) {
        DragGesture gesture;
        gesture.press(kCard, kPress, kScreenSize);
        for (const DragPoint& p : c.moves)
            gesture.move(p, [] { return true; });
        const std::optional<DragGesture::Release> release = gesture.release(c.releaseAt);
        ASSERT_TRUE(release) << c.what;
        EXPECT_EQ(release->edge, c.edge) << c.what;
        EXPECT_NEAR(release->pose.fraction, c.fraction, 1e-12) << c.what;
        EXPECT_FALSE(gesture.isTracking()) << c.what;
        EXPECT_FALSE(gesture.activeEdge()) << c.what;
    }
}

// The held edge appears when the card crosses the right edge and clears once it is back inside.
TEST(DragGesture, ActiveEdgeFollowsTheCrossing) {
    DragGesture gesture;
    gesture.press(kCard, kPress, kScreenSize);
    gesture.move(at(10, 0), [] { return true; });
    EXPECT_FALSE(gesture.activeEdge());
    gesture.move(at(613, 0), [] { return true; });
    EXPECT_EQ(gesture.activeEdge(), SendEdge::right);
    gesture.move(at(0, 0), [] { return true; });
    EXPECT_FALSE(gesture.activeEdge());
}

}  // namespace
}  // namespace zephlora
