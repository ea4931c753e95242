#pragma once

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>

#include <cstdint>
#include <string>
#include <vector>

// Pictures for the handoff tests: a card that looks like one, and a desktop to show it against.
namespace zephlora::test_support {

inline QImage cardPicture(int width = 428, int height = 300, QColor tint = QColor(40, 120, 230)) {
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, width, height);
    gradient.setColorAt(0, tint.lighter(150));
    gradient.setColorAt(1, tint.darker(130));
    painter.fillRect(image.rect(), gradient);
    painter.setPen(Qt::white);
    QFont font = painter.font();
    font.setPixelSize(height / 6);
    painter.setFont(font);
    painter.drawText(image.rect(), Qt::AlignCenter, QStringLiteral("Holiday.mov"));
    return image;
}

inline std::vector<std::uint8_t> jpegOf(const QImage& image, int quality = 80) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", quality);
    return {bytes.begin(), bytes.end()};
}

// A plain desktop backdrop with a grid, so that translucent parts show as such.
inline QImage desktop(QSize size) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, size.width(), size.height());
    gradient.setColorAt(0, QColor(236, 238, 244));
    gradient.setColorAt(1, QColor(200, 206, 220));
    painter.fillRect(image.rect(), gradient);
    painter.setPen(QColor(180, 186, 200));
    for (int x = 0; x < size.width(); x += 40)
        painter.drawLine(x, 0, x, size.height());
    for (int y = 0; y < size.height(); y += 40)
        painter.drawLine(0, y, size.width(), y);
    return image;
}

// Saves `overlay` composited over the desktop as NAME.png in the screenshot folder.
inline void saveScreenshot(const QImage& overlay, const std::string& name) {
#ifdef ZEPHLORA_SCREENSHOT_DIR
    QImage shot = desktop(overlay.size());
    {
        QPainter painter(&shot);
        painter.drawImage(0, 0, overlay);
    }
    QDir().mkpath(QStringLiteral(ZEPHLORA_SCREENSHOT_DIR));
    shot.save(QStringLiteral(ZEPHLORA_SCREENSHOT_DIR "/") + QString::fromStdString(name) +
              QStringLiteral(".png"));
#else
    (void)overlay;
    (void)name;
#endif
}

}  // namespace zephlora::test_support
