/*
 * Answers the handoff's questions about Qt screens: which screen counts as main, its frame in
 * points, and the measure that forScreen turns into a drag display.
 */
#include "handoff/ui/screen_display.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

namespace zephlora::screens {

// QCursor::pos() is global, so screenAt picks the screen the pointer is on; it gives null when the
// pointer lies on no screen.
QScreen* mainScreen() {
    if (QScreen* under = QGuiApplication::screenAt(QCursor::pos()))
        return under;
    return QGuiApplication::primaryScreen();
}

DragSize size(const QScreen& screen) {
    return {static_cast<double>(screen.geometry().width()),
            static_cast<double>(screen.geometry().height())};
}

ScreenMeasure measure(const QScreen& screen) {
    const QSizeF physical = screen.physicalSize();
    ScreenMeasure measure;
    measure.frame = size(screen);
    measure.devicePixelRatio = screen.devicePixelRatio();
    measure.widthMM = physical.width();
    measure.heightMM = physical.height();
    measure.hasEdid = !screen.manufacturer().isEmpty() || !screen.model().isEmpty();
    return measure;
}

std::optional<DragDisplay> display(const QScreen& screen) {
    return forScreen(measure(screen));
}

}  // namespace zephlora::screens
