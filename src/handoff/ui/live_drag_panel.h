#pragma once

#include <QObject>

#include <functional>
#include <optional>

#include "handoff/live_drag_presenter.h"
#include "handoff/ui/screen_card_overlay.h"
#include "protocol/drag_display.h"
#include "protocol/drag_preview_event.h"

class QScreen;

namespace zephlora {

// The receiver's side of a live drag: turns a peer's preview events into its card sliding in
// from the edge that faces the peer, on the main screen. Main thread only.
class LiveDragPanel : public QObject, public LiveDragPresenter {
    Q_OBJECT
    Q_PROPERTY(int state READ stateValue NOTIFY stateChanged)

public:
    enum class State { idle, waiting, showing, released };
    Q_ENUM(State)

    // The longer side of a received picture is reduced to this before it is drawn.
    static constexpr int kMaxPixels = 1024;
    // Pictures that claim more pixels than this are not decoded at all.
    static constexpr qint64 kMaxSourcePixels = 64LL * 1024 * 1024;

    explicit LiveDragPanel(QObject* parent = nullptr);

    void handle(const DragPreviewEvent& event) override;
    // Forgets the current preview and hides the overlay; with `waitForRelease` a release that is
    // still playing finishes first.
    void reset(bool waitForRelease) override;

    State state() const { return state_; }
    int stateValue() const { return static_cast<int>(state_); }
    const std::optional<Uuid>& currentId() const { return currentId_; }
    const std::optional<DragPose>& lastPose() const { return lastPose_; }
    const std::optional<CardImage>& image() const { return image_; }
    const std::optional<DragDisplay>& sourceDisplay() const { return sourceDisplay_; }
    ScreenCardOverlay& overlay() { return overlay_; }

    // Test seam: which screen is the main one, and what it measures.
    void setScreenSource(std::function<QScreen*()> mainScreen,
                         std::function<std::optional<DragDisplay>(const QScreen&)> display);

    // A JPEG decoded into a card picture of at most kMaxPixels on its longer side; nothing when
    // it does not decode.
    static std::optional<QImage> decodePicture(const std::vector<std::uint8_t>& jpeg);

signals:
    void stateChanged();

private:
    void present(const DragPose& pose);
    void setState(State state);

    ScreenCardOverlay overlay_;
    std::optional<CardImage> image_;
    std::optional<DragDisplay> sourceDisplay_;
    std::optional<Uuid> currentId_;
    std::optional<DragPose> lastPose_;
    State state_ = State::idle;
    std::function<QScreen*()> mainScreen_;
    std::function<std::optional<DragDisplay>(const QScreen&)> display_;
};

}  // namespace zephlora
