#include "platform/main_thread.h"

#include <QCoreApplication>
#include <QObject>

#include <deque>
#include <mutex>
#include <utility>

#include "platform/work_pump.h"

namespace zephlora {

namespace {

struct Queue : WorkPump::Queue {
    WorkPump* pump = nullptr;  // the running application's
};

// Never destroyed: an application object that outlives static destruction still finds it.
Queue& queue() {
    static Queue* const queue = new Queue;
    return *queue;
}

// Runs in every application object's constructor, so the pump belongs to the main thread from
// its first moment; it goes with the application, and so does the work still waiting.
void startPump() {
    auto* app = QCoreApplication::instance();
    auto* pump = new WorkPump(queue());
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
    q.pump->schedule();
}

}  // namespace zephlora
