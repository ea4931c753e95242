#pragma once

#include <QImage>
#include <QRect>
#include <QRectF>

#include <optional>

#include "protocol/drag_rect.h"

class QPainter;

namespace zephlora {

// The rectangle as Qt draws it.
inline QRectF qtRect(const DragRect& r) {
    return {r.x, r.y, r.width, r.height};
}

// A card picture and the size in points it stands for (its corner radius scales from it).
struct CardImage {
    QImage image;
    DragSize points;
};

// Draws one card in screen-local, top-down coordinates, clipped to its rounded corners.
class DragCanvas {
public:
    static constexpr double kCornerRadius = 17;  // in the artwork's own size

    void setArtwork(std::optional<CardImage> artwork) { artwork_ = std::move(artwork); }
    const std::optional<CardImage>& artwork() const { return artwork_; }
    bool hasArtwork() const { return artwork_.has_value(); }
    void setCard(const DragRect& card) { card_ = card; }
    const DragRect& card() const { return card_; }
    // The card's rectangle in whole pixels, grown to cover its anti-aliased edge.
    QRect cardArea() const;

    double cornerRadius() const;
    void paint(QPainter& painter) const;

private:
    std::optional<CardImage> artwork_;
    DragRect card_;
};

}  // namespace zephlora
