#pragma once

#include <QObject>
#include <QPointer>

#include <stop_token>
#include <thread>
#include <utility>

#include "platform/job_delivery.h"

namespace zephlora {

// One piece of long work (a transfer, an accept loop, preparing an item) on a thread of its own,
// its result handed to the main thread. The handle owns the thread: replacing or destroying it
// requests a stop and waits for the work to return, so nothing the work uses may go first.
// Stopping reaches the work only through its std::stop_token (a stop_callback on it can shut a
// socket down); work that blocks must therefore take the token or have a deadline of its own.
class Job {
public:
    Job() = default;
    Job(Job&&) noexcept = default;
    // Stops and waits for the job this one held.
    Job& operator=(Job&&) noexcept = default;
    ~Job() = default;  // stops and waits

    // Runs `work` (taking a std::stop_token, or nothing) and hands its result or exception to
    // `done` on the main thread, as job_delivery::deliver describes; `done` is skipped when
    // `context` is gone by then, and a result nobody takes goes to `orphaned`.
    template <typename Work, typename Done, typename Orphaned = job_delivery::Drop>
    static Job start(QObject* context, Work work, Done done, Orphaned orphaned = {}) {
        Job job;
        job.thread_ = std::jthread([context = QPointer<QObject>(context), work = std::move(work),
                                    done = std::move(done),
                                    orphaned = std::move(orphaned)](std::stop_token stop) mutable {
            job_delivery::deliver(context, work, std::move(done), std::move(stop),
                                  std::move(orphaned));
        });
        return job;
    }

    // Runs `work` that reports to the main thread by itself, for as long as it takes.
    template <typename Work>
    static Job run(Work work) {
        Job job;
        job.thread_ = std::jthread([work = std::move(work)](std::stop_token stop) mutable {
            job_delivery::call(work, std::move(stop));
        });
        return job;
    }

    // Fires the work's stop token; returns at once.
    void requestStop() { thread_.request_stop(); }
    // Waits until the work has returned (its result may still be on its way to `done`).
    void wait() {
        if (thread_.joinable())
            thread_.join();
    }
    // Started and not yet waited for.
    bool active() const { return thread_.joinable(); }

private:
    std::jthread thread_;
};

}  // namespace zephlora
