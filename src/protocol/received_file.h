#pragma once

#include <filesystem>
#include <optional>

#include "protocol/messages.h"

namespace zephlora {

// What a successful incoming transfer delivers.
struct ReceivedFile {
    std::filesystem::path url;  // where the item now is
    SendEdge edge = SendEdge::right;
    bool isFolder = false;
    std::optional<PlaybackPosition> playback;
};

}  // namespace zephlora
