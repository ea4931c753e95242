#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <memory>
#include <optional>

#include "handoff/handoff_feedback.h"
#include "handoff/ui/drag_canvas.h"
#include "handoff/ui/handoff_effect_view.h"
#include "protocol/drag_pose.h"

class QScreen;

namespace zephlora {

class OverlayWindow;

// Draws a dragged card over everything on one screen, with the edge glow, without taking focus
// or clicks. The receiver draws the incoming card with it; the sender the card under the
// pointer. Main thread only.
class ScreenCardOverlay : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool visible READ isVisible NOTIFY changed)
    Q_PROPERTY(bool showsCard READ showsCard NOTIFY changed)

public:
    static constexpr std::chrono::milliseconds kHideAfterRelease{340};

    explicit ScreenCardOverlay(QObject* parent = nullptr);
    ~ScreenCardOverlay() override;

    // The panel, made on first use and moved onto `screen`.
    OverlayWindow& panelFor(QScreen& screen);
    // `cardSize` is the card image's size on the receiver, absent on the sender.
    void showCard(const CardImage& image, const DragRect& rect, const DragPose& pose,
                  std::optional<DragSize> cardSize, QScreen& screen);
    void clearCard();
    // Removes the card, plays the glow's release and hides the panel shortly after.
    void releaseCard(const DragPose& pose, std::optional<DragSize> cardSize, QScreen& screen);
    // With `waitForRelease`, a pending hide after a release is left to do it.
    void hide(bool waitForRelease);
    // Brings up the panel with nothing on it yet.
    void showEmpty(QScreen& screen);

    bool isVisible() const;
    bool showsCard() const { return canvas_.hasArtwork(); }
    bool isHidePending() const { return hideTimer_.isActive(); }
    const DragCanvas& canvas() const { return canvas_; }
    HandoffFeedback& feedback() { return feedback_; }
    HandoffEffectView& effect() { return effect_; }
    OverlayWindow* panel() const { return panel_.get(); }

signals:
    void changed();

private:
    void orderFront(OverlayWindow& panel);
    void redraw(const QRect& area);

    DragCanvas canvas_;
    HandoffFeedback feedback_;
    HandoffEffectView effect_;
    std::unique_ptr<OverlayWindow> panel_;
    QTimer hideTimer_;
};

}  // namespace zephlora
