#pragma once

#include <QObject>
#include <QRect>
#include <QTimer>

#include <functional>
#include <optional>

#include "handoff/handoff_feedback.h"

class QPainter;

namespace zephlora {

// The numbers one frame of the glow is drawn with; nothing when the frame shows no glow.
struct GlowFrame {
    double intensity = 0;
    double breathing = 0;
    double width = 0;         // the ring's width unit
    double angle = 0;         // gradient rotation in degrees
    double cornerRadius = 0;  // of the card
    DragRect card;
    DragRect visible;  // the card within the view
};

std::optional<GlowFrame> glowFrame(const HandoffFeedback::Pulse& pulse, const DragSize& view,
                                   bool reduceMotion, std::optional<double> targetPointsPerInch,
                                   double now);

// Draws the feedback's glow over a view: two rotating conic gradients, blurred, around the card
// and never over it. Asks for a repaint of the glow's area once per display frame while a pulse
// exists, unless motion is reduced and nothing has to fade.
class HandoffEffectView : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kFrameInterval{16};

    HandoffEffectView(HandoffFeedback* feedback, std::optional<double> targetPointsPerInch,
                      QObject* parent = nullptr);

    void setViewSize(const DragSize& size) { viewSize_ = size; }
    void setReduceMotion(bool reduce);
    bool reduceMotion() const { return reduceMotion_; }
    bool isAnimating() const { return timer_.isActive(); }

    // Draws the frame for `now` (media time) into the painter, whose origin is the view's.
    void paint(QPainter& painter, double now) const;
    // The area the glow can cover at the moment, for partial repaints.
    QRect glowBounds() const;

    // Test seam: the clock read for each frame drawn.
    void setClock(std::function<double()> clock) { clock_ = std::move(clock); }
    double now() const { return clock_(); }

signals:
    void repaintNeeded(const QRect& area);

private:
    void pulseChanged();
    void tick();

    HandoffFeedback* feedback_;
    std::optional<double> targetPointsPerInch_;
    DragSize viewSize_;
    bool reduceMotion_ = false;
    QTimer timer_;
    QRect lastBounds_;
    std::function<double()> clock_;
};

}  // namespace zephlora
