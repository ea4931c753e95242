/*
 * Shows the dragged card on one screen through a single OverlayWindow, created on first use and
 * moved to whichever screen the latest call names. The canvas holds the artwork and the card
 * rectangle, and feedback_ holds the pose for the effect. showCard, clearCard and releaseCard
 * update both, reshape the window when no compositor runs, and repaint only the old and new card
 * areas. releaseCard drops the artwork and starts a single-shot timer that hides everything unless
 * a new showCard stops it first.
 */
#include "handoff/ui/screen_card_overlay.h"

#include <QScreen>

#include "handoff/ui/compositor.h"
#include "handoff/ui/overlay_window.h"
#include "handoff/ui/screen_display.h"
#include "ui/reduced_motion.h"

namespace zephlora {

ScreenCardOverlay::ScreenCardOverlay(QObject* parent)
    : QObject(parent), effect_(&feedback_, std::nullopt) {
    hideTimer_.setSingleShot(true);
    hideTimer_.setTimerType(Qt::PreciseTimer);
    hideTimer_.setInterval(kHideAfterRelease);
    connect(&hideTimer_, &QTimer::timeout, this, [this] { hide(false); });
    connect(&effect_, &HandoffEffectView::repaintNeeded, this, &ScreenCardOverlay::redraw);
    // Reduced motion is applied now and again on every change of the shared flag.
    effect_.setReduceMotion(ReducedMotion::instance().isOn());
    connect(&ReducedMotion::instance(), &ReducedMotion::changed, this,
            [this] { effect_.setReduceMotion(ReducedMotion::instance().isOn()); });
}

ScreenCardOverlay::~ScreenCardOverlay() = default;

OverlayWindow& ScreenCardOverlay::panelFor(QScreen& screen) {
    if (!panel_)
        panel_ = std::make_unique<OverlayWindow>(canvas_, effect_);
    // The window is moved only when its screen or geometry differs, so repeated moves on one
    // screen leave it alone; the effect's view size is still set on every call.
    if (panel_->geometry() != screen.geometry() || panel_->screen() != &screen) {
        panel_->setScreen(&screen);
        panel_->setGeometry(screen.geometry());
    }
    effect_.setViewSize(screens::size(screen));
    return *panel_;
}

void ScreenCardOverlay::showCard(const CardImage& image, const DragRect& rect, const DragPose& pose,
                                 std::optional<DragSize> cardSize, QScreen& screen) {
    // Stopping the timer keeps a pending hide from a release from removing a card shown after it.
    hideTimer_.stop();
    OverlayWindow& panel = panelFor(screen);
    // The old area is taken before the artwork changes, so the redraw also clears where the card
    // was.
    const QRect old = canvas_.hasArtwork() ? canvas_.cardArea() : QRect();
    canvas_.setArtwork(image);
    canvas_.setCard(rect);
    feedback_.update(pose, cardSize, rect, std::nullopt);
    if (!panel.isTranslucent())
        panel.updateShape();
    orderFront(panel);
    redraw(old.united(canvas_.cardArea()));
    emit changed();
}

void ScreenCardOverlay::clearCard() {
    feedback_.reset();
    if (!canvas_.hasArtwork())
        return;
    const QRect old = canvas_.cardArea();
    canvas_.setArtwork(std::nullopt);
    if (panel_ && !panel_->isTranslucent())
        panel_->updateShape();
    redraw(old);
    emit changed();
}

void ScreenCardOverlay::releaseCard(const DragPose& pose, std::optional<DragSize> cardSize,
                                    QScreen& screen) {
    OverlayWindow& panel = panelFor(screen);
    feedback_.release(pose, cardSize);
    const QRect old = canvas_.hasArtwork() ? canvas_.cardArea() : QRect();
    canvas_.setArtwork(std::nullopt);
    if (!panel.isTranslucent())
        panel.updateShape();
    orderFront(panel);
    redraw(old);
    hideTimer_.start();
    emit changed();
}

void ScreenCardOverlay::hide(bool waitForRelease) {
    // While a release is still playing, waitForRelease leaves the timer to do the hide when it
    // fires.
    if (waitForRelease && hideTimer_.isActive())
        return;
    hideTimer_.stop();
    feedback_.reset();
    canvas_.setArtwork(std::nullopt);
    if (panel_)
        panel_->hide();
    emit changed();
}

void ScreenCardOverlay::showEmpty(QScreen& screen) {
    orderFront(panelFor(screen));
    emit changed();
}

bool ScreenCardOverlay::isVisible() const {
    return panel_ && panel_->isVisible();
}

void ScreenCardOverlay::orderFront(OverlayWindow& panel) {
    // Without a compositor the panel only shows while it has a card: a shaped window around
    // nothing would be an empty square at best, a black screen at worst.
    const bool translucent = Compositor::isActive();
    // The compositor is checked every time the panel is brought forward, so the window switches
    // between translucent and shaped if a compositor starts or stops.
    if (translucent != panel.isTranslucent())
        panel.setTranslucent(translucent);
    if (!translucent && !canvas_.hasArtwork()) {
        panel.hide();
        return;
    }
    if (!panel.isVisible()) {
        // The panel is shown and raised only on its first appearance, not on every call.
        panel.show();
        panel.raise();
        // The first appearance is drawn at once, not on the next frame.
        panel.requestUpdate();
    }
}

void ScreenCardOverlay::redraw(const QRect& area) {
    // Repaints are skipped while the panel is hidden or the area is empty.
    if (panel_ && panel_->isVisible() && !area.isEmpty())
        panel_->update(area);
}

}  // namespace zephlora
