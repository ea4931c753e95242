/*
 * Implements a bounded pool of worker threads fed by a first-in, first-out queue of entries, each
 * paired with its own stop_source. post appends under the mutex and either starts a thread or
 * wakes an idle one. serve loops taking the front entry, skipping ones already stopped, and
 * records running stop sources so the destructor can stop them. settled_ is signalled whenever an
 * entry ends or is dropped, which is what waitForIdle waits on.
 */
#include "platform/job_queue.h"

#include <QCoreApplication>

#include <pthread.h>

#include <algorithm>

namespace zephlora {

namespace {

// The shared queue's work is done before the application object goes, as Qt's global pool's
// is: it may use what goes with the application.
void finishSharedWork() {
    JobQueue::shared().waitForIdle();
}

void finishSharedWorkAtTheEnd() {
    // qAddPostRoutine runs the function while the application object is destroyed; registering it
    // from the startup function arms it again for each new application object.
    qAddPostRoutine(finishSharedWork);  // once per application object
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(finishSharedWorkAtTheEnd)

JobQueue::JobQueue(std::string name, std::size_t threads, AtEnd atEnd)
    : name_(std::move(name)), maxThreads_(std::max<std::size_t>(1, threads)), atEnd_(atEnd) {}

JobQueue::~JobQueue() {
    if (atEnd_ == AtEnd::finish)
        waitForIdle();
    // Pending entries are moved out under the lock and destroyed after it is released, so what
    // they capture is freed without holding the mutex.
    std::deque<Entry> dropped;
    {
        std::lock_guard lock(mutex_);
        dropped.swap(pending_);
        for (std::stop_source& job : running_)
            job.request_stop();
    }
    dropped.clear();
    // Destroying each jthread requests its closing stop, which wakes the stop-aware wait in serve,
    // then joins; running jobs were asked to stop above.
    threads_.clear();  // each stops serving and is joined
}

JobQueue& JobQueue::shared() {
    // At least two threads even when hardware_concurrency reports 0 or 1.
    static JobQueue queue("zephlora jobs", std::max(2U, std::thread::hardware_concurrency()));
    return queue;
}

std::stop_source JobQueue::post(std::function<void(std::stop_token)> work) {
    std::stop_source stop;
    std::lock_guard lock(mutex_);
    pending_.push_back({std::move(work), stop});
    // Example: with idle_ 1 and pending_ now holding 2 entries, 1 < 2 starts a thread if below
    // maxThreads_; with idle_ 2, one waiter is notified instead.
    if (idle_ < pending_.size() && threads_.size() < maxThreads_)
        threads_.emplace_back([this](std::stop_token closing) { serve(std::move(closing)); });
    else
        arrived_.notify_one();
    return stop;
}

// dropped is declared before the lock, so its entries are destroyed after the lock is released.
void JobQueue::clear() {
    std::deque<Entry> dropped;
    std::lock_guard lock(mutex_);
    dropped.swap(pending_);
    settled_.notify_all();
}

void JobQueue::waitForIdle() {
    std::unique_lock lock(mutex_);
    settled_.wait(lock, [this] { return pending_.empty() && running_.empty(); });
}

void JobQueue::serve(std::stop_token closing) {
    // Thread names are limited to 16 bytes with the terminator.
    pthread_setname_np(pthread_self(), name_.substr(0, 15).c_str());
    std::unique_lock lock(mutex_);
    while (true) {
        ++idle_;
        // The wait returns the predicate's value, so false means closing was requested while
        // nothing was pending.
        const bool woken = arrived_.wait(lock, closing, [this] { return !pending_.empty(); });
        --idle_;
        if (!woken)
            return;  // the queue is going
        Entry entry = std::move(pending_.front());
        pending_.pop_front();
        // A job stopped before it started is discarded; waitForIdle may now be satisfied.
        if (entry.stop.stop_requested()) {
            settled_.notify_all();
            lock.unlock();
            entry = {};  // what the work holds goes outside the lock
            lock.lock();
            continue;
        }
        // The copy shares stop state with the caller's source, so the destructor's request_stop
        // reaches the job's token.
        running_.push_back(entry.stop);
        lock.unlock();
        entry.work(entry.stop.get_token());
        entry.work = nullptr;
        lock.lock();
        running_.erase(std::find(running_.begin(), running_.end(), entry.stop));
        settled_.notify_all();
    }
}

}  // namespace zephlora
