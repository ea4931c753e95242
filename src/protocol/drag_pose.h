#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "protocol/messages.h"

namespace zephlora {

// Where a dragged card crosses the sender's screen edge.
struct DragPose {
    SendEdge edge = SendEdge::right;
    // Share of the card's depth beyond the edge: 0 touching, 1 entirely across.
    double fraction = 0;
    // The card's centre along the edge as a share of its length, from its top or left end.
    double anchor = 0;

    // What a receiver accepts: both shares within 0...1 (not-a-number fails).
    bool isInRange() const;

    friend bool operator==(const DragPose&, const DragPose&) = default;
};

SendEdge opposite(SendEdge edge);

namespace json {
Ordered toJson(const DragPose& pose);
DragPose poseFromJson(const nlohmann::json& value);
}  // namespace json

}  // namespace zephlora
