/*
 * Shows an already drawn card image in QML, clipped to the card's rounded corners. The image is
 * stretched over the item's bounds, and the item's implicit size is the card's size in points.
 */
#include "sender/ui/card_view.h"

#include <QPainter>
#include <QPainterPath>

#include "sender/card_artwork.h"

namespace zephlora {

CardView::CardView(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
    setImplicitSize(CardArtwork::kSize.width(), CardArtwork::kSize.height());
}

void CardView::setImage(const QImage& image) {
    image_ = image;
    // Emits the signal and repaints on every set, even when the new image equals the old one.
    emit imageChanged();
    update();
}

void CardView::paint(QPainter* painter) {
    if (image_.isNull())
        return;
    painter->setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    QPainterPath card;
    card.addRoundedRect(boundingRect(), CardArtwork::kCornerRadius, CardArtwork::kCornerRadius);
    painter->setClipPath(card);
    painter->drawImage(boundingRect(), image_);
}

}  // namespace zephlora
