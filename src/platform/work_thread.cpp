#include "platform/work_thread.h"

#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <utility>

namespace zephlora {

// Lives on its thread from its first moment: made there, so nothing of it crosses over unseen.
class WorkThread::Pump : public QObject {
    Q_OBJECT

public:
    explicit Pump(WorkThread& owner) : owner_(owner) {}
    Q_INVOKABLE void runNext() { owner_.runNext(); }

private:
    WorkThread& owner_;
};

class WorkThread::Loop : public QThread {
public:
    explicit Loop(WorkThread& owner) : owner_(owner) {}

protected:
    void run() override {
        Pump pump(owner_);
        {
            std::lock_guard lock(owner_.mutex_);
            owner_.pump_ = &pump;
            // Work posted before the pump was there.
            for (std::size_t i = 0; i < owner_.pending_.size(); ++i)
                QMetaObject::invokeMethod(&pump, "runNext", Qt::QueuedConnection);
        }
        exec();
        std::lock_guard lock(owner_.mutex_);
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
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return pending_.empty() && pump_ == nullptr; });
    lock.unlock();
    thread_->wait();
}

QThread* WorkThread::thread() const {
    return thread_.get();
}

void WorkThread::post(std::function<void()> work) {
    std::lock_guard lock(mutex_);
    pending_.push_back(std::move(work));
    if (pump_ != nullptr)
        QMetaObject::invokeMethod(pump_, "runNext", Qt::QueuedConnection);
}

void WorkThread::call(const std::function<void()>& work) {
    bool done = false;
    post([&] {
        work();
        std::lock_guard lock(mutex_);
        done = true;
        changed_.notify_all();
    });
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return done; });
}

void WorkThread::runNext() {
    std::function<void()> work;
    {
        std::lock_guard lock(mutex_);
        if (pending_.empty())
            return;
        work = std::move(pending_.front());
        pending_.pop_front();
    }
    work();
}

}  // namespace zephlora

#include "work_thread.moc"
