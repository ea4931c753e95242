/*
 * Encodes bytes with libqrencode at error-correction level M and copies its module matrix into a
 * grayscale image, one pixel per module.
 */
#include "receiver/ui/qr_code.h"

#include <qrencode.h>

#include <memory>

namespace zephlora {

QImage QrCode::image(const QByteArray& text) {
    if (text.isEmpty())
        return {};
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(static_cast<int>(text.size()),
                          reinterpret_cast<const unsigned char*>(text.constData()), 0,
                          QR_ECLEVEL_M),
        &QRcode_free);
    if (!code)
        return {};
    const int width = code->width;
    QImage image(width, width, QImage::Format_Grayscale8);
    for (int y = 0; y < width; ++y) {
        uchar* line = image.scanLine(y);
        for (int x = 0; x < width; ++x)
            line[x] = (code->data[y * width + x] & 1) ? 0 : 255;
    }
    return image;
}

}  // namespace zephlora
