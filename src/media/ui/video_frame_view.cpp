/*
 * Shows a video's frames in a Qt Quick scene without ever taking a frame on the main thread. Each
 * view makes its own VideoFrameSink on the frame thread and shares a mailbox with it. setPlayer
 * hands that sink to a QMediaPlayer. The sink leaves scaled pictures in the mailbox and queues
 * frameReady here, which copies the newest one and schedules a repaint. Size and pixel-ratio
 * changes write the mailbox bound, so pictures are scaled to the item's device pixels.
 */
#include "media/ui/video_frame_view.h"

#include <QQmlEngine>
#include <QQuickWindow>
#include <QSGImageNode>
#include <QVideoSink>

#include <cmath>

#include "media/ui/video_frame_sink.h"

// Generated with the Zephlora.Media QML module.
void qml_register_types_Zephlora_Media();

namespace zephlora {

VideoFrameView::VideoFrameView(QQuickItem* parent)
    : QQuickItem(parent),
      mailbox_(std::make_shared<VideoFrameMailbox>()),
      sink_(VideoFrameSink::make(mailbox_)) {
    setFlag(ItemHasContents);
    // The reader is set under the mailbox lock because the sink reads it under the same lock when
    // it decides to queue frameReady.
    const std::lock_guard lock(mailbox_->mutex);
    mailbox_->reader = this;
}

VideoFrameView::~VideoFrameView() {
    {
        // Once this runs, the sink can queue no further frameReady calls to this object, since it
        // checks the reader under the same lock.
        const std::lock_guard lock(mailbox_->mutex);
        mailbox_->reader = nullptr;
    }
    // The player lets go of the sink here, on the main thread, before the sink goes on its own.
    detach();
    VideoFrameSink::destroy(sink_);
}

void VideoFrameView::registerQmlType() {
    // Importing the module registers its types, once this reference has linked them in.
    volatile auto registration = &qml_register_types_Zephlora_Media;
    Q_UNUSED(registration);
}

QVideoSink* VideoFrameView::videoSink() const {
    return sink_->videoSink();
}

void VideoFrameView::setPlayer(QMediaPlayer* player) {
    if (player == player_)
        return;
    detach();
    player_ = player;
    if (player_)
        player_->setVideoSink(videoSink());
    emit playerChanged();
}

void VideoFrameView::detach() {
    // The sink is only taken back if the player still uses it, so a player that was given another
    // sink keeps that one.
    if (player_ && player_->videoSink() == videoSink())
        player_->setVideoSink(nullptr);
    player_ = nullptr;
}

void VideoFrameView::frameReady() {
    {
        const std::lock_guard lock(mailbox_->mutex);
        // Clearing the flag lets the sink queue the next call; pictures that arrive before then
        // only replace the image.
        mailbox_->notified = false;
        picture_ = mailbox_->image;
        framesShown_ = mailbox_->frames;
        framesOnMainThread_ = mailbox_->framesOnMainThread;
    }
    update();
    emit frameShown();
}

void VideoFrameView::updateBound() {
    // A 320x180 item at a pixel ratio of 1.5 gives a bound of 480x270.
    const qreal ratio = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    const QSize bound(static_cast<int>(std::ceil(width() * ratio)),
                      static_cast<int>(std::ceil(height() * ratio)));
    bool grown = false;
    {
        const std::lock_guard lock(mailbox_->mutex);
        // Shrinking only stores the new bound: the current picture stays, and later frames come
        // out smaller.
        grown =
            bound.width() > mailbox_->bound.width() || bound.height() > mailbox_->bound.height();
        mailbox_->bound = bound;
    }
    // A paused video brings no new frame: the picture is made again at the larger size.
    if (grown)
        sink_->reconvert();
}

void VideoFrameView::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() != oldGeometry.size())
        updateBound();
}

void VideoFrameView::itemChange(ItemChange change, const ItemChangeData& value) {
    QQuickItem::itemChange(change, value);
    if (change == ItemSceneChange || change == ItemDevicePixelRatioHasChanged)
        updateBound();
}

QSGNode* VideoFrameView::updatePaintNode(QSGNode* old, UpdatePaintNodeData* /*data*/) {
    // Resetting the key makes the next node upload its texture afresh.
    if (picture_.isNull() || width() <= 0 || height() <= 0) {
        delete old;
        textureKey_ = 0;
        return nullptr;
    }
    auto* node = static_cast<QSGImageNode*>(old);
    if (node == nullptr) {
        node = window()->createImageNode();
        node->setOwnsTexture(true);
        node->setFiltering(QSGTexture::Linear);
        textureKey_ = 0;
    }
    // The key changes only when frameReady copies a new image, so an unchanged picture is not
    // uploaded again.
    if (textureKey_ != picture_.cacheKey()) {
        node->setTexture(window()->createTextureFromImage(picture_));
        textureKey_ = picture_.cacheKey();
    }
    // A 1920x1080 picture in a 400x400 item fits as 400x225, placed at y 87.5.
    QSizeF fitted = QSizeF(picture_.size()).scaled(size(), Qt::KeepAspectRatio);
    node->setRect(
        QRectF(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted));
    return node;
}

}  // namespace zephlora
