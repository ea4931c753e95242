#pragma once

#include <QObject>

#include <deque>
#include <functional>
#include <mutex>

namespace zephlora {

// Hands work to one thread's event loop through a queue of ours: Qt's event only says "run the
// next one", through a method called by name, so every hand-over is a mutex that
// ThreadSanitizer sees, none of it hidden in Qt's event queue. The pump lives on the thread that
// runs the work; the queue belongs to whoever posts.
class WorkPump : public QObject {
    Q_OBJECT

public:
    struct Queue {
        std::mutex mutex;
        std::deque<std::function<void()>> pending;
    };

    explicit WorkPump(Queue& queue) : queue_(queue) {}

    // Asks for one more run of the next piece of work; called with the queue's mutex held, so
    // that the pump cannot go meanwhile.
    void schedule() { QMetaObject::invokeMethod(this, "runNext", Qt::QueuedConnection); }

    Q_INVOKABLE void runNext();

private:
    Queue& queue_;
};

}  // namespace zephlora
