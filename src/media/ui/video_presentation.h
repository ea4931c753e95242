#pragma once

#include <QImage>
#include <QSize>
#include <QSizeF>
#include <QStringView>
#include <QTransform>

#include <optional>

namespace zephlora {

// A video's displayed size and the rotation that turns its decoded frames upright, read once
// before the video is sent, so that frames of it can be drawn on the card the right way up and
// no larger than the card needs.
struct VideoPresentation {
    // The displayed size, after the orientation is applied.
    QSizeF size;
    // Turns a decoded frame upright in image space (y downwards); never translates.
    QTransform transform;

    // From the stored frame size and the rotation (and mirroring) that the container asks for.
    // Absent when the result has no positive, finite width and height.
    static std::optional<VideoPresentation> make(QSizeF natural, const QTransform& orientation);

    // From the metadata Qt Multimedia reports: the stored resolution and the orientation tag
    // ("rotate-90", "flip-rotate-270", ... as GStreamer names it; empty for none).
    static std::optional<VideoPresentation> fromMetadata(QSize resolution, QStringView orientation);

    // From a first frame that the decoder already turned upright: its own size, no rotation.
    static std::optional<VideoPresentation> fromUprightFrame(const QImage& frame);

    // The orientation tag as a transform; identity for an empty or unknown tag.
    static QTransform orientationTransform(QStringView tag);

    // `frame` turned upright and scaled down (never up) so that its longer side is at most
    // `maxSide` pixels. Null when the frame is empty or maxSide is not positive.
    QImage render(const QImage& frame, int maxSide) const;

    friend bool operator==(const VideoPresentation&, const VideoPresentation&) = default;
};

}  // namespace zephlora
