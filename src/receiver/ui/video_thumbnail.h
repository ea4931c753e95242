#pragma once

#include <QImage>
#include <QSize>
#include <QString>

#include <atomic>

#include "media/ui/video_still.h"

namespace zephlora {

// A still picture of a video file for its Shelf row, decoded with GStreamer on the calling thread
// (a worker's, never the main thread's).
class VideoThumbnail {
public:
    // Where the picture is taken: this far in, or a third of the way for shorter videos, so that
    // a fade from black does not leave a black thumbnail.
    static constexpr int kOffsetMs = 1000;
    // The longest a decode may take before it gives up.
    static constexpr int kTimeoutMs = 5000;

    // The frame, upright by the video's orientation tag, with square pixels, scaled down (never
    // up) so that its longer side is at most `maxPixels`. Null when the file is no playable video,
    // when it takes too long, or once `cancelled` is set.
    static QImage frame(const QString& path, int maxPixels, const std::atomic_bool& cancelled);

    // A picture of the video and the upright size of its frames (before scaling).
    struct Still {
        QImage image;
        QSize size;
    };
    // As frame(), taken `offsetMs` in (or a third of the way for shorter videos); 0 is the very
    // first frame.
    static Still still(const QString& path, int offsetMs, int maxPixels,
                       const std::atomic_bool& cancelled);

    // What a send controller learns of a movie before sending it: the very first frame as its
    // poster, and its upright size.
    static VideoProbe forSending();
};

}  // namespace zephlora
