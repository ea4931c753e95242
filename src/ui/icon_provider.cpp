/*
 * Serves tinted icons to QML. The id's first part picks an SVG among the resources, and its second
 * part is a colour put in for every "currentColor", or the word ribbon. The result is painted onto
 * a transparent image of the requested size.
 */
#include "ui/icon_provider.h"

#include "ui/theme.h"

#include <QColor>
#include <QFile>
#include <QLinearGradient>
#include <QPainter>
#include <QSvgRenderer>

namespace zephlora {

QImage IconProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize) {
    const QStringList parts = id.split(QLatin1Char('/'));
    QFile file(QStringLiteral(":/zephlora/assets/icons/%1.svg").arg(parts.value(0)));
    // With no usable requested size the icon is 24 by 24. `size` is reported before the file is
    // opened, so a missing icon still yields a transparent image of that size.
    QImage image(
        requestedSize.isValid() && !requestedSize.isEmpty() ? requestedSize : QSize(24, 24),
        QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    if (size)
        *size = image.size();
    if (!file.open(QIODevice::ReadOnly))
        return image;
    // "ribbon" paints the icon with the theme's ribbon gradient.
    const bool ribbon = parts.value(1) == QLatin1String("ribbon");
    const QColor color =
        ribbon ? QColor(Qt::white) : QColor(parts.value(1, QStringLiteral("#000000")));
    QByteArray svg = file.readAll();
    svg.replace("currentColor", color.name(QColor::HexRgb).toLatin1());
    QSvgRenderer renderer(svg);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // name() drops the alpha, so a translucent colour is applied through the painter's opacity
    // instead.
    if (color.alphaF() < 1.0)
        painter.setOpacity(color.alphaF());
    renderer.render(&painter);
    if (ribbon) {
        QLinearGradient gradient(0, 0, image.width(), image.height());
        gradient.setColorAt(0, Theme::ribbonCyan());
        gradient.setColorAt(0.5, Theme::ribbonBlue());
        gradient.setColorAt(1, Theme::ribbonViolet());
        // SourceIn keeps the white icon's coverage and replaces its colour with the diagonal
        // gradient, which runs from the top-left to the bottom-right corner.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(image.rect(), gradient);
    }
    return image;
}

}  // namespace zephlora
