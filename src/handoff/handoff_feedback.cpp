/*
 * Holds the state of the edge glow as one pulse or none. `update` with a pose that is across an
 * edge makes or refreshes the pulse, and keeps its start time while the same edge stays held so
 * the animation continues. `release` stamps the release time and starts the single-shot
 * `kReleaseFade` timer, which clears the pulse. Every change goes through `setPulse`, which emits
 * `pulseChanged`.
 */
#include "handoff/handoff_feedback.h"

#include "handoff/media_clock.h"

namespace zephlora {

HandoffFeedback::HandoffFeedback(QObject* parent) : QObject(parent), clock_(mediaTime) {
    releaseTimer_.setSingleShot(true);
    releaseTimer_.setTimerType(Qt::PreciseTimer);
    releaseTimer_.setInterval(kReleaseFade);
    connect(&releaseTimer_, &QTimer::timeout, this, [this] { setPulse(std::nullopt); });
}

void HandoffFeedback::update(const DragPose& pose, std::optional<DragSize> cardSize,
                             std::optional<DragRect> cardFrame,
                             std::optional<DragDisplay> sourceDisplay) {
    // Written as a negation, so a NaN fraction resets just as zero or a negative fraction does.
    if (!(pose.fraction > 0)) {
        reset();
        return;
    }
    // A card size means the receiver's side, where the glow sits on the opposite edge.
    const SendEdge edge = cardSize ? opposite(pose.edge) : pose.edge;
    const bool held = pulse_ && !pulse_->released;
    // An identical update while held returns early, so views get no redundant redraw signal.
    if (held && pulse_->pose == pose && pulse_->edge == edge && pulse_->cardFrame == cardFrame)
        return;
    releaseTimer_.stop();
    // The start time is kept only while the same edge is held; a new edge or a pulse already
    // released starts a new episode.
    const double started = held && pulse_->edge == edge ? pulse_->started : clock_();
    setPulse(Pulse{pose, edge, started, cardSize, cardFrame, sourceDisplay, std::nullopt});
}

void HandoffFeedback::release(const DragPose& pose, std::optional<DragSize> cardSize) {
    if (!(pose.fraction > 0)) {
        reset();
        return;
    }
    releaseTimer_.stop();
    const double now = clock_();
    const SendEdge edge = cardSize ? opposite(pose.edge) : pose.edge;
    const double started = pulse_ && pulse_->edge == edge ? pulse_->started : now;
    Pulse next{pose, edge, started, cardSize, std::nullopt, std::nullopt, now};
    // Release calls carry no frame or display, so these are copied over from the previous pulse.
    if (pulse_) {
        next.cardFrame = pulse_->cardFrame;
        next.sourceDisplay = pulse_->sourceDisplay;
    }
    setPulse(next);
    releaseTimer_.start();
}

void HandoffFeedback::reset() {
    releaseTimer_.stop();
    if (pulse_)
        setPulse(std::nullopt);
}

void HandoffFeedback::setPulse(std::optional<Pulse> pulse) {
    pulse_ = std::move(pulse);
    emit pulseChanged();
}

}  // namespace zephlora
