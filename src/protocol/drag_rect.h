/*
 * Value types for screen geometry: a size, and a rectangle with edge and midpoint accessors and
 * intersection. Everything is inline, with defaulted equality.
 */
#pragma once

#include <algorithm>

namespace zephlora {

// Plain geometry in screen-local coordinates: origin at the top-left corner of the screen's
// frame, y growing downwards. Lengths are points.
struct DragSize {
    double width = 0;
    double height = 0;
    friend bool operator==(const DragSize&, const DragSize&) = default;
};

struct DragRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    double minX() const { return x; }
    double minY() const { return y; }
    double maxX() const { return x + width; }
    double maxY() const { return y + height; }
    double midX() const { return x + width / 2; }
    double midY() const { return y + height / 2; }
    DragSize size() const { return {width, height}; }
    // Written with negations so that a NaN width or height counts as empty, as do zero and
    // negative lengths.
    bool isEmpty() const { return !(width > 0) || !(height > 0); }

    DragRect intersected(const DragRect& other) const {
        const double left = std::max(minX(), other.minX());
        const double top = std::max(minY(), other.minY());
        const double right = std::min(maxX(), other.maxX());
        const double bottom = std::min(maxY(), other.maxY());
        // Rectangles that only touch count as disjoint: x ranges 0..10 and 10..20 give right ==
        // left, and an all-zero rect is returned. {0,0,10,10} ∩ {5,5,10,10} gives {5,5,5,5}.
        if (right <= left || bottom <= top)
            return {};
        return {left, top, right - left, bottom - top};
    }

    friend bool operator==(const DragRect&, const DragRect&) = default;
};

}  // namespace zephlora
