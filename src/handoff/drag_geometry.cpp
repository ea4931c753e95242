/*
 * Geometry of a card dragged across a screen edge toward another device. project moves the
 * sender's card, keeps it on screen except through the tracked edge, and reduces it to a pose: the
 * share of its depth that has crossed, and where its centre lies along the edge. incomingCardRect
 * turns that pose into a rectangle entering the receiving screen from the opposite side, at the
 * sender's physical size when physicalScale accepts both densities.
 */
#include "handoff/drag_geometry.h"

#include <algorithm>
#include <cmath>

namespace zephlora {

namespace {

constexpr double kMillimetresPerInch = 25.4;

bool within(double value, double low, double high) {
    return value >= low && value <= high;  // false for not-a-number
}

// X servers without a monitor's EDID invent the physical size from 96 dots per inch, rounded
// to whole millimetres; such a size says nothing about the glass.
bool isServerDefault(const ScreenMeasure& screen) {
    const auto invented = [](double pixels, double mm) {
        return std::abs(pixels * kMillimetresPerInch / 96.0 - mm) <= 0.5 + 1e-9;
    };
    return invented(screen.frame.width * screen.devicePixelRatio, screen.widthMM) &&
           invented(screen.frame.height * screen.devicePixelRatio, screen.heightMM);
}

}  // namespace

std::optional<DragDisplay> forScreen(const ScreenMeasure& screen) {
    if (!(screen.widthMM > 0) || !(screen.heightMM > 0))
        return std::nullopt;
    if (!screen.hasEdid && isServerDefault(screen))
        return std::nullopt;
    const double diagonalInches = std::hypot(screen.widthMM, screen.heightMM) / kMillimetresPerInch;
    const double diagonalPoints = std::hypot(screen.frame.width, screen.frame.height);
    const double pointsPerInch = diagonalPoints / diagonalInches;
    // 72 is the other stock answer of systems that do not know.
    if (!std::isfinite(pointsPerInch) || std::abs(pointsPerInch - 72) <= 0.2)
        return std::nullopt;
    return DragDisplay{screen.frame, pointsPerInch};
}

std::optional<double> physicalScale(const DragDisplay& source,
                                    std::optional<double> targetPointsPerInch) {
    if (!targetPointsPerInch)
        return std::nullopt;
    if (!within(source.size.width, 1, 16384) || !within(source.size.height, 1, 16384))
        return std::nullopt;
    if (!within(source.pointsPerInch, 30, 360) || !within(*targetPointsPerInch, 30, 360))
        return std::nullopt;
    const double ratio = *targetPointsPerInch / source.pointsPerInch;
    if (!within(ratio, 0.25, 4))
        return std::nullopt;
    return ratio;
}

namespace {

double unitShare(double value) {
    // A NaN, as from 0/0 when the card has no depth, counts as fully across, and infinities clamp
    // to 0 or 1.
    if (std::isnan(value))
        return 1;
    return std::max(std::min(value, 1.0), 0.0);
}

}  // namespace

DragProjection project(SendEdge edge, const DragRect& card, double dx, double dy,
                       const DragRect& screen) {
    DragRect moved{card.x + dx, card.y + dy, card.width, card.height};
    double x = moved.x;
    double y = moved.y;
    // Along the edge the card stays on the screen (a card too long for it is pinned to the start).
    if (isHorizontal(edge)) {
        y = std::min(std::max(moved.minY(), screen.minY()),
                     std::max(screen.minY(), screen.maxY() - moved.height));
    } else {
        x = std::min(std::max(moved.minX(), screen.minX()),
                     std::max(screen.minX(), screen.maxX() - moved.width));
    }
    // Across it, it may leave only through the tracked edge.
    double overshoot = 0;
    switch (edge) {
        case SendEdge::left:
            // For the left edge, the card may not pass the right side, but x has no lower bound,
            // so it can go off the left. Overshoot is how far: on a 0..1000 screen, a 200-wide
            // card at x = -50 overshoots by 50, a fraction of 0.25.
            x = std::min(x, screen.maxX() - moved.width);
            overshoot = screen.minX() - x;
            break;
        case SendEdge::right:
            x = std::max(x, screen.minX());
            overshoot = (x + moved.width) - screen.maxX();
            break;
        case SendEdge::top:
            y = std::min(y, screen.maxY() - moved.height);
            overshoot = screen.minY() - y;
            break;
        case SendEdge::bottom:
            y = std::max(y, screen.minY());
            overshoot = (y + moved.height) - screen.maxY();
            break;
    }
    const DragRect clamped{x, y, moved.width, moved.height};
    const double depth = isHorizontal(edge) ? clamped.width : clamped.height;
    // Gives the centre's share of the screen along the edge; a card centred at y = 300 on a
    // 1200-high screen gives 0.25.
    const double along = isHorizontal(edge) ? (clamped.midY() - screen.minY()) / screen.height
                                            : (clamped.midX() - screen.minX()) / screen.width;
    // A card still fully inside has negative overshoot and a fraction of 0.
    const double fraction = overshoot < 0 ? 0 : unitShare(overshoot / depth);
    return {clamped, DragPose{edge, fraction, unitShare(along)}};
}

DragRect incomingCardRect(const DragPose& pose, const DragSize& imageSize,
                          const DragSize& screenSize, const std::optional<DragDisplay>& source,
                          const std::optional<DragDisplay>& target) {
    const bool horizontal = isHorizontal(pose.edge);
    const double length = horizontal ? screenSize.height : screenSize.width;
    std::optional<double> scale;
    // Scaling needs both displays and a plausible ratio; otherwise the image keeps its size in
    // points.
    if (source && target)
        scale = physicalScale(*source, target->pointsPerInch);

    double width = imageSize.width;
    double height = imageSize.height;
    double centre = 0;
    if (!scale) {
        const double along = horizontal ? height : width;
        // Unscaled, the anchor is placed along the receiving edge and clamped so the whole card
        // stays on screen. A card longer than the screen is centred at half its own length, flush
        // with the start.
        centre = std::min(std::max(pose.anchor * length, along / 2),
                          std::max(length - along / 2, along / 2));
    } else {
        width *= *scale;
        height *= *scale;
        const double sourceLength = horizontal ? source->size.height : source->size.width;
        // Scaled, the card keeps its physical offset from the screen's middle and is not clamped:
        // anchor 0.75 on a 1000-point sender edge at scale 2 lies 500 points past the middle.
        centre = length / 2 + (pose.anchor - 0.5) * sourceLength * *scale;
    }
    const double f = pose.fraction;
    switch (pose.edge) {
        case SendEdge::left:  // arrives through the right edge
            // Shows the fraction f of the card's width past the right edge: with f = 0.25, a
            // 200-wide card on a 1000-wide screen starts at x = 950.
            return {screenSize.width - f * width, centre - height / 2, width, height};
        case SendEdge::right:
            // Entering through the left edge, the card starts (1 - f) of its width off screen, so
            // f of it is visible.
            return {-(1 - f) * width, centre - height / 2, width, height};
        case SendEdge::top:
            return {centre - width / 2, screenSize.height - f * height, width, height};
        case SendEdge::bottom:
            return {centre - width / 2, -(1 - f) * height, width, height};
    }
    return {};
}

}  // namespace zephlora
