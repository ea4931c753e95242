/*
 * Renders a bundled SVG icon for an id of the form "name/colour". The name picks the resource
 * file. The optional colour, black by default, replaces every "currentColor" in the SVG text
 * before rendering.
 */
#include "app/gui/icon_provider.h"

#include <QColor>
#include <QFile>
#include <QPainter>
#include <QSvgRenderer>

namespace zephlora {

QImage IconProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize) {
    const QStringList parts = id.split(QLatin1Char('/'));
    QFile file(QStringLiteral(":/zephlora/assets/icons/%1.svg").arg(parts.value(0)));
    // The image starts transparent at the requested size, or 24×24, so a missing file still gives
    // a blank image of the reported size.
    QImage image(
        requestedSize.isValid() && !requestedSize.isEmpty() ? requestedSize : QSize(24, 24),
        QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    if (size)
        *size = image.size();
    if (!file.open(QIODevice::ReadOnly))
        return image;
    const QColor color(parts.value(1, QStringLiteral("#000000")));
    QByteArray svg = file.readAll();
    svg.replace("currentColor", color.name(QColor::HexRgb).toLatin1());
    QSvgRenderer renderer(svg);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // The substituted hex name carries RGB only, so the colour's alpha is applied as painter
    // opacity.
    if (color.alphaF() < 1.0)
        painter.setOpacity(color.alphaF());
    renderer.render(&painter);
    return image;
}

}  // namespace zephlora
