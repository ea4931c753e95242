#include "media/ui/transferred_video.h"

#include <QAudioOutput>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMediaPlayer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QScreen>
#include <QUrl>
#include <QVideoFrame>
#include <QVideoSink>

#include <limits>

#include "media/ui/video_frame_view.h"

namespace zephlora {

namespace {

const char* const kWindowQml = "qrc:/qt/qml/Zephlora/Media/TransferredVideoWindow.qml";

QString titleFor(const QString& path) {
    return QFileInfo(path).fileName();
}

bool samePath(const QString& a, const QString& b) {
    return !a.isEmpty() && QDir::cleanPath(a) == QDir::cleanPath(b);
}

bool isLoaded(QMediaPlayer::MediaStatus status) {
    switch (status) {
        case QMediaPlayer::LoadedMedia:
        case QMediaPlayer::BufferingMedia:
        case QMediaPlayer::BufferedMedia:
        case QMediaPlayer::StalledMedia:
        case QMediaPlayer::EndOfMedia:
            return true;
        default:
            return false;
    }
}

}  // namespace

TransferredVideo::TransferredVideo(QObject* parent)
    : QObject(parent), player_(new QMediaPlayer(this)), audio_(new QAudioOutput(this)) {
    player_->setAudioOutput(audio_);
    stepTimer_.setSingleShot(true);
}

TransferredVideo::~TransferredVideo() {
    cancelLoading();
    player_->stop();
    delete closingWindow_.data();
    // The window goes before the engine that made it, without telling this object it closed.
    if (QQuickWindow* window = window_) {
        window_ = nullptr;
        disconnect(window, nullptr, this, nullptr);
        delete window;
    }
}

TransferredVideo::State TransferredVideo::state() const {
    if (!window_ && source_.isEmpty())
        return State::closed;
    return loading_ ? State::loading : State::showing;
}

std::optional<std::int64_t> TransferredVideo::milliseconds(const PlaybackPosition& position) {
    if (position.value < 0 || position.timescale <= 0)
        return std::nullopt;
    const std::int64_t timescale = position.timescale;
    const std::int64_t seconds = position.value / timescale;
    const std::int64_t rest = position.value % timescale;
    if (seconds > std::numeric_limits<std::int64_t>::max() / 1000 - 1)
        return std::nullopt;
    // rest < timescale < 2^31, so rest * 1000 cannot overflow.
    return seconds * 1000 + (rest * 1000 + timescale / 2) / timescale;
}

void TransferredVideo::play(const QString& path, const std::optional<PlaybackPosition>& position) {
    if (!window_)
        createWindow();
    loadItem(path, position);
    window_->setTitle(titleFor(path));
    window_->show();
    window_->raise();
    window_->requestActivate();
}

bool TransferredVideo::isShowing(const QString& path) const {
    return samePath(source_, path);
}

void TransferredVideo::relocate(const QString& from, const QString& to) {
    if (!samePath(source_, from))
        return;
    // A position given with the file and not yet applied travels on unchanged; otherwise the
    // video goes on where it is now, playing or paused as it is.
    std::optional<PlaybackPosition> carried = pendingPosition_;
    if (!carried) {
        const qint64 now = player_->position();
        if (now >= 0) {
            carried = PlaybackPosition{
                .value = now,
                .timescale = 1000,
                .wasPlaying = player_->playbackState() == QMediaPlayer::PlayingState};
        }
    }
    loadItem(to, carried);
    if (window_)
        window_->setTitle(titleFor(to));
}

void TransferredVideo::close(const QString& path) {
    if (!window_ || !samePath(source_, path))
        return;
    window_->close();
    teardown();  // in case the window stayed visible
}

void TransferredVideo::createWindow() {
    if (!engine_) {
        VideoFrameView::registerQmlType();
        engine_ = std::make_unique<QQmlEngine>();
        engine_->addImportPath(QStringLiteral("qrc:/qt/qml"));
    }
    QQmlComponent component(engine_.get(), QUrl(QString::fromLatin1(kWindowQml)));
    std::unique_ptr<QObject> object(
        component.createWithInitialProperties({{"player", QVariant::fromValue(player_)}}));
    auto* window = qobject_cast<QQuickWindow*>(object.get());
    if (window == nullptr) {
        // The window is compiled into the program; failing to build it is a defect, not a
        // condition to recover from.
        qFatal("The video window could not be created: %s", qPrintable(component.errorString()));
    }
    object.release();
    window_ = window;
    if (const QScreen* screen =
            window->screen() ? window->screen() : QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        window->setPosition(area.center() - QPoint(window->width() / 2, window->height() / 2));
    }
    // A closed window is hidden; minimising leaves it visible.
    connect(window, &QWindow::visibleChanged, this, [this](bool visible) {
        if (!visible)
            teardown();
    });
}

void TransferredVideo::loadItem(const QString& path,
                                const std::optional<PlaybackPosition>& position) {
    cancelLoading();
    source_ = path;
    pendingPosition_ = position;
    loading_ = true;
    loadingPosition_ = position;
    emit stateChanged();
    // Setting the source stops the previous item first.
    player_->setSource(QUrl::fromLocalFile(source_));
    if (!loadingPosition_ || !milliseconds(*loadingPosition_)) {
        finishLoading();
        return;
    }
    awaitLoaded();
}

void TransferredVideo::awaitLoaded() {
    const auto loaded = [this] {
        // Pausing the loaded file prerolls its first frame; the seek waits for that frame, so
        // that it lands on a prerolled pipeline and stops on the exact frame.
        awaitFrame(&TransferredVideo::seek);
        player_->pause();
    };
    if (isLoaded(player_->mediaStatus())) {
        loaded();
        return;
    }
    waits_.push_back(connect(player_, &QMediaPlayer::mediaStatusChanged, this,
                             [this, loaded](QMediaPlayer::MediaStatus status) {
                                 if (isLoaded(status)) {
                                     clearWaits();
                                     loaded();
                                 } else if (status == QMediaPlayer::InvalidMedia) {
                                     finishLoading();  // the play rule still applies
                                 }
                             }));
    // Too slow to load: go on without the seek.
    waits_.push_back(connect(&stepTimer_, &QTimer::timeout, this, [this] { finishLoading(); }));
    stepTimer_.start(kLoadTimeoutMs);
}

void TransferredVideo::clearWaits() {
    for (const QMetaObject::Connection& wait : waits_)
        disconnect(wait);
    waits_.clear();
    stepTimer_.stop();
}

void TransferredVideo::cancelLoading() {
    clearWaits();
    loading_ = false;
    loadingPosition_.reset();
}

void TransferredVideo::awaitFrame(void (TransferredVideo::*next)()) {
    const auto proceed = [this, next] {
        clearWaits();
        (this->*next)();
    };
    // The window's view gives the player its sink; only a real picture counts (a flush brings an
    // empty frame first).
    if (QVideoSink* sink = player_->videoSink()) {
        waits_.push_back(connect(sink, &QVideoSink::videoFrameChanged, this,
                                 [proceed](const QVideoFrame& frame) {
                                     if (frame.isValid())
                                         proceed();
                                 }));
    }
    waits_.push_back(connect(&stepTimer_, &QTimer::timeout, this, proceed));
    stepTimer_.start(kStepTimeoutMs);
}

void TransferredVideo::seek() {
    const std::int64_t target = *milliseconds(*loadingPosition_);
    if (player_->position() == target) {
        finishLoading();
        return;
    }
    // The seek is complete when the frame at the new position has been decoded.
    awaitFrame(&TransferredVideo::finishLoading);
    player_->setPosition(target);
}

void TransferredVideo::finishLoading() {
    if (!loading_)
        return;
    const std::optional<PlaybackPosition> position = loadingPosition_;
    cancelLoading();
    pendingPosition_.reset();
    if (!position || position->wasPlaying)
        player_->play();
    else
        player_->pause();
    emit stateChanged();
}

void TransferredVideo::teardown() {
    if (state() == State::closed)
        return;
    cancelLoading();
    player_->pause();
    source_.clear();
    pendingPosition_.reset();
    player_->setSource(QUrl());
    if (QQuickWindow* window = window_) {
        window_ = nullptr;
        disconnect(window, nullptr, this, nullptr);
        window->hide();
        // This may run inside the window's own signal: it goes later, but before the engine.
        delete closingWindow_.data();
        closingWindow_ = window;
        window->deleteLater();
    }
    emit stateChanged();
}

}  // namespace zephlora
