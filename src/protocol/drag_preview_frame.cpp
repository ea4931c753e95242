/*
 * Serializes a preview frame as compact JSON text, writing each field only when it is set, and
 * reads it back. A member that is absent stays empty, so a frame with every field empty encodes as
 * {}.
 */
#include "protocol/drag_preview_frame.h"

#include "platform/crypto.h"
#include "protocol/drag_artwork.h"

namespace zephlora::json {

std::string encode(const DragPreviewFrame& frame) {
    Ordered out = Ordered::object();
    if (frame.pose)
        out["pose"] = toJson(*frame.pose);
    if (frame.jpeg)
        out["jpeg"] = crypto::base64Encode(*frame.jpeg);
    // An explicit false is written too, because only an absent optional is skipped; decoding keeps
    // the difference between false and absent.
    if (frame.released)
        out["released"] = *frame.released;
    return out.dump();
}

DragPreviewFrame decodePreviewFrame(std::string_view text) {
    const nlohmann::json object = parseObject(text);
    DragPreviewFrame frame;
    if (const auto* pose = optionalMember(object, "pose"))
        frame.pose = poseFromJson(*pose);
    if (const auto* jpeg = optionalMember(object, "jpeg"))
        frame.jpeg = bytesFromJson(*jpeg, "jpeg");
    if (const auto* released = optionalMember(object, "released"))
        frame.released = boolValue(*released, "released");
    return frame;
}

}  // namespace zephlora::json
