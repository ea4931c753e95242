#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/drag_pose.h"

namespace zephlora {

// One live update of a dragged card. A frame with every field absent ({}) ends a preview.
struct DragPreviewFrame {
    std::optional<DragPose> pose;
    std::optional<std::vector<std::uint8_t>> jpeg;  // a new picture replacing the one shown
    std::optional<bool> released;                   // true only when the card was let go

    bool isReleased() const { return released.value_or(false); }

    friend bool operator==(const DragPreviewFrame&, const DragPreviewFrame&) = default;
};

namespace json {
std::string encode(const DragPreviewFrame& frame);
DragPreviewFrame decodePreviewFrame(std::string_view text);
}  // namespace json

}  // namespace zephlora
