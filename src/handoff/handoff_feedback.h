#pragma once

#include <QObject>
#include <QTimer>

#include <functional>
#include <optional>

#include "protocol/drag_display.h"
#include "protocol/drag_pose.h"
#include "protocol/drag_rect.h"

namespace zephlora {

// The state of the glow around a card crossing a screen edge: one episode (a pulse) or none.
// Main thread only; views redraw whenever `pulse` changes.
class HandoffFeedback : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool glowing READ isGlowing NOTIFY pulseChanged)

public:
    static constexpr std::chrono::milliseconds kReleaseFade{340};

    struct Pulse {
        DragPose pose;
        SendEdge edge = SendEdge::right;  // the pose's edge, or its opposite on the receiver
        double started = 0;               // media time the episode began
        std::optional<DragSize> cardSize;
        std::optional<DragRect> cardFrame;
        std::optional<DragDisplay> sourceDisplay;
        std::optional<double> released;  // media time of the release
        friend bool operator==(const Pulse&, const Pulse&) = default;
    };

    explicit HandoffFeedback(QObject* parent = nullptr);

    void update(const DragPose& pose, std::optional<DragSize> cardSize,
                std::optional<DragRect> cardFrame, std::optional<DragDisplay> sourceDisplay);
    void release(const DragPose& pose, std::optional<DragSize> cardSize);
    void reset();

    const std::optional<Pulse>& pulse() const { return pulse_; }
    bool isGlowing() const { return pulse_.has_value(); }
    bool isReleasePending() const { return releaseTimer_.isActive(); }

    // Test seam: the clock read when a pulse is made.
    void setClock(std::function<double()> clock) { clock_ = std::move(clock); }

signals:
    void pulseChanged();

private:
    void setPulse(std::optional<Pulse> pulse);

    std::optional<Pulse> pulse_;
    QTimer releaseTimer_;
    std::function<double()> clock_;
};

}  // namespace zephlora
