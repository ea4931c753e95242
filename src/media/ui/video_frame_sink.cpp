#include "media/ui/video_frame_sink.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <QVideoFrame>
#include <QVideoSink>

#include <utility>

namespace zephlora {

namespace {

QThread* frameThread = nullptr;

void stopFrameThread() {
    if (frameThread == nullptr)
        return;
    frameThread->quit();
    frameThread->wait();
    delete frameThread;
    frameThread = nullptr;
}

}  // namespace

QThread* VideoFrameSink::videoFrameThread() {
    if (frameThread == nullptr) {
        frameThread = new QThread;
        frameThread->setObjectName(QStringLiteral("zephlora video frames"));
        frameThread->start();
        qAddPostRoutine(stopFrameThread);
    }
    return frameThread;
}

VideoFrameSink::VideoFrameSink(std::shared_ptr<VideoFrameMailbox> mailbox)
    : mailbox_(std::move(mailbox)), sink_(new QVideoSink(this)) {
    connect(sink_, &QVideoSink::videoFrameChanged, this, &VideoFrameSink::take,
            Qt::DirectConnection);
    // Qt's renderer follows the sink to its thread when the player first asks for it, so the move
    // comes before the sink is given to a player.
    moveToThread(videoFrameThread());
}

VideoFrameSink::~VideoFrameSink() = default;

void VideoFrameSink::take(const QVideoFrame& frame) {
    // A flush (seek, pause, new source) brings an empty frame: the last picture stays until the
    // next one, as a still picture should.
    if (!frame.isValid())
        return;
    if (QThread::currentThread() == QCoreApplication::instance()->thread()) {
        QMutexLocker lock(&mailbox_->mutex);
        ++mailbox_->framesOnMainThread;
    }
    // The streaming thread waits until this returns, and the main thread may be waiting for the
    // streaming thread: keep the frame and convert it once the hand-over is done. Frames that
    // come meanwhile replace it unconverted.
    waiting_ = frame;
    if (!converting_) {
        converting_ = true;
        QMetaObject::invokeMethod(this, &VideoFrameSink::convert, Qt::QueuedConnection);
    }
}

void VideoFrameSink::reconvert() {
    QMetaObject::invokeMethod(this, [this] {
        if (converting_ || !last_.isValid())
            return;  // a newer frame is on its way anyway
        take(last_);
    });
}

void VideoFrameSink::convert() {
    converting_ = false;
    const QVideoFrame frame = std::exchange(waiting_, QVideoFrame());
    last_ = frame;
    QSize bound;
    {
        QMutexLocker lock(&mailbox_->mutex);
        bound = mailbox_->bound;
    }
    QImage image = frame.toImage();  // upright by the video's orientation
    if (image.isNull())
        return;
    if (!bound.isEmpty() && (image.width() > bound.width() || image.height() > bound.height()))
        image = image.scaled(bound, Qt::KeepAspectRatio, Qt::SmoothTransformation);

    QMutexLocker lock(&mailbox_->mutex);
    mailbox_->image = std::move(image);
    ++mailbox_->frames;
    // One call waits at a time; the reader takes whatever picture is newest when it runs. The
    // reader cannot go while the lock is held (it clears itself under it first).
    if (mailbox_->reader != nullptr && !mailbox_->notified) {
        mailbox_->notified = true;
        QMetaObject::invokeMethod(mailbox_->reader, "frameReady", Qt::QueuedConnection);
    }
}

}  // namespace zephlora
