#pragma once

#include <QQuickImageProvider>

namespace zephlora {

// The bundled line icons, tinted: "image://icon/<name>" or "image://icon/<name>/<#rrggbb>",
// rendered sharp at the requested size.
class IconProvider : public QQuickImageProvider {
public:
    IconProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}
    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;
};

}  // namespace zephlora
