#pragma once

#include <QString>

#include <condition_variable>
#include <functional>
#include <memory>

#include "platform/work_pump.h"

class QThread;

namespace zephlora {

// A thread with a Qt event loop, to which work is handed through a WorkPump, as postToMainThread
// hands it to the main thread. Objects that work makes there live on this thread.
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

    WorkPump::Queue queue_;
    std::condition_variable changed_;
    WorkPump* pump_ = nullptr;  // made on the thread; null until it runs and once it stops
    std::unique_ptr<Loop> thread_;
};

}  // namespace zephlora
