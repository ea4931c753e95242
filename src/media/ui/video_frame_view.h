#pragma once

#include <QtQml/qqmlregistration.h>
#include <QImage>
#include <QMediaPlayer>
#include <QPointer>
#include <QQuickItem>

#include <memory>

namespace zephlora {

struct VideoFrameMailbox;
class VideoFrameSink;

// Shows the pictures of `player`, fitted into the item with their aspect ratio kept (the rest
// stays clear), in place of Qt's VideoOutput. The player's frames go to a sink on the video-frame
// thread (VideoFrameSink), which also turns them into images no larger than the item; the main
// thread only swaps in the newest image and repaints. Works with every scene-graph backend,
// software included.
class VideoFrameView : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QMediaPlayer* player READ player WRITE setPlayer NOTIFY playerChanged)
    // Pictures shown so far, and how many of their frames reached the sink on the main thread
    // (none should).
    Q_PROPERTY(qint64 framesShown READ framesShown NOTIFY frameShown)
    Q_PROPERTY(qint64 framesOnMainThread READ framesOnMainThread NOTIFY frameShown)
    // The size of the picture now shown, in pixels; empty before the first one.
    Q_PROPERTY(QSize pictureSize READ pictureSize NOTIFY frameShown)

public:
    explicit VideoFrameView(QQuickItem* parent = nullptr);
    ~VideoFrameView() override;

    QMediaPlayer* player() const { return player_; }
    // Gives the player this item's sink, taking it from the previous player.
    void setPlayer(QMediaPlayer* player);
    // The sink the player is given; it belongs to the video-frame thread.
    QVideoSink* videoSink() const;

    qint64 framesShown() const { return framesShown_; }
    qint64 framesOnMainThread() const { return framesOnMainThread_; }
    QSize pictureSize() const { return picture_.size(); }
    QImage picture() const { return picture_; }

    // Makes the Zephlora.Media QML module (this item, the drag-out handle, the video window)
    // known to QML; safe to call repeatedly.
    static void registerQmlType();

signals:
    void playerChanged();
    void frameShown();

protected:
    QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData* data) override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
    void itemChange(ItemChange change, const ItemChangeData& value) override;

private:
    Q_INVOKABLE void frameReady();
    void detach();
    void updateBound();

    std::shared_ptr<VideoFrameMailbox> mailbox_;
    VideoFrameSink* sink_;
    QPointer<QMediaPlayer> player_;
    QImage picture_;
    qint64 textureKey_ = 0;
    qint64 framesShown_ = 0;
    qint64 framesOnMainThread_ = 0;
};

}  // namespace zephlora
