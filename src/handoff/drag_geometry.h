#pragma once

#include <optional>

#include "handoff/drag_display.h"
#include "handoff/drag_pose.h"
#include "handoff/drag_rect.h"

namespace zephlora {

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
