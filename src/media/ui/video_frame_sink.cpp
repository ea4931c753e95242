#include "media/ui/video_frame_sink.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <QVideoFrame>
#include <QVideoSink>

#include <utility>

#include "platform/work_thread.h"

namespace zephlora {

namespace {

WorkThread* frameThread = nullptr;

void stopFrameThread() {
    delete std::exchange(frameThread, nullptr);
}

// The one thread on which every sink takes its frames; started on first use and stopped when the
// application object goes.
WorkThread& videoFrameThread() {
    if (frameThread == nullptr) {
        frameThread = new WorkThread(QStringLiteral("zephlora video frames"));
        qAddPostRoutine(stopFrameThread);
    }
    return *frameThread;
}

}  // namespace

VideoFrameSink* VideoFrameSink::make(std::shared_ptr<VideoFrameMailbox> mailbox) {
    VideoFrameSink* sink = nullptr;
    videoFrameThread().call([&] { sink = new VideoFrameSink(std::move(mailbox)); });
    return sink;
}

void VideoFrameSink::destroy(VideoFrameSink* sink) {
    if (frameThread == nullptr) {
        delete sink;  // the application and the thread are gone
        return;
    }
    frameThread->post([sink] { delete sink; });
}

VideoFrameSink::VideoFrameSink(std::shared_ptr<VideoFrameMailbox> mailbox)
    : mailbox_(std::move(mailbox)), sink_(new QVideoSink(this)) {
    // Qt's renderer follows the sink to its thread when the player first asks for it; this one
    // is made on the thread it stays on.
    connect(sink_, &QVideoSink::videoFrameChanged, this, &VideoFrameSink::take,
            Qt::DirectConnection);
}

VideoFrameSink::~VideoFrameSink() = default;

void VideoFrameSink::take(const QVideoFrame& frame) {
    // A flush (seek, pause, new source) brings an empty frame: the last picture stays until the
    // next one, as a still picture should.
    if (!frame.isValid())
        return;
    const std::lock_guard lock(mutex_);
    if (QThread::currentThread() == QCoreApplication::instance()->thread()) {
        const std::lock_guard mailboxLock(mailbox_->mutex);
        ++mailbox_->framesOnMainThread;
    }
    // The streaming thread waits until this returns, and the main thread may be waiting for the
    // streaming thread: keep the frame and convert it once the hand-over is done. Frames that
    // come meanwhile replace it unconverted.
    waiting_ = frame;
    if (!converting_) {
        converting_ = true;
        // Through Qt's queue, which drops the call if the sink goes first; this object lives
        // where the call runs, and Qt makes the call's event inside its own library.
        QMetaObject::invokeMethod(this, "convert", Qt::QueuedConnection);
    }
}

void VideoFrameSink::reconvert() {
    videoFrameThread().post([this] { convertLast(); });
}

void VideoFrameSink::convertLast() {
    QVideoFrame last;
    {
        const std::lock_guard lock(mutex_);
        if (converting_ || !last_.isValid())
            return;  // a newer frame is on its way anyway
        last = last_;
    }
    take(last);
}

void VideoFrameSink::convert() {
    QVideoFrame frame;
    {
        const std::lock_guard lock(mutex_);
        converting_ = false;
        frame = std::exchange(waiting_, QVideoFrame());
        last_ = frame;
    }
    QSize bound;
    {
        const std::lock_guard lock(mailbox_->mutex);
        bound = mailbox_->bound;
    }
    QImage image = frame.toImage();  // upright by the video's orientation
    if (image.isNull())
        return;
    if (!bound.isEmpty() && (image.width() > bound.width() || image.height() > bound.height()))
        image = image.scaled(bound, Qt::KeepAspectRatio, Qt::SmoothTransformation);

    const std::lock_guard lock(mailbox_->mutex);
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
