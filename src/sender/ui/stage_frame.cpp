/*
 * Paints the stage as a rounded fill with a gradient border. Each setter emits changed only when
 * the value really changes, and the constructor ties changed to update(), so a repaint follows.
 */
#include "sender/ui/stage_frame.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPen>

#include "ui/theme.h"

namespace zephlora {

StageFrame::StageFrame(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
    connect(this, &StageFrame::changed, this, [this] { update(); });
}

void StageFrame::setTargeted(bool targeted) {
    if (targeted_ == targeted)
        return;
    targeted_ = targeted;
    emit changed();
}

void StageFrame::setDashed(bool dashed) {
    if (dashed_ == dashed)
        return;
    dashed_ = dashed;
    emit changed();
}

void StageFrame::setDark(bool dark) {
    if (dark_ == dark)
        return;
    dark_ = dark;
    emit changed();
}

void StageFrame::setControlColor(const QColor& colour) {
    if (controlColor_ == colour)
        return;
    controlColor_ = colour;
    emit changed();
}

void StageFrame::paint(QPainter* painter) {
    painter->setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = boundingRect();
    QColor fill = controlColor_;
    // While targeted, the control colour is replaced by the theme blue at 9% opacity.
    if (targeted_) {
        fill = dark_ ? Theme::edgeBlueDark() : Theme::edgeBlue();
        fill.setAlphaF(0.09f);
    }
    painter->setPen(Qt::NoPen);
    painter->setBrush(fill);
    painter->drawRoundedRect(bounds, kRadius, kRadius);

    // Stroked inside the edge.
    const double width = targeted_ ? 2 : 1;
    // Inset by half the pen width so the stroke lies wholly inside the bounds; the radius shrinks
    // by the same amount to stay concentric with the fill.
    const QRectF line = bounds.adjusted(width / 2, width / 2, -width / 2, -width / 2);
    QLinearGradient ribbon(bounds.topLeft(), bounds.bottomRight());
    ribbon.setColorAt(0, Theme::ribbonCyan());
    ribbon.setColorAt(0.5, Theme::ribbonBlue());
    ribbon.setColorAt(1, Theme::ribbonViolet());
    QPen pen(QBrush(ribbon), width);
    if (dashed_)
        pen.setDashPattern({5 / width, 4 / width});
    // Set after the fill is drawn, so this opacity affects only the border.
    painter->setOpacity(targeted_ ? 0.9 : 0.36);
    painter->setPen(pen);
    painter->setBrush(Qt::NoBrush);
    painter->drawRoundedRect(line, kRadius - width / 2, kRadius - width / 2);
}

}  // namespace zephlora
