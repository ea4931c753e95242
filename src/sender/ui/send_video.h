#pragma once

#include <QtQml/qqml.h>
#include <QImage>
#include <QMediaPlayer>
#include <QPointer>
#include <QVideoFrame>

#include <optional>

#include "sender/item_player.h"

namespace zephlora {

// The one QMediaPlayer a send window plays its video items in: made when the window is (or the
// first video comes) and kept for every later video. The view shows `player`.
class SendVideo : public ItemPlayer {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Each send window is given its controller's")
    // The player while it shows a video; null otherwise.
    Q_PROPERTY(QMediaPlayer* player READ player NOTIFY playerChanged)

public:
    using ItemPlayer::ItemPlayer;

    QMediaPlayer* player() const { return loaded_ ? player_.data() : nullptr; }
    // The player that ready() made, shown or not.
    QMediaPlayer* mediaPlayer() const { return player_; }

    void ready() override;
    void load(const std::filesystem::path& file) override;
    void unload() override;
    void play() override;
    void pause() override;
    bool isPlaying() const override;
    std::optional<std::int64_t> position() const override;

    // The picture shown now, upright, at most kFrameMaxPixels on a side; with
    // `requireNewFrame`, none unless it changed since the last call.
    static constexpr int kFrameMaxPixels = 480;
    std::optional<QImage> frame(bool requireNewFrame);

signals:
    void playerChanged();

private:
    QPointer<QMediaPlayer> player_;
    bool loaded_ = false;
    QVideoFrame lastFrame_;  // the picture frame() last gave
};

}  // namespace zephlora
