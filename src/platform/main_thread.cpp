#include "platform/main_thread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>

#include <deque>
#include <mutex>
#include <utility>

namespace zephlora {

namespace {

// The work itself travels through a queue of ours, and Qt's event only says "run the next one",
// through a method called by name: every hand-over is then a mutex that ThreadSanitizer sees,
// none of it hidden in Qt's event queue.
class Pump : public QObject {
    Q_OBJECT

public:
    Q_INVOKABLE void runNext();
};

struct Queue {
    std::mutex mutex;
    std::deque<std::function<void()>> pending;
    Pump* pump = nullptr;  // the running application's
};

// Never destroyed: an application object that outlives static destruction still finds it.
Queue& queue() {
    static Queue* const queue = new Queue;
    return *queue;
}

void Pump::runNext() {
    std::function<void()> work;
    {
        std::lock_guard lock(queue().mutex);
        if (queue().pending.empty())
            return;
        work = std::move(queue().pending.front());
        queue().pending.pop_front();
    }
    work();
}

// Runs in every application object's constructor, so the pump belongs to the main thread from
// its first moment; it goes with the application, and so does the work still waiting.
void startPump() {
    auto* app = QCoreApplication::instance();
    auto* pump = new Pump;
    pump->setParent(app);
    {
        std::lock_guard lock(queue().mutex);
        queue().pump = pump;
        queue().pending.clear();
    }
    QObject::connect(pump, &QObject::destroyed, [] {
        std::deque<std::function<void()>> dropped;
        std::lock_guard lock(queue().mutex);
        dropped.swap(queue().pending);
        queue().pump = nullptr;
    });
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(startPump)

void postToMainThread(std::function<void()> work) {
    Queue& q = queue();
    std::lock_guard lock(q.mutex);  // the pump cannot go meanwhile
    if (q.pump == nullptr)
        return;  // no application (any more)
    q.pending.push_back(std::move(work));
    QMetaObject::invokeMethod(q.pump, "runNext", Qt::QueuedConnection);
}

}  // namespace zephlora

#include "main_thread.moc"
