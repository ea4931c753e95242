#pragma once

#include <QImage>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QVideoFrame>

#include <memory>

class QThread;
class QVideoSink;

namespace zephlora {

// The latest picture of a video, shared between the sink's thread, which writes it, and the main
// thread, which shows it.
struct VideoFrameMailbox {
    QMutex mutex;
    QImage image;
    // Pictures are scaled down to fit this; an empty size keeps the frame's own.
    QSize bound;
    // Told through its frameReady() slot, queued, when a new picture waits; cleared by its owner
    // before it goes.
    QObject* reader = nullptr;
    bool notified = false;
    // Pictures made so far, and frames that reached the sink on the main thread (none should).
    long long frames = 0;
    long long framesOnMainThread = 0;
};

// A QVideoSink that lives on the video-frame thread instead of the main thread. Qt 6.4's
// GStreamer renderer hands every frame to its sink's thread and waits there (up to 300 ms) until
// it is taken, while opening, pausing and seeking wait on the main thread for that very frame:
// with the sink on the main thread each of them stalls the window. Here the frame is taken at once
// on a thread that is always free; afterwards the newest one is turned upright into an image no
// larger than the mailbox's bound and left in the mailbox. Made and destroyed through its owner on
// the main thread (see VideoFrameView); lives on videoFrameThread().
class VideoFrameSink : public QObject {
    Q_OBJECT

public:
    explicit VideoFrameSink(std::shared_ptr<VideoFrameMailbox> mailbox);
    ~VideoFrameSink() override;

    QVideoSink* videoSink() const { return sink_; }
    // Converts the last frame again, for a bound that has grown while the video stands still.
    // Thread-safe.
    void reconvert();

    // The one thread on which every sink takes its frames; started on first use and stopped when
    // the application object goes.
    static QThread* videoFrameThread();

private:
    void take(const QVideoFrame& frame);
    void convert();

    std::shared_ptr<VideoFrameMailbox> mailbox_;
    QVideoSink* sink_;
    // The newest frame not yet converted, and the one converted last; only this object's thread
    // touches them.
    QVideoFrame waiting_;
    QVideoFrame last_;
    bool converting_ = false;
};

}  // namespace zephlora
