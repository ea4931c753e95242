#pragma once

#include <QByteArray>
#include <QImage>

namespace zephlora {

// A QR code as a bitmap of its natural size: one pixel per module, black on white, with no
// quiet zone (the view draws its own white margin).
struct QrCode {
    // Null when the text cannot be encoded.
    static QImage image(const QByteArray& text);
};

}  // namespace zephlora
