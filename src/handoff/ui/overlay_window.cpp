/*
 * Paints one screen's overlay from a DragCanvas and a HandoffEffectView that it only references.
 * paintEvent and render both go through draw, so the render function gives the same picture the
 * window shows. The glow is drawn only while the window is translucent; otherwise updateShape
 * clips the window to the card's rounded outline.
 */
#include "handoff/ui/overlay_window.h"

#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>

#include "handoff/ui/drag_canvas.h"
#include "handoff/ui/handoff_effect_view.h"

namespace zephlora {

Qt::WindowFlags floatingPanelFlags() {
    return Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
           Qt::X11BypassWindowManagerHint | Qt::WindowDoesNotAcceptFocus |
           Qt::WindowTransparentForInput | Qt::NoDropShadowWindowHint;
}

OverlayWindow::OverlayWindow(const DragCanvas& canvas, const HandoffEffectView& effect)
    : canvas_(canvas), effect_(effect) {
    setFlags(floatingPanelFlags());
    setTitle(QString::fromLatin1(kTitle));
    QSurfaceFormat format = this->format();
    format.setAlphaBufferSize(8);
    setFormat(format);
}

void OverlayWindow::setTranslucent(bool translucent) {
    translucent_ = translucent;
    updateShape();
}

void OverlayWindow::updateShape() {
    if (translucent_) {
        // With translucency, the empty region removes any earlier shape mask, so the window covers
        // its full geometry again.
        setMask(QRegion());
        return;
    }
    // The shape follows the card's rounded outline; outside it the screen shows through.
    QPainterPath outline;
    outline.addRoundedRect(qtRect(canvas_.card()), canvas_.cornerRadius(), canvas_.cornerRadius());
    QRegion shape(outline.toFillPolygon().toPolygon());
    if (!canvas_.hasArtwork() || shape.isEmpty())
        shape = QRegion(-1, -1, 1, 1);  // an empty mask would mean "no mask": the whole screen
    setMask(shape);
}

void OverlayWindow::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    // Source mode writes transparent pixels outright, so the card from the previous frame does not
    // remain under the new one.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    for (const QRect& rect : event->region())
        painter.fillRect(rect, Qt::transparent);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.setClipRegion(event->region());
    // The window paints at the effect's current time, while render takes the time from its caller.
    draw(painter, effect_.now());
}

QImage OverlayWindow::render(double now) const {
    QImage image(size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    draw(painter, now);
    return image;
}

void OverlayWindow::draw(QPainter& painter, double now) const {
    canvas_.paint(painter);
    if (translucent_)
        effect_.paint(painter, now);
}

}  // namespace zephlora
