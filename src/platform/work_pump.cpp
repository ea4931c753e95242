/*
 * Runs one queued job per scheduled call: it pops the job under the queue's mutex, runs it
 * outside, and does nothing if the queue is empty.
 */
#include "platform/work_pump.h"

#include <utility>

namespace zephlora {

void WorkPump::runNext() {
    std::function<void()> work;
    {
        std::lock_guard lock(queue_.mutex);
        if (queue_.pending.empty())
            return;
        work = std::move(queue_.pending.front());
        queue_.pending.pop_front();
    }
    work();
}

}  // namespace zephlora
