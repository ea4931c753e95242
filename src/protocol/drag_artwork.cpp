/*
 * Checks whether a card picture fits a receiver's limits, and converts artwork to and from JSON.
 * The JPEG travels as Base64 text, and the display member is written and read only when present.
 */
#include "protocol/drag_artwork.h"

#include <string>

#include "platform/crypto.h"

namespace zephlora {

bool DragArtwork::isSendable() const {
    // Each side must lie within 1...800 points, bounds included. A NaN side fails both comparisons
    // and is rejected.
    const auto side = [](double length) { return length >= 1 && length <= kMaxSide; };
    return side(size.width) && side(size.height) && isAcceptableJpegSize(jpeg.size());
}

namespace json {

std::vector<std::uint8_t> bytesFromJson(const nlohmann::json& value, const char* key) {
    auto bytes = crypto::base64Decode(stringValue(value, key));
    // An empty result from base64Decode means the text was not Base64; it becomes a
    // JsonDecodeError naming the key.
    if (!bytes) {
        throw JsonDecodeError(std::string("The data couldn\u2019t be read because \u201c") + key +
                              "\u201d is not Base64.");
    }
    return std::move(*bytes);
}

Ordered toJson(const DragArtwork& artwork) {
    Ordered out;
    out["size"] = toJson(artwork.size);
    out["jpeg"] = crypto::base64Encode(artwork.jpeg);
    if (artwork.display)
        out["display"] = toJson(*artwork.display);
    return out;
}

DragArtwork artworkFromJson(const nlohmann::json& value) {
    // Decoding checks only shape and types. It does not call isSendable, so sizes and JPEG length
    // are not range-checked here.
    requireObject(value, "artwork");
    DragArtwork artwork;
    artwork.size = sizeFromJson(requiredMember(value, "size"), "size");
    artwork.jpeg = bytesFromJson(requiredMember(value, "jpeg"), "jpeg");
    if (const auto* display = optionalMember(value, "display"))
        artwork.display = displayFromJson(*display);
    return artwork;
}

}  // namespace json

}  // namespace zephlora
