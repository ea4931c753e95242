#pragma once

#include <QObject>
#include <QPointer>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/job_delivery.h"

namespace zephlora {

// Many short jobs (decoding a picture, copying a file for a drag, a look-up) on at most
// `threads` worker threads, started in the order given. Threads start as work arrives and stay
// until the queue goes. Destroying the queue drops the jobs that have not started (unless it
// was made to finish them), stops the ones running and waits for them, so whatever they use may
// go right after it.
class JobQueue {
public:
    enum class AtEnd {
        drop,    // jobs still waiting never run
        finish,  // they all run first, unstopped (clean-ups that must not be lost)
    };

    // `name` names the threads (the first 15 bytes) for debuggers and `top -H`.
    JobQueue(std::string name, std::size_t threads, AtEnd atEnd = AtEnd::drop);
    ~JobQueue();
    JobQueue(const JobQueue&) = delete;
    JobQueue& operator=(const JobQueue&) = delete;

    // The queue for work of no particular owner, as many threads as the machine has cores; it
    // lasts until the program ends, and each application object waits for its work as it goes.
    static JobQueue& shared();

    // Queues `work` (taking a std::stop_token, or nothing) and hands its result or exception to
    // `done` on the main thread, as job_delivery::deliver describes. A stop requested through the
    // returned source before the work starts drops it, and `done` is never called.
    template <typename Work, typename Done, typename Orphaned = job_delivery::Drop>
    std::stop_source run(QObject* context, Work work, Done done, Orphaned orphaned = {}) {
        return post([context = QPointer<QObject>(context), work = std::move(work),
                     done = std::move(done),
                     orphaned = std::move(orphaned)](std::stop_token stop) mutable {
            job_delivery::deliver(context, work, std::move(done), std::move(stop),
                                  std::move(orphaned));
        });
    }

    // Queues work that reports by itself. It must not throw.
    std::stop_source post(std::function<void(std::stop_token)> work);

    // Drops the jobs that have not started.
    void clear();
    // Waits until no job runs or waits.
    void waitForIdle();

private:
    struct Entry {
        std::function<void(std::stop_token)> work;
        std::stop_source stop;
    };
    void serve(std::stop_token closing);

    const std::string name_;
    const std::size_t maxThreads_;
    const AtEnd atEnd_;
    std::mutex mutex_;
    std::condition_variable_any arrived_;  // a job for the threads
    std::condition_variable settled_;      // a job ended or was dropped
    std::deque<Entry> pending_;
    std::vector<std::stop_source> running_;  // of the jobs running now
    std::size_t idle_ = 0;
    std::vector<std::jthread> threads_;  // last: they go first
};

}  // namespace zephlora
