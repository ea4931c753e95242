/*
 * Wraps one QMediaPlayer, made on first need, as an item player. load() points the player at a
 * local file and exposes it through player(); unload() hides it again. The playback calls act only
 * while a video is loaded, and frame() reads the video sink's current picture.
 */
#include "sender/ui/send_video.h"

#include <QAudioOutput>
#include <QUrl>
#include <QVideoSink>

#include <algorithm>

namespace zephlora {

void SendVideo::ready() {
    if (player_)
        return;
    player_ = new QMediaPlayer(this);
    // The audio output is parented to the player, so it is deleted with it.
    player_->setAudioOutput(new QAudioOutput(player_));
}

void SendVideo::load(const std::filesystem::path& file) {
    ready();
    player_->setSource(QUrl::fromLocalFile(QString::fromStdString(file.string())));
    loaded_ = true;
    emit playerChanged();
}

void SendVideo::unload() {
    if (!loaded_)
        return;
    // playerChanged goes out while the old source is still set; the stop and the cleared source
    // come after it.
    player_->pause();
    loaded_ = false;
    emit playerChanged();
    player_->stop();
    player_->setSource(QUrl());
}

void SendVideo::play() {
    if (QMediaPlayer* shown = player())
        shown->play();
}

void SendVideo::pause() {
    if (QMediaPlayer* shown = player())
        shown->pause();
}

bool SendVideo::isPlaying() const {
    const QMediaPlayer* shown = player();
    return shown && shown->playbackState() == QMediaPlayer::PlayingState;
}

std::optional<std::int64_t> SendVideo::position() const {
    const QMediaPlayer* shown = player();
    if (!shown || shown->position() < 0)
        return std::nullopt;
    return shown->position();
}

std::optional<QImage> SendVideo::frame(bool requireNewFrame) {
    const QMediaPlayer* shown = player();
    if (!shown || !shown->videoSink())
        return std::nullopt;
    const QVideoFrame frame = shown->videoSink()->videoFrame();
    // lastFrame_ is updated even when the conversion below fails, so with requireNewFrame a frame
    // that gave no image is not offered again.
    if (!frame.isValid() || (requireNewFrame && frame == lastFrame_))
        return std::nullopt;
    lastFrame_ = frame;
    QImage picture = frame.toImage();  // already upright
    if (picture.isNull())
        return std::nullopt;
    // Example: a 1920 by 1080 frame is scaled to 480 by 270; a 400 by 300 frame is left as it is.
    if (std::max(picture.width(), picture.height()) > kFrameMaxPixels)
        picture = picture.scaled(kFrameMaxPixels, kFrameMaxPixels, Qt::KeepAspectRatio,
                                 Qt::SmoothTransformation);
    return picture;
}

}  // namespace zephlora
