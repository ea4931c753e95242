/*
 * Range-checks drag poses, maps a send edge to the edge facing it, and converts poses to and from
 * JSON objects that carry the edge as text.
 */
#include "protocol/drag_pose.h"

namespace zephlora {

bool DragPose::isInRange() const {
    // Bounds are inclusive, so 0 and 1 pass. Any comparison with NaN is false, so a NaN share
    // fails.
    return fraction >= 0 && fraction <= 1 && anchor >= 0 && anchor <= 1;
}

SendEdge opposite(SendEdge edge) {
    switch (edge) {
        case SendEdge::left:
            return SendEdge::right;
        case SendEdge::right:
            return SendEdge::left;
        case SendEdge::top:
            return SendEdge::bottom;
        case SendEdge::bottom:
            return SendEdge::top;
    }
    // Reached only for a value outside the four named enumerators, which then falls back to left.
    return SendEdge::left;
}

namespace json {

Ordered toJson(const DragPose& pose) {
    Ordered out;
    out["edge"] = toString(pose.edge);
    out["fraction"] = pose.fraction;
    out["anchor"] = pose.anchor;
    return out;
}

DragPose poseFromJson(const nlohmann::json& value) {
    requireObject(value, "pose");
    DragPose pose;
    const auto edge = sendEdgeFromString(stringValue(requiredMember(value, "edge"), "edge"));
    // An unknown edge string fails before fraction and anchor are read. This function does not
    // apply isInRange, so out-of-range shares decode.
    if (!edge) {
        throw JsonDecodeError(
            "The data couldn\u2019t be read because \u201cedge\u201d is not a known edge.");
    }
    pose.edge = *edge;
    pose.fraction = doubleValue(requiredMember(value, "fraction"), "fraction");
    pose.anchor = doubleValue(requiredMember(value, "anchor"), "anchor");
    return pose;
}

}  // namespace json

}  // namespace zephlora
