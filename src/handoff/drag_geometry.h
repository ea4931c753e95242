#pragma once

#include <optional>

#include "protocol/drag_display.h"
#include "protocol/drag_pose.h"
#include "protocol/drag_rect.h"

namespace zephlora {

// What the platform tells about one screen, in the form forScreen needs.
struct ScreenMeasure {
    DragSize frame;               // the screen's frame in points
    double devicePixelRatio = 1;  // pixels per point
    double widthMM = 0;           // physical size; 0 when unknown
    double heightMM = 0;
    bool hasEdid = false;  // the size came from the monitor itself
};

// The screen as a display of known density; absent when its physical size is unknown or merely
// a server default.
std::optional<DragDisplay> forScreen(const ScreenMeasure& screen);

// The factor that keeps a length in `source` points at its physical size on a screen of
// `targetPointsPerInch`; absent when either side is implausible.
std::optional<double> physicalScale(const DragDisplay& source,
                                    std::optional<double> targetPointsPerInch);

// The sender's card as drawn on its own screen and the pose it gives against one edge.
struct DragProjection {
    DragRect card;
    DragPose pose;
    friend bool operator==(const DragProjection&, const DragProjection&) = default;
};

// The card dragged from `card` by (dx, dy), kept on the screen except through `edge`, and how
// far it has crossed that edge.
DragProjection project(SendEdge edge, const DragRect& card, double dx, double dy,
                       const DragRect& screen);

// Where the incoming card of an image of `imageSize` points lies on a receiving screen of
// `screenSize`: entering from the edge opposite the sender's, at the sender's physical size
// when both displays are known.
DragRect incomingCardRect(const DragPose& pose, const DragSize& imageSize,
                          const DragSize& screenSize, const std::optional<DragDisplay>& source,
                          const std::optional<DragDisplay>& target);

}  // namespace zephlora
