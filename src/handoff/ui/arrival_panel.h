#pragma once

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QTimer>

#include <memory>
#include <optional>

#include "handoff/arrival_presenter.h"
#include "handoff/ui/arrival_card.h"
#include "handoff/ui/desktop_notification.h"
#include "protocol/received_file.h"

class QScreen;
class QVariantAnimation;

namespace zephlora {

class ArrivalWindow;

// Announces an item that has arrived on the Shelf: a small card slides in at the edge of the
// main screen that faces the sender, stays 2.4 s and fades. Where no panel can be shown, or
// translucency is missing, a desktop notification says it too. Main thread only.
class ArrivalPanel : public QObject, public ArrivalPresenter {
    Q_OBJECT
    Q_PROPERTY(int state READ stateValue NOTIFY stateChanged)

public:
    enum class State { hidden, showing, fading };
    Q_ENUM(State)

    static constexpr int kMargin = 18;
    static constexpr std::chrono::milliseconds kSlide{320};
    static constexpr std::chrono::milliseconds kShown{2400};
    static constexpr std::chrono::milliseconds kFade{200};
    static constexpr int kPictureMaxPixels = 120;

    explicit ArrivalPanel(QObject* parent = nullptr);
    ~ArrivalPanel() override;

    void show(const ReceivedFile& file) override;

    // Where the card rests and where it starts from on a screen whose visible area is `visible`
    // (top-down coordinates).
    static QRect finalFrame(SendEdge edge, const QRect& visible);
    static QRect startFrame(SendEdge edge, const QRect& visible, bool reduceMotion);
    // The item's picture: a thumbnail of an image, else its icon.
    static QImage pictureFor(const std::filesystem::path& url, bool isFolder);

    State state() const { return state_; }
    int stateValue() const { return static_cast<int>(state_); }
    ArrivalWindow* panel() const { return panel_.get(); }
    DesktopNotification& notification() { return notification_; }

    // Whether the panel posts a notification of its own where the card cannot show as designed.
    // Off where the application announces unseen arrivals itself.
    void setNotifiesWithoutCard(bool on) { notifiesWithoutCard_ = on; }

    // Test seam: which screen is the main one.
    void setScreenSource(std::function<QScreen*()> mainScreen) {
        mainScreen_ = std::move(mainScreen);
    }

signals:
    void stateChanged();
    // The user chose "Show in Shelf" on a notification.
    void showShelfRequested();
    // The card for the item at `path` is on screen, translucent as designed: it announced the
    // arrival. Not emitted without a main screen or a compositor.
    void cardShown(const QString& path);

private:
    void fade();
    void setState(State state);

    std::unique_ptr<ArrivalWindow> panel_;
    QTimer dismissal_;
    QPointer<QVariantAnimation> slide_;
    QPointer<QVariantAnimation> fading_;
    State state_ = State::hidden;
    DesktopNotification notification_;
    std::function<QScreen*()> mainScreen_;
    std::uint64_t generation_ = 0;
    bool notifiesWithoutCard_ = true;
};

}  // namespace zephlora
