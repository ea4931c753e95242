/*
 * Shows a short-lived window on the main screen announcing a received item. `show` posts a desktop
 * notification when no card can be shown translucent (if that is enabled), then replaces any
 * current card: it places the window at its start frame, slides it to its final frame, and starts
 * the dismissal timer. When the timer fires, `fade` lowers the opacity to zero and then destroys
 * the window. A generation counter makes late picture loads and fade completions from a replaced
 * card do nothing. `setState` emits only real changes.
 */
#include "handoff/ui/arrival_panel.h"

#include <QEasingCurve>
#include <QFileInfo>
#include <QIcon>
#include <QImageReader>
#include <QMimeDatabase>
#include <QScreen>
#include <QVariantAnimation>

#include "handoff/ui/arrival_window.h"
#include "handoff/ui/compositor.h"
#include "handoff/ui/screen_display.h"
#include "platform/background.h"
#include "ui/reduced_motion.h"

namespace zephlora {

ArrivalPanel::ArrivalPanel(QObject* parent)
    : QObject(parent), notification_(this), mainScreen_(screens::mainScreen) {
    dismissal_.setSingleShot(true);
    dismissal_.setTimerType(Qt::PreciseTimer);
    dismissal_.setInterval(kShown);
    connect(&dismissal_, &QTimer::timeout, this, &ArrivalPanel::fade);
    connect(&notification_, &DesktopNotification::showShelfRequested, this,
            &ArrivalPanel::showShelfRequested);
}

ArrivalPanel::~ArrivalPanel() = default;

QRect ArrivalPanel::finalFrame(SendEdge edge, const QRect& visible) {
    const int w = ArrivalCard::kWidth;
    const int h = ArrivalCard::kHeight;
    // Centre positions; with a visible area of (0, 0, 1920, 1080) a card 88 high gets a centred y
    // of 540 - 44 = 496.
    const int midX = visible.x() + visible.width() / 2 - w / 2;
    const int midY = visible.y() + visible.height() / 2 - h / 2;
    // The edge is the one the sender threw towards, so the card appears on the opposite side,
    // `kMargin` in from it.
    switch (edge) {
        case SendEdge::right:  // the sender threw right: it arrives on the left
            return {visible.x() + kMargin, midY, w, h};
        case SendEdge::left:
            return {visible.x() + visible.width() - w - kMargin, midY, w, h};
        case SendEdge::top:  // thrown up: it rises from the bottom
            return {midX, visible.y() + visible.height() - h - kMargin, w, h};
        case SendEdge::bottom:
            return {midX, visible.y() + kMargin, w, h};
    }
    return {midX, midY, w, h};
}

QRect ArrivalPanel::startFrame(SendEdge edge, const QRect& visible, bool reduceMotion) {
    const QRect end = finalFrame(edge, visible);
    if (reduceMotion)
        return end;
    // The card starts one card width or height further out on its side and slides in. With reduced
    // motion the start equals the end, so there is no slide.
    switch (edge) {
        case SendEdge::right:
            return end.translated(-ArrivalCard::kWidth, 0);
        case SendEdge::left:
            return end.translated(ArrivalCard::kWidth, 0);
        case SendEdge::top:
            return end.translated(0, ArrivalCard::kHeight);
        case SendEdge::bottom:
            return end.translated(0, -ArrivalCard::kHeight);
    }
    return end;
}

QImage ArrivalPanel::pictureFor(const std::filesystem::path& url, bool isFolder) {
    const QString path = QString::fromStdString(url.string());
    if (!isFolder) {
        QImageReader reader(path);
        // Applies the image's stored orientation; the size read next is checked to avoid decoding
        // unreadable files.
        reader.setAutoTransform(true);
        const QSize size = reader.size();
        if (size.isValid() && !size.isEmpty()) {
            // Decoded already scaled to fit `kPictureMaxPixels` on its longer side, keeping the
            // aspect ratio.
            reader.setScaledSize(
                size.scaled(kPictureMaxPixels, kPictureMaxPixels, Qt::KeepAspectRatio));
            const QImage image = reader.read();
            if (!image.isNull())
                return image;
        }
    }
    // Folders, unreadable images and files that are not images use a theme icon, falling back to a
    // bundled SVG.
    QIcon icon;
    if (isFolder) {
        icon = QIcon::fromTheme(QStringLiteral("folder"),
                                QIcon(QStringLiteral(":/zephlora/assets/icons/folder.svg")));
    } else {
        const QMimeType type = QMimeDatabase().mimeTypeForFile(path);
        icon = QIcon::fromTheme(
            type.iconName(),
            QIcon::fromTheme(type.genericIconName(),
                             QIcon(QStringLiteral(":/zephlora/assets/icons/file.svg"))));
    }
    // Half the size at a device pixel ratio of 2, so the icon image is about as many pixels across
    // as the size limit.
    return icon.pixmap(QSize(kPictureMaxPixels / 2, kPictureMaxPixels / 2), 2.0).toImage();
}

void ArrivalPanel::show(const ReceivedFile& file) {
    const QString name = QString::fromStdString(file.url.filename().string());
    QScreen* screen = mainScreen_();
    const bool translucent = Compositor::isActive();
    // The notification stands in for the card when there is no screen or no compositor, and only
    // when `notifiesWithoutCard_` allows it.
    if ((screen == nullptr || !translucent) && notifiesWithoutCard_)
        notification_.post(QStringLiteral("On Shelf"), name);
    if (screen == nullptr)
        return;

    // Any current card's timers and animations are stopped and its window hidden before the new
    // one replaces it.
    dismissal_.stop();
    if (slide_)
        slide_->stop();
    if (fading_)
        fading_->stop();
    if (panel_)
        panel_->hide();
    // Incremented before any callback captures it, so earlier callbacks see a different value.
    const std::uint64_t generation = ++generation_;

    const bool reduce = ReducedMotion::instance().isOn();
    const QRect visible = screen->availableGeometry();
    const QRect end = finalFrame(file.edge, visible);
    const QRect start = startFrame(file.edge, visible, reduce);

    // Starts without a picture; the background read fills it in later.
    panel_ = std::make_unique<ArrivalWindow>(ArrivalCard{name, file.edge, {}});
    panel_->setScreen(screen);
    panel_->setGeometry(start);
    panel_->setTranslucent(translucent);
    panel_->show();
    panel_->raise();
    setState(State::showing);
    if (translucent)
        emit cardShown(QString::fromStdString(file.url.string()));

    // No animation when start and end match, as they do with reduced motion.
    if (start != end) {
        auto* slide = new QVariantAnimation(this);
        slide->setDuration(static_cast<int>(kSlide.count()));
        slide->setEasingCurve(QEasingCurve::OutCubic);
        slide->setStartValue(start.topLeft());
        slide->setEndValue(end.topLeft());
        ArrivalWindow* window = panel_.get();
        connect(slide, &QVariantAnimation::valueChanged, window,
                [window](const QVariant& value) { window->setPosition(value.toPoint()); });
        slide_ = slide;
        slide->start(QAbstractAnimation::DeleteWhenStopped);
    }
    // The display time is counted from the show, so it overlaps the slide.
    dismissal_.start();

    // The picture is read off the main thread; a newer arrival makes it moot.
    const std::filesystem::path url = file.url;
    const bool isFolder = file.isFolder;
    runInBackground(
        this, [url, isFolder] { return pictureFor(url, isFolder); },
        [this, generation](std::exception_ptr, std::optional<QImage> picture) {
            // Applied only while this card is still the newest and still exists.
            if (generation == generation_ && panel_ && picture)
                panel_->setPicture(*picture);
        });
}

// A card already destroyed is ignored.
void ArrivalPanel::fade() {
    if (!panel_)
        return;
    setState(State::fading);
    auto* fading = new QVariantAnimation(this);
    fading->setDuration(static_cast<int>(kFade.count()));
    fading->setStartValue(1.0);
    fading->setEndValue(0.0);
    ArrivalWindow* window = panel_.get();
    connect(fading, &QVariantAnimation::valueChanged, window,
            [window](const QVariant& value) { window->setOpacity(value.toReal()); });
    const std::uint64_t generation = generation_;
    // The window is destroyed only if no newer card arrived during the fade.
    connect(fading, &QVariantAnimation::finished, this, [this, generation] {
        if (generation != generation_)
            return;  // a newer card took over meanwhile
        panel_.reset();
        setState(State::hidden);
    });
    fading_ = fading;
    fading->start(QAbstractAnimation::DeleteWhenStopped);
}

void ArrivalPanel::setState(State state) {
    if (state == state_)
        return;
    state_ = state;
    emit stateChanged();
}

}  // namespace zephlora
