#pragma once

#include <QtQml/qqmlregistration.h>
#include <QImage>
#include <QPointer>
#include <QQuickPaintedItem>

#include "handoff/drag_gesture.h"
#include "handoff/ui/drag_canvas.h"

class QScreen;

namespace zephlora {

class OutboundDrag;

// The send window's card that the user throws at a screen edge: shows the card's picture with
// round corners, and turns a press, movement and release on it into a drag of `drag`. While the
// drag runs the card is drawn by the overlay instead, and the pointer stays with the card
// wherever it goes. Escape cancels.
class OutboundDragCard : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QImage image READ image WRITE setImage NOTIFY imageChanged)
    Q_PROPERTY(bool dragging READ isDragging NOTIFY draggingChanged)

public:
    // The same card as the overlay draws during the drag.
    static constexpr double kCornerRadius = DragCanvas::kCornerRadius;

    explicit OutboundDragCard(QQuickItem* parent = nullptr);

    // Makes the Zephlora.Handoff QML module known to QML; safe to call repeatedly.
    static void registerQmlType();

    QImage image() const { return image_; }
    void setImage(const QImage& image);
    void setDrag(OutboundDrag* drag);
    OutboundDrag* drag() const;
    bool isDragging() const { return gesture_.hasStarted(); }
    bool isTracking() const { return gesture_.isTracking(); }

    void paint(QPainter* painter) override;

signals:
    void imageChanged();
    void draggingChanged();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseUngrabEvent() override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void cancel(bool releaseGrab);
    void finishGesture(bool wasStarted);

    QImage image_;
    QPointer<OutboundDrag> drag_;
    DragGesture gesture_;
    QPointer<QScreen> screen_;  // the screen the drag is projected on, from the press
};

}  // namespace zephlora
