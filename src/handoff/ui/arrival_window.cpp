/*
 * Hosts one ArrivalCard in a raster window sized to the card, with an alpha channel so the rounded
 * corners can stay see-through. The card's own paint does all drawing, on screen through
 * paintEvent and off screen through render; setTranslucent picks between an unshaped window and
 * one masked to the card's outline.
 */
#include "handoff/ui/arrival_window.h"

#include <QPainter>
#include <QPainterPath>
#include <QRegion>

#include "handoff/ui/overlay_window.h"

namespace zephlora {

ArrivalWindow::ArrivalWindow(ArrivalCard card) : card_(std::move(card)) {
    setFlags(floatingPanelFlags());
    setTitle(QStringLiteral("zephlora"));
    QSurfaceFormat format = this->format();
    // The surface format has to be set before the window is created; eight alpha bits let the
    // cleared corners stay transparent.
    format.setAlphaBufferSize(8);
    setFormat(format);
    resize(ArrivalCard::kWidth, ArrivalCard::kHeight);
}

void ArrivalWindow::setPicture(const QImage& picture) {
    card_.picture = picture;
    update();
}

void ArrivalWindow::setTranslucent(bool translucent) {
    if (translucent) {
        // An empty region removes the mask, so the whole rectangle shows and alpha alone shapes
        // the corners.
        setMask(QRegion());
        return;
    }
    QPainterPath outline;
    outline.addRoundedRect(QRectF(0, 0, ArrivalCard::kWidth, ArrivalCard::kHeight),
                           ArrivalCard::kCornerRadius, ArrivalCard::kCornerRadius);
    setMask(QRegion(outline.toFillPolygon().toPolygon()));
}

QImage ArrivalWindow::render() const {
    QImage image(ArrivalCard::kWidth, ArrivalCard::kHeight, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    card_.paint(painter);
    return image;
}

void ArrivalWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Source mode overwrites the previous frame's pixels with transparency instead of blending
    // over them; the card is then blended normally.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(QRect(QPoint(), size()), Qt::transparent);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    card_.paint(painter);
}

}  // namespace zephlora
