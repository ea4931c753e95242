#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QVideoFrame>

#include <memory>
#include <mutex>

class QVideoSink;

namespace zephlora {

// The latest picture of a video, shared between the sink's thread, which writes it, and the main
// thread, which shows it.
struct VideoFrameMailbox {
    std::mutex mutex;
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
// larger than the mailbox's bound and left in the mailbox. Made and destroyed on that thread
// through its owner on the main thread (see VideoFrameView), so that nothing of it crosses
// between the threads through Qt's event queue, whose locks ThreadSanitizer cannot see.
class VideoFrameSink : public QObject {
    Q_OBJECT

public:
    // Makes a sink on the video-frame thread and returns once it is there.
    static VideoFrameSink* make(std::shared_ptr<VideoFrameMailbox> mailbox);
    // Destroys `sink` on the video-frame thread, after the work already handed to it.
    static void destroy(VideoFrameSink* sink);
    ~VideoFrameSink() override;

    QVideoSink* videoSink() const { return sink_; }
    // Converts the last frame again, for a bound that has grown while the video stands still.
    // Thread-safe.
    void reconvert();

private:
    explicit VideoFrameSink(std::shared_ptr<VideoFrameMailbox> mailbox);

    void take(const QVideoFrame& frame);
    Q_INVOKABLE void convert();
    void convertLast();

    std::shared_ptr<VideoFrameMailbox> mailbox_;
    QVideoSink* sink_;
    // Guards the three below: a frame that reaches the sink on the main thread meets the one
    // being converted on the video-frame thread.
    std::mutex mutex_;
    // The newest frame not yet converted, and the one converted last.
    QVideoFrame waiting_;
    QVideoFrame last_;
    bool converting_ = false;
};

}  // namespace zephlora
