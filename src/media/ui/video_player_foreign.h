#pragma once

#include <QtQml/qqml.h>
#include <QMediaPlayer>

namespace zephlora {

// The plain QMediaPlayer as the QML type `VideoPlayer`: QtMultimedia names only its own
// subclass (MediaPlayer), and the video window is handed the player TransferredVideo drives.
struct VideoPlayerForeign {
    Q_GADGET
    QML_FOREIGN(QMediaPlayer)
    QML_NAMED_ELEMENT(VideoPlayer)
    QML_UNCREATABLE("The video window is given its player")
};

}  // namespace zephlora
