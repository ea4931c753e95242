#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QQuickWindow>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "media/video_presenter.h"
#include "protocol/messages.h"

class QAudioOutput;
class QMediaPlayer;
class QQmlEngine;

namespace zephlora {

// The receiver's one video window: plays a received video from the position its sender handed
// it off at, follows the file when it is saved elsewhere and closes when it is trashed. Main
// thread only; the player decodes on its own threads and the window's VideoFrameView takes its
// frames on another, so opening, seeking and pausing never wait on this one.
class TransferredVideo : public QObject, public VideoPresenter {
    Q_OBJECT

public:
    // closed: no window, nothing loaded. loading: the window shows a file whose position is not
    // applied yet. showing: the position is applied (or there was none).
    enum class State { closed, loading, showing };

    explicit TransferredVideo(QObject* parent = nullptr);
    ~TransferredVideo() override;

    // Shows the window with the file, brings it to the front and applies `position`: a usable
    // one (value >= 0, timescale > 0) is sought frame-exactly; playback starts unless the
    // position says the sender had paused.
    void play(const QString& path, const std::optional<PlaybackPosition>& position) override;
    bool isShowing(const QString& path) const override;
    // When `from` is loaded, reloads the video from `to` at the current position, playing or
    // paused as it was, without raising the window.
    void relocate(const QString& from, const QString& to) override;
    // When `path` is loaded, closes the window.
    void close(const QString& path) override;

    State state() const;
    QMediaPlayer* player() const { return player_; }
    // The window while it exists.
    QQuickWindow* window() const { return window_; }
    const QString& source() const { return source_; }
    const std::optional<PlaybackPosition>& pendingPosition() const { return pendingPosition_; }

    // A position as the player's milliseconds, rounded to the nearest one; none when it cannot
    // be sought (negative value, timescale of 0 or less).
    static std::optional<std::int64_t> milliseconds(const PlaybackPosition& position);

    // How long the position task waits for the file to load before it goes on without the
    // position, and for each frame after (the first, the one at the position) before it goes on
    // without that frame. A busy computer can take seconds to load a file, and giving up there
    // loses the position the sender was at; a missing frame only costs exactness.
    static constexpr int kLoadTimeoutMs = 10000;
    static constexpr int kStepTimeoutMs = 3000;

signals:
    void stateChanged();

private:
    void createWindow();
    void loadItem(const QString& path, const std::optional<PlaybackPosition>& position);
    void clearWaits();
    void cancelLoading();
    // The steps of the position task; each waits for one event of the player or a timeout.
    void awaitLoaded();
    void awaitFrame(void (TransferredVideo::*next)());
    void seek();
    void finishLoading();
    void teardown();

    QMediaPlayer* player_ = nullptr;
    QAudioOutput* audio_ = nullptr;
    std::unique_ptr<QQmlEngine> engine_;
    QPointer<QQuickWindow> window_;
    QString source_;
    std::optional<PlaybackPosition> pendingPosition_;
    // The running position task: what it applies, its pending wait and its timeout.
    bool loading_ = false;
    std::optional<PlaybackPosition> loadingPosition_;
    std::vector<QMetaObject::Connection> waits_;
    QTimer stepTimer_;
    QPointer<QQuickWindow> closingWindow_;
};

}  // namespace zephlora
