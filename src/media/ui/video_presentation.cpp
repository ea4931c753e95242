/*
 * Derives a video's upright display size from its stored frame size and orientation, and renders
 * frames upright and bounded in size. Both factories, the one for container metadata and the one
 * for an already upright frame, go through make. make keeps only the linear part of the transform
 * and rejects degenerate sizes. render then applies that transform and scales down.
 */
#include "media/ui/video_presentation.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace zephlora {

std::optional<VideoPresentation> VideoPresentation::make(QSizeF natural,
                                                         const QTransform& orientation) {
    // Written as !(x > 0) so that NaN sizes are refused along with zero and negative ones.
    if (!(natural.width() > 0) || !(natural.height() > 0))
        return std::nullopt;
    // Only the linear part counts: a translation would move the picture off its own origin.
    const QTransform linear(orientation.m11(), orientation.m12(), orientation.m21(),
                            orientation.m22(), 0, 0);
    // The bounding box of the mapped frame is the displayed size: a 1920x1080 frame with rotate-90
    // maps to 1080x1920.
    const QRectF bounds = linear.mapRect(QRectF(QPointF(0, 0), natural));
    const double width = bounds.width();
    const double height = bounds.height();
    if (!std::isfinite(width) || !std::isfinite(height) || width <= 0 || height <= 0)
        return std::nullopt;
    return VideoPresentation{QSizeF(width, height), linear};
}

QTransform VideoPresentation::orientationTransform(QStringView tag) {
    // Anything but the eight exact tags, the empty tag included, fails to match and yields the
    // identity.
    static const QRegularExpression pattern(QStringLiteral("^(flip-)?rotate-(0|90|180|270)$"));
    const auto match = pattern.match(tag.toString());
    if (!match.hasMatch())
        return {};
    QTransform transform;
    transform.rotate(match.capturedView(2).toInt());
    // "flip-rotate-N": mirrored left to right, then rotated.
    if (match.hasCaptured(1))
        transform.scale(-1, 1);
    return transform;
}

std::optional<VideoPresentation> VideoPresentation::fromMetadata(QSize resolution,
                                                                 QStringView orientation) {
    return make(QSizeF(resolution), orientationTransform(orientation));
}

std::optional<VideoPresentation> VideoPresentation::fromUprightFrame(const QImage& frame) {
    return make(QSizeF(frame.size()), QTransform());
}

QImage VideoPresentation::render(const QImage& frame, int maxSide) const {
    if (frame.isNull() || maxSide <= 0)
        return {};
    const QImage upright =
        transform.isIdentity() ? frame : frame.transformed(transform, Qt::SmoothTransformation);
    const int longest = std::max(upright.width(), upright.height());
    if (longest <= 0)
        return {};
    if (longest <= maxSide)
        return upright;
    // KeepAspectRatio inside a maxSide square brings the longer side to maxSide: 1920x1080 with
    // maxSide 800 becomes 800x450.
    return upright.scaled(maxSide, maxSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

}  // namespace zephlora
