#include "handoff/ui/outbound_drag_card.h"

#include <QCursor>
#include <QPainter>
#include <QPainterPath>
#include <QQuickWindow>
#include <QScreen>

#include "handoff/preview_log.h"
#include "handoff/ui/outbound_drag.h"
#include "handoff/ui/screen_display.h"

// Generated with the Zephlora.Handoff QML module.
void qml_register_types_Zephlora_Handoff();

namespace zephlora {

namespace {

DragPoint pointOf(const QMouseEvent& event) {
    return {event.globalPosition().x(), event.globalPosition().y()};
}

}  // namespace

OutboundDragCard::OutboundDragCard(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
    setAcceptedMouseButtons(Qt::LeftButton);
    setCursor(Qt::OpenHandCursor);
}

void OutboundDragCard::registerQmlType() {
    // Importing the module registers its types, once this reference has linked them in.
    volatile auto registration = &qml_register_types_Zephlora_Handoff;
    Q_UNUSED(registration);
}

void OutboundDragCard::setDrag(OutboundDrag* drag) {
    drag_ = drag;
}

OutboundDrag* OutboundDragCard::drag() const {
    return drag_;
}

void OutboundDragCard::setImage(const QImage& image) {
    image_ = image;
    emit imageChanged();
    update();
}

void OutboundDragCard::paint(QPainter* painter) {
    if (gesture_.hasStarted() || image_.isNull())
        return;
    painter->save();
    painter->setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    QPainterPath card;
    card.addRoundedRect(boundingRect(), kCornerRadius, kCornerRadius);
    painter->setClipPath(card);
    painter->drawImage(boundingRect(), image_);
    painter->restore();
}

void OutboundDragCard::mousePressEvent(QMouseEvent* event) {
    QQuickWindow* window = this->window();
    QScreen* screen = window ? window->screen() : nullptr;
    if (!screen || event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    // Escape goes to the active window; a press on a card in an inactive one starts at once.
    if (!window->isActive())
        window->requestActivate();
    forceActiveFocus(Qt::MouseFocusReason);
    // The card in the screen's own coordinates, as the window shows it (scaled or not).
    const QRectF scene = mapRectToScene(boundingRect());
    const QPointF global = window->mapToGlobal(scene.topLeft());
    const QPointF origin = screen->geometry().topLeft();
    const DragRect card{global.x() - origin.x(), global.y() - origin.y(), scene.width(),
                        scene.height()};
    gesture_.press(card, pointOf(*event), screens::size(*screen));
    qCDebug(lcPreview, "sender: card pressed at %.0f,%.0f", event->globalPosition().x(),
            event->globalPosition().y());
    screen_ = screen;
    event->accept();
}

void OutboundDragCard::mouseMoveEvent(QMouseEvent* event) {
    if (!gesture_.isTracking() || !drag_ || !screen_) {
        event->ignore();
        return;
    }
    const bool wasStarted = gesture_.hasStarted();
    const std::optional<DragProjection> projection =
        gesture_.move(pointOf(*event), [this] { return drag_->beginDrag(); });
    if (gesture_.hasStarted() != wasStarted) {
        qCDebug(lcPreview, "sender: the card leaves its window");
        update();  // the card leaves the window for the overlay
        emit draggingChanged();
    }
    if (projection && screen_)
        drag_->moveDrag(*projection, *screen_);
    event->accept();
}

void OutboundDragCard::mouseReleaseEvent(QMouseEvent* event) {
    const bool started = gesture_.hasStarted();
    const std::optional<DragGesture::Release> release = gesture_.release(pointOf(*event));
    if (release && drag_)
        drag_->endDrag(release->edge, release->pose);
    finishGesture(started);
    event->accept();
}

void OutboundDragCard::mouseUngrabEvent() {
    // The pointer was taken away mid-gesture (the window went, a popup grabbed it): a drag
    // must not stay on the screen without a hand on it.
    if (gesture_.isTracking()) {
        qCDebug(lcPreview, "sender: the pointer was taken from the card; the drag ends");
        cancel(false);
    }
}

void OutboundDragCard::keyPressEvent(QKeyEvent* event) {
    if (event->key() != Qt::Key_Escape || !gesture_.isTracking()) {
        event->ignore();
        return;
    }
    cancel(true);
    event->accept();
}

void OutboundDragCard::cancel(bool releaseGrab) {
    const bool started = gesture_.hasStarted();
    gesture_.reset();
    if (started && drag_)
        drag_->endDrag(std::nullopt, std::nullopt);
    if (releaseGrab)
        ungrabMouse();
    finishGesture(started);
}

void OutboundDragCard::finishGesture(bool wasStarted) {
    gesture_.reset();
    screen_ = nullptr;
    if (wasStarted) {
        update();  // the card is back in the window
        emit draggingChanged();
    }
}

}  // namespace zephlora
