/*
 * A painted Quick item that re-encodes its QR bitmap only when `text` changes. On each paint it
 * stretches that bitmap into its bounds, inside a white margin.
 */
#include "receiver/ui/qr_code_item.h"

#include <QPainter>

#include "receiver/ui/qr_code.h"

namespace zephlora {

QrCodeItem::QrCodeItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(false);
    setSmooth(false);
}

void QrCodeItem::setText(const QString& text) {
    if (text == text_)
        return;
    text_ = text;
    code_ = QrCode::image(text.toUtf8());
    emit textChanged();
    update();
}

void QrCodeItem::setMargin(qreal margin) {
    if (margin == margin_)
        return;
    margin_ = margin;
    emit marginChanged();
    update();
}

void QrCodeItem::paint(QPainter* painter) {
    if (code_.isNull())
        return;
    painter->fillRect(boundingRect(), Qt::white);
    // Nearest-neighbour scaling keeps module edges hard when the tiny bitmap is stretched to the
    // item's size.
    painter->setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter->drawImage(boundingRect().adjusted(margin_, margin_, -margin_, -margin_), code_);
}

}  // namespace zephlora
