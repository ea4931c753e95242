/*
 * Converts a PreviewStart to and from JSON, writing the id in upper case and omitting firstPose
 * when it is absent.
 */
#include "protocol/preview_start.h"

namespace zephlora::json {

std::string encode(const Transfer::PreviewStart& start) {
    Ordered out;
    out["preview"] = start.preview;
    out["id"] = start.id.upper();
    out["artwork"] = toJson(start.artwork);
    if (start.firstPose)
        out["firstPose"] = toJson(*start.firstPose);
    return out.dump();
}

Transfer::PreviewStart decodePreviewStart(std::string_view text) {
    const nlohmann::json object = parseObject(text);
    Transfer::PreviewStart start;
    // preview is decoded as given; a false value still yields a start, which asPreviewStart then
    // rejects.
    start.preview = boolValue(requiredMember(object, "preview"), "preview");
    const auto id = Uuid::parse(stringValue(requiredMember(object, "id"), "id"));
    if (!id)
        throw JsonDecodeError(
            "The data couldn\u2019t be read because \u201cid\u201d is not a UUID.");
    start.id = *id;
    start.artwork = artworkFromJson(requiredMember(object, "artwork"));
    // An absent firstPose stays nullopt, matching encode, so a start without a pose round-trips.
    if (const auto* pose = optionalMember(object, "firstPose"))
        start.firstPose = poseFromJson(*pose);
    return start;
}

}  // namespace zephlora::json
