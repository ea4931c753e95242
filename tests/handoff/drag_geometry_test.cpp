/*
 * Checks the pure geometry behind dragging a card off one screen and onto another. project moves a
 * card by a drag offset and clamps it so it can leave only through the tracked edge, reporting how
 * far across it is and where along that edge it sits. incomingCardRect turns such a pose back into
 * a rectangle on the receiving screen, resized when physicalScale accepts both displays, whose
 * points per inch forScreen derives from a screen's reported size. Each helper is called as a free
 * function of its arguments, so every case stands alone.
 */
#include "handoff/drag_geometry.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace zephlora {
namespace {

// The origin-based 1440 x 900 screen used by most rows, so an anchor of 0.5 means a centre at y
// 450 on a side edge and at x 720 on the top or bottom.
const DragRect kScreen{0, 0, 1440, 900};
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// One row for project: its inputs, then the card and pose it must return; fraction is the share of
// the card past the edge, anchor the card's centre along that edge, measured from the screen's
// origin, over the edge's length.
struct ProjectCase {
    const char* name;
    SendEdge edge;
    DragRect card;
    double dx, dy;
    DragRect screen;
    DragRect expectedCard;
    double fraction, anchor;
};

class ProjectTest : public ::testing::TestWithParam<ProjectCase> {};

// Cards are compared exactly, and the pose keeps the edge it was asked to track even when the card
// has not crossed it.
TEST_P(ProjectTest, ClampsAndMeasures) {
    const auto& c = GetParam();
    // A zero-width card counts as entirely across, fraction 1, and one taller than the screen is
    // pinned to y 0, so its anchor is its centre 600 over 900.
    const DragProjection result = project(c.edge, c.card, c.dx, c.dy, c.screen);
    EXPECT_EQ(result.card, c.expectedCard);
    EXPECT_EQ(result.pose.edge, c.edge);
    EXPECT_DOUBLE_EQ(result.pose.fraction, c.fraction);
    EXPECT_DOUBLE_EQ(result.pose.anchor, c.anchor);
}

// quarterPastLeft moves x from 100 by -207 to -107, so 107 of 428 points are past, 0.25;
// pastBottomNearTheRightEnd pushes x to 1300 but clamps it to 1440 - 400 = 1040, while y 875 puts
// 75 of 100 points past, and the anchor is the centre 1240 over 1440; offsetScreen subtracts the
// screen's origin, so centre y 500 sits 400 into an 800-point edge.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProjectTest,
    ::testing::Values(
        // 107 of 428 points past the left edge.
        ProjectCase{"quarterPastLeft",
                    SendEdge::left,
                    {100, 300, 428, 300},
                    -207,
                    0,
                    kScreen,
                    {-107, 300, 428, 300},
                    0.25,
                    0.5},
        ProjectCase{"entirelyPastLeft",
                    SendEdge::left,
                    {100, 300, 428, 300},
                    -528,
                    0,
                    kScreen,
                    {-428, 300, 428, 300},
                    1,
                    0.5},
        ProjectCase{"furtherPastLeftStaysOne",
                    SendEdge::left,
                    {100, 300, 428, 300},
                    -2000,
                    0,
                    kScreen,
                    {-1900, 300, 428, 300},
                    1,
                    0.5},
        // Tracking the right edge while moving up: no crossing, and it cannot leave by the top.
        ProjectCase{"upWhileTrackingRight",
                    SendEdge::right,
                    {500, 100, 400, 300},
                    0,
                    -400,
                    kScreen,
                    {500, 0, 400, 300},
                    0,
                    150.0 / 900},
        // Cannot leave through the left either while tracking the right edge.
        ProjectCase{"leftWhileTrackingRight",
                    SendEdge::right,
                    {100, 300, 400, 300},
                    -300,
                    0,
                    kScreen,
                    {0, 300, 400, 300},
                    0,
                    0.5},
        ProjectCase{"taller than the screen",
                    SendEdge::left,
                    {100, 50, 200, 1200},
                    0,
                    20,
                    kScreen,
                    {100, 0, 200, 1200},
                    0,
                    600.0 / 900},
        ProjectCase{"centredOnRight",
                    SendEdge::right,
                    {1300, 300, 200, 300},
                    0,
                    0,
                    kScreen,
                    {1300, 300, 200, 300},
                    0.3,
                    0.5},
        ProjectCase{"centredOnLeft",
                    SendEdge::left,
                    {10, 300, 200, 300},
                    0,
                    0,
                    kScreen,
                    {10, 300, 200, 300},
                    0,
                    0.5},
        ProjectCase{"zeroWidthOnLeftEdge",
                    SendEdge::left,
                    {0, 300, 0, 300},
                    0,
                    0,
                    kScreen,
                    {0, 300, 0, 300},
                    1,
                    0.5},
        // Top and bottom measure along x and keep the card within the width.
        ProjectCase{"halfPastTop",
                    SendEdge::top,
                    {620, 20, 200, 100},
                    0,
                    -70,
                    kScreen,
                    {620, -50, 200, 100},
                    0.5,
                    0.5},
        ProjectCase{"pastBottomNearTheRightEnd",
                    SendEdge::bottom,
                    {1200, 800, 400, 100},
                    100,
                    75,
                    kScreen,
                    {1040, 875, 400, 100},
                    0.75,
                    1240.0 / 1440},
        // Screens that do not start at the origin.
        ProjectCase{"offsetScreen",
                    SendEdge::right,
                    {1900, 400, 200, 200},
                    50,
                    0,
                    {1000, 100, 1000, 800},
                    {1950, 400, 200, 200},
                    0.75,
                    0.5}),
    [](const auto& info) {
        // Parameter names may hold only letters, digits and underscores, so spaces in a name such
        // as "taller than the screen" are stripped.
        std::string name = info.param.name;
        std::erase(name, ' ');
        return name;
    });

struct IncomingCase {
    const char* name;
    DragPose pose;
    DragSize image;
    DragSize screen;
    std::optional<DragDisplay> source, target;
    DragRect expected;
};

class IncomingCardRectTest : public ::testing::TestWithParam<IncomingCase> {};

// The card enters through the edge opposite the pose's edge, with fraction of its own width or
// height on screen.
TEST_P(IncomingCardRectTest, PlacesTheCard) {
    const auto& c = GetParam();
    const DragRect rect = incomingCardRect(c.pose, c.image, c.screen, c.source, c.target);
    EXPECT_DOUBLE_EQ(rect.x, c.expected.x);
    EXPECT_DOUBLE_EQ(rect.y, c.expected.y);
    EXPECT_DOUBLE_EQ(rect.width, c.expected.width);
    EXPECT_DOUBLE_EQ(rect.height, c.expected.height);
}

// Same shape, double the size and density: physicalScale gives 220 / 110 = 2, so a 400 x 300 image
// arrives as 800 x 600.
const DragDisplay kSmallDense{{1000, 600}, 110};
const DragDisplay kLarge{{2000, 1200}, 220};

// Unscaled rows place the card's start at anchor times the edge length minus the card length:
// fullyAcrossFromRight gives x = -400 + 1 * 400 = 0 and y = 0.5 * (900 - 300) = 300;
// fromTopEntersBottom gives y = 900 - 0.5 * 300 = 750 and x = 0.5 * (1440 - 400) = 520;
// scaledCentred centres an 800 x 600 card at y (900 - 600) / 2 = 150; scaled rows are not clamped,
// so y may go to -450.
INSTANTIATE_TEST_SUITE_P(
    Cases, IncomingCardRectTest,
    ::testing::Values(
        IncomingCase{"fullyAcrossFromRight",
                     {SendEdge::right, 1, 0.5},
                     {400, 300},
                     {1440, 900},
                     {},
                     {},
                     {0, 300, 400, 300}},
        IncomingCase{"touchingFromRight",
                     {SendEdge::right, 0, 0.5},
                     {400, 300},
                     {1440, 900},
                     {},
                     {},
                     {-400, 300, 400, 300}},
        IncomingCase{"thirtyPercentFromRight",
                     {SendEdge::right, 0.3, 0.5},
                     {400, 300},
                     {1440, 900},
                     {},
                     {},
                     {-280, 300, 400, 300}},
        IncomingCase{"fromLeftEntersRight",
                     {SendEdge::left, 0.25, 0.5},
                     {400, 300},
                     {1440, 900},
                     {},
                     {},
                     {1340, 300, 400, 300}},
        IncomingCase{"fromTopEntersBottom",
                     {SendEdge::top, 0.5, 0.5},
                     {400, 300},
                     {1440, 900},
                     {},
                     {},
                     {520, 750, 400, 300}},
        IncomingCase{"fromBottomEntersTop",
                     {SendEdge::bottom, 0.5, 0.5},
                     {400, 300},
                     {1440, 900},
                     {},
                     {},
                     {520, -150, 400, 300}},
        // Unscaled: anchor 0 puts the near end at the start, anchor 1 the far end at the end.
        IncomingCase{"anchorZero",
                     {SendEdge::right, 1, 0},
                     {400, 300},
                     {1440, 900},
                     {},
                     {},
                     {0, 0, 400, 300}},
        IncomingCase{"anchorOne",
                     {SendEdge::right, 1, 1},
                     {400, 300},
                     {1440, 900},
                     {},
                     {},
                     {0, 600, 400, 300}},
        // A card longer than the edge is pinned to its start.
        IncomingCase{"longerThanTheEdge",
                     {SendEdge::bottom, 1, 0.9},
                     {2000, 100},
                     {1440, 900},
                     {},
                     {},
                     {0, 0, 2000, 100}},
        // One display unknown: no scaling.
        IncomingCase{"onlySourceKnown",
                     {SendEdge::right, 1, 0.5},
                     {400, 300},
                     {1440, 900},
                     kSmallDense,
                     {},
                     {0, 300, 400, 300}},
        // Scaled twice: centred whatever the screens' sizes.
        IncomingCase{"scaledCentred",
                     {SendEdge::right, 1, 0.5},
                     {400, 300},
                     {1440, 900},
                     kSmallDense,
                     kLarge,
                     {0, 150, 800, 600}},
        // 0.25 of the way along a 600-point source edge: 150 points above the middle, doubled.
        IncomingCase{"scaledOffCentreUnclamped",
                     {SendEdge::left, 0.5, 0},
                     {400, 300},
                     {1440, 900},
                     kSmallDense,
                     kLarge,
                     {1040, -450, 800, 600}},
        IncomingCase{"scaledAlongTheTop",
                     {SendEdge::top, 1, 0.75},
                     {100, 100},
                     {1440, 900},
                     kSmallDense,
                     kLarge,
                     {1120, 700, 200, 200}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PhysicalScale, AcceptsOnlyPlausibleScreens) {
    EXPECT_EQ(physicalScale({{1000, 600}, 110}, 220), 2.0);
    EXPECT_EQ(physicalScale({{1000, 600}, 220}, 55), 0.25);
    EXPECT_EQ(physicalScale({{1000, 600}, 50}, 220), std::nullopt);  // ratio 4.4
    EXPECT_EQ(physicalScale({{1000, 600}, 110}, std::nullopt), std::nullopt);
    EXPECT_EQ(physicalScale({{1000, 600}, 110}, 29.9), std::nullopt);
    EXPECT_EQ(physicalScale({{1000, 600}, 361}, 300), std::nullopt);
    EXPECT_EQ(physicalScale({{1000, 600}, kNaN}, 110), std::nullopt);
    EXPECT_EQ(physicalScale({{1000, 600}, 110}, kNaN), std::nullopt);
    EXPECT_EQ(physicalScale({{0.5, 600}, 110}, 110), std::nullopt);
    EXPECT_EQ(physicalScale({{16385, 600}, 110}, 110), std::nullopt);
    EXPECT_EQ(physicalScale({{16384, 1}, 110}, 110), 1.0);
}

// One row for forScreen: the measured screen and the points per inch it should yield, or none when
// the size is refused.
struct ScreenCase {
    const char* name;
    ScreenMeasure screen;
    std::optional<double> pointsPerInch;
};

class ForScreenTest : public ::testing::TestWithParam<ScreenCase> {};

// Expected values follow the diagonal: 344 x 194 mm is 394.9 mm, 15.55 inches, and 1920 x 1080 is
// 2202.9 points, giving 141.68; the 960 x 540 frame at scale 2 gives half, so the density is of
// points, not pixels.
TEST_P(ForScreenTest, MeasuresOnlyRealSizes) {
    const auto& c = GetParam();
    const auto display = forScreen(c.screen);
    // 339 x 212 mm gives 95.89 when the last field is true and nothing when it is false, while 300
    // x 190 mm is accepted with it false.
    ASSERT_EQ(display.has_value(), c.pointsPerInch.has_value());
    if (display) {
        EXPECT_NEAR(display->pointsPerInch, *c.pointsPerInch, 0.01);
        EXPECT_EQ(display->size, c.screen.frame);
    }
}

// A 15.6" panel of 344 x 194 mm.
INSTANTIATE_TEST_SUITE_P(
    Cases, ForScreenTest,
    ::testing::Values(
        ScreenCase{"noPhysicalSize", {{1920, 1080}, 1, 0, 0, true}, std::nullopt},
        ScreenCase{"negativeSize", {{1920, 1080}, 1, -344, 194, true}, std::nullopt},
        ScreenCase{"edidPanel", {{1920, 1080}, 1, 344, 194, true}, 141.68},
        // The same panel at 2x: points, not pixels, per inch.
        ScreenCase{"edidPanelHiDpi", {{960, 540}, 2, 344, 194, true}, 70.84},
        // 72.1 points per inch is a stock answer, not a measurement.
        ScreenCase{"seventyTwo", {{1000, 0}, 1, 1000 * 25.4 / 72.1, 0.0001, true}, std::nullopt},
        // Xvfb's 1280 x 800 at its default 96 dpi: 339 x 212 mm, invented.
        ScreenCase{"serverDefaultWithoutEdid", {{1280, 800}, 1, 339, 212, false}, std::nullopt},
        ScreenCase{"serverDefaultSizeFromEdid", {{1280, 800}, 1, 339, 212, true}, 95.89},
        ScreenCase{"configuredSizeWithoutEdid", {{1280, 800}, 1, 300, 190, false}, 107.97}),
    [](const auto& info) { return std::string(info.param.name); });

// Both fraction and anchor must lie in [0, 1], ends included, and NaN in either fails.
TEST(DragPose, RangeIsInclusiveAndRefusesNaN) {
    EXPECT_TRUE((DragPose{SendEdge::left, 0, 0}.isInRange()));
    EXPECT_TRUE((DragPose{SendEdge::left, 1, 1}.isInRange()));
    EXPECT_FALSE((DragPose{SendEdge::left, 1.2, 0.5}.isInRange()));
    EXPECT_FALSE((DragPose{SendEdge::left, -0.01, 0.5}.isInRange()));
    EXPECT_FALSE((DragPose{SendEdge::left, 0.5, 1.01}.isInRange()));
    EXPECT_FALSE((DragPose{SendEdge::left, kNaN, 0.5}.isInRange()));
    EXPECT_FALSE((DragPose{SendEdge::left, 0.5, kNaN}.isInRange()));
}

// Matches the incomingCardRect rows, where a pose on the right arrives at the left.
TEST(DragPose, OppositeEdges) {
    EXPECT_EQ(opposite(SendEdge::left), SendEdge::right);
    EXPECT_EQ(opposite(SendEdge::right), SendEdge::left);
    EXPECT_EQ(opposite(SendEdge::top), SendEdge::bottom);
    EXPECT_EQ(opposite(SendEdge::bottom), SendEdge::top);
}

}  // namespace
}  // namespace zephlora
