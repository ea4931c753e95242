#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "protocol/drag_artwork.h"
#include "protocol/drag_pose.h"
#include "protocol/uuid.h"

namespace zephlora::Transfer {

// The first message of a live preview. A header never decodes as one: it lacks "preview", "id"
// and "artwork".
struct PreviewStart {
    bool preview = true;
    Uuid id;
    DragArtwork artwork;
    std::optional<DragPose> firstPose;

    friend bool operator==(const PreviewStart&, const PreviewStart&) = default;
};

}  // namespace zephlora::Transfer

namespace zephlora::json {
std::string encode(const Transfer::PreviewStart& start);
Transfer::PreviewStart decodePreviewStart(std::string_view text);
}  // namespace zephlora::json
