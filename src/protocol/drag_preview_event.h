#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "protocol/drag_artwork.h"
#include "protocol/drag_pose.h"
#include "protocol/uuid.h"

namespace zephlora {

// What a receiving preview link hands to the screen, one per received message. A preview
// always yields one begin, any number of moves, at most one release and exactly one end.
struct DragPreviewEvent {
    enum class Kind { begin, move, release, end };

    Kind kind = Kind::end;
    Uuid id;
    std::optional<DragArtwork> artwork;             // begin
    std::optional<DragPose> pose;                   // begin (first pose, optional), move, release
    std::optional<std::vector<std::uint8_t>> jpeg;  // move

    static DragPreviewEvent begin(const Uuid& id, DragArtwork artwork,
                                  std::optional<DragPose> firstPose) {
        return {Kind::begin, id, std::move(artwork), firstPose, std::nullopt};
    }
    static DragPreviewEvent move(const Uuid& id, const DragPose& pose,
                                 std::optional<std::vector<std::uint8_t>> jpeg) {
        return {Kind::move, id, std::nullopt, pose, std::move(jpeg)};
    }
    static DragPreviewEvent release(const Uuid& id, const DragPose& pose) {
        return {Kind::release, id, std::nullopt, pose, std::nullopt};
    }
    static DragPreviewEvent end(const Uuid& id) {
        return {Kind::end, id, std::nullopt, std::nullopt, std::nullopt};
    }

    friend bool operator==(const DragPreviewEvent&, const DragPreviewEvent&) = default;
};

}  // namespace zephlora
