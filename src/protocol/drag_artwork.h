#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "protocol/drag_display.h"

namespace zephlora {

// The dragged card's picture and size, and the sender's screen when it could be measured.
struct DragArtwork {
    static constexpr double kMaxSide = 800;
    static constexpr std::size_t kMaxJpegBytes = 131072;

    DragSize size;
    std::vector<std::uint8_t> jpeg;
    std::optional<DragDisplay> display;

    bool isSendable() const;

    friend bool operator==(const DragArtwork&, const DragArtwork&) = default;
};

// A card image that a receiver accepts: 1 to 131072 bytes.
inline bool isAcceptableJpegSize(std::size_t bytes) {
    return bytes >= 1 && bytes <= DragArtwork::kMaxJpegBytes;
}

namespace json {
Ordered toJson(const DragArtwork& artwork);
DragArtwork artworkFromJson(const nlohmann::json& value);
std::vector<std::uint8_t> bytesFromJson(const nlohmann::json& value, const char* key);
}  // namespace json

}  // namespace zephlora
