#pragma once

#include <QRasterWindow>

namespace zephlora {

class DragCanvas;
class HandoffEffectView;

// One screen's transparent overlay: never focused, never decorated or listed by the window
// manager (override-redirect on X11), above other windows, and clicks pass through it. Draws the
// card and, where translucency is available, the glow over it.
class OverlayWindow : public QRasterWindow {
    Q_OBJECT
public:
    static constexpr const char* kTitle = "zephlora Live Preview";

    OverlayWindow(const DragCanvas& canvas, const HandoffEffectView& effect);

    // Without a compositor the window is shaped to the card and draws no glow.
    void setTranslucent(bool translucent);
    bool isTranslucent() const { return translucent_; }
    void updateShape();

    // The window's current picture, as a screenshot would show it (composited over nothing).
    QImage render(double now) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void draw(QPainter& painter, double now) const;

    const DragCanvas& canvas_;
    const HandoffEffectView& effect_;
    bool translucent_ = true;
};

// Window flags shared by the live overlay and the arrival card.
Qt::WindowFlags floatingPanelFlags();

}  // namespace zephlora
