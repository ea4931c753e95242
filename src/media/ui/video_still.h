#pragma once

#include <QImage>

#include <filesystem>
#include <functional>
#include <optional>

#include "media/ui/video_presentation.h"

namespace zephlora {

// What a sender learns of a movie before it becomes the item: its first picture (at most
// kPosterMaxPixels on a side) and how its frames are shown. Made off the main thread.
struct VideoStill {
    static constexpr int kPosterMaxPixels = 800;

    QImage poster;
    std::optional<VideoPresentation> presentation;
};

// Reads the still of the movie at a path; may throw when the movie cannot be decoded.
using VideoProbe = std::function<VideoStill(const std::filesystem::path&)>;

}  // namespace zephlora
