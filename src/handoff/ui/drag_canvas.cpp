/*
 * Draws a card's artwork stretched into its rectangle, clipped to rounded corners whose radius
 * grows or shrinks with the card's drawn size relative to the artwork's size in points.
 */
#include "handoff/ui/drag_canvas.h"

#include <QPainter>
#include <QPainterPath>

namespace zephlora {

QRect DragCanvas::cardArea() const {
    return qtRect(card_).toAlignedRect().adjusted(-1, -1, 1, 1);
}

double DragCanvas::cornerRadius() const {
    if (!artwork_ || !(artwork_->points.width > 0))
        return kCornerRadius;
    // E.g. artwork 200 points wide drawn 100 wide: 100 × 17 / 200 = 8.5.
    return card_.width * kCornerRadius / artwork_->points.width;
}

void DragCanvas::paint(QPainter& painter) const {
    if (!artwork_)
        return;
    const QRectF card = qtRect(card_);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(card, cornerRadius(), cornerRadius());
    painter.setClipPath(clip);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.drawImage(card, artwork_->image);
    painter.restore();
}

}  // namespace zephlora
