/*
 * Starts a QThread whose run() builds the WorkPump on that thread and publishes it under the
 * queue's mutex. post() appends work and schedules the pump once it exists. The destructor posts a
 * quit and waits until the queue is drained and run() has cleared the pump.
 */
#include "platform/work_thread.h"

#include <QThread>

#include <utility>

namespace zephlora {

class WorkThread::Loop : public QThread {
public:
    explicit Loop(WorkThread& owner) : owner_(owner) {}

protected:
    void run() override {
        // Made here, so that nothing of it crosses over unseen.
        WorkPump pump(owner_.queue_);
        {
            std::lock_guard lock(owner_.queue_.mutex);
            // Schedules once per job queued before the pump existed, because post() could not
            // schedule those.
            owner_.pump_ = &pump;
            // Work posted before the pump was there.
            for (std::size_t i = 0; i < owner_.queue_.pending.size(); ++i)
                pump.schedule();
        }
        exec();
        std::lock_guard lock(owner_.queue_.mutex);
        owner_.pump_ = nullptr;
        owner_.changed_.notify_all();
    }

private:
    WorkThread& owner_;
};

WorkThread::WorkThread(const QString& name) : thread_(std::make_unique<Loop>(*this)) {
    thread_->setObjectName(name);
    thread_->start();
}

WorkThread::~WorkThread() {
    post([this] { thread_->quit(); });
    std::unique_lock lock(queue_.mutex);
    // Waiting for both means every job ran and the pump, which lives on the thread's stack, is
    // gone before the thread is joined.
    changed_.wait(lock, [this] { return queue_.pending.empty() && pump_ == nullptr; });
    lock.unlock();
    thread_->wait();
}

QThread* WorkThread::thread() const {
    return thread_.get();
}

void WorkThread::post(std::function<void()> work) {
    std::lock_guard lock(queue_.mutex);
    queue_.pending.push_back(std::move(work));
    if (pump_ != nullptr)
        pump_->schedule();
}

void WorkThread::call(const std::function<void()>& work) {
    bool done = false;
    post([&] {
        work();
        std::lock_guard lock(queue_.mutex);
        done = true;
        changed_.notify_all();
    });
    std::unique_lock lock(queue_.mutex);
    changed_.wait(lock, [&] { return done; });
}

}  // namespace zephlora
