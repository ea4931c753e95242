#pragma once

#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

class QThread;

namespace zephlora {

// A thread with a Qt event loop, to which work is handed through a queue of ours: Qt's event only
// says "run the next one", so every hand-over is a mutex that ThreadSanitizer sees, as with
// postToMainThread. Objects that work makes there live on this thread.
class WorkThread {
public:
    explicit WorkThread(const QString& name);
    // Runs the work already handed over, then stops the loop and waits for the thread.
    ~WorkThread();
    WorkThread(const WorkThread&) = delete;
    WorkThread& operator=(const WorkThread&) = delete;

    // Runs `work` on the thread, in order of posting. Safe from any thread but this one's own
    // destructor.
    void post(std::function<void()> work);
    // Runs `work` on the thread and returns once it is done. Never from the thread itself.
    void call(const std::function<void()>& work);

    QThread* thread() const;

private:
    class Loop;
    class Pump;

    void runNext();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> pending_;
    Pump* pump_ = nullptr;  // made on the thread; null until it runs and once it stops
    std::unique_ptr<Loop> thread_;
};

}  // namespace zephlora
