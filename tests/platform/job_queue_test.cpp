#include "platform/job_queue.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace zephlora {
namespace {

using namespace std::chrono_literals;

// Records which jobs ran, in order; the first is held until released or stopped.
class Runs {
public:
    std::function<void(std::stop_token)> job(int number) {
        return [this, number](std::stop_token stop) {
            std::unique_lock lock(mutex_);
            if (number == 0) {
                firstStarted_ = true;
                changed_.notify_all();
                changed_.wait_for(lock, stop, 10s, [this] { return released_; });
            }
            ran_.push_back(number);
        };
    }
    void waitForFirst() {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, 10s, [this] { return firstStarted_; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    std::vector<int> ran() {
        std::lock_guard lock(mutex_);
        return ran_;
    }

private:
    std::mutex mutex_;
    std::condition_variable_any changed_;
    bool firstStarted_ = false;
    bool released_ = false;
    std::vector<int> ran_;
};

TEST(JobQueueTest, OneThreadRunsJobsInOrder) {
    Runs runs;
    JobQueue queue("test", 1);
    for (int number = 0; number < 5; ++number)
        queue.post(runs.job(number));
    runs.release();
    queue.waitForIdle();
    EXPECT_EQ(runs.ran(), (std::vector<int>{0, 1, 2, 3, 4}));
}

// A job that is stopped, cleared or still waiting when the queue goes never starts; the ones
// running finish.
TEST(JobQueueTest, JobsThatHaveNotStartedCanBeDropped) {
    struct Case {
        const char* name;
        std::function<void(JobQueue& queue, std::stop_source& second)> drop;
        std::vector<int> ran;
    };
    const std::vector<Case> cases = {
        {"nothing", [](JobQueue&, std::stop_source&) {}, {0, 1, 2}},
        {"a stop", [](JobQueue&, std::stop_source& second) { second.request_stop(); }, {0, 2}},
        {"clear", [](JobQueue& queue, std::stop_source&) { queue.clear(); }, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Runs runs;
        JobQueue queue("test", 1);
        queue.post(runs.job(0));
        std::stop_source second = queue.post(runs.job(1));
        queue.post(runs.job(2));
        runs.waitForFirst();
        c.drop(queue, second);
        runs.release();
        queue.waitForIdle();
        EXPECT_EQ(runs.ran(), c.ran);
    }
    SCOPED_TRACE("the queue going");
    Runs runs;
    {
        JobQueue queue("test", 1);
        queue.post(runs.job(0));
        queue.post(runs.job(1));
        runs.waitForFirst();
    }  // never released: only the stop ends the first
    EXPECT_EQ(runs.ran(), std::vector<int>{0});
}

TEST(JobQueueTest, AQueueMadeToFinishRunsEveryJobBeforeItGoes) {
    Runs runs;
    {
        JobQueue queue("test", 1, JobQueue::AtEnd::finish);
        for (int number = 0; number < 4; ++number)
            queue.post(runs.job(number));
        runs.waitForFirst();
        runs.release();
    }
    EXPECT_EQ(runs.ran(), (std::vector<int>{0, 1, 2, 3}));
}

TEST(JobQueueTest, RunsAsManyJobsAtOnceAsItHasThreads) {
    for (const std::size_t threads : {1U, 2U, 3U}) {
        SCOPED_TRACE(threads);
        std::mutex mutex;
        std::condition_variable changed;
        std::size_t active = 0;
        std::size_t most = 0;
        std::size_t finished = 0;
        JobQueue queue("test", threads);
        for (int job = 0; job < 8; ++job) {
            queue.post([&](std::stop_token) {
                std::unique_lock lock(mutex);
                most = std::max(most, ++active);
                changed.notify_all();
                // Each stays until the queue is as busy as it may be, so more would show.
                changed.wait_for(lock, 10s, [&] { return most >= threads; });
                --active;
                ++finished;
            });
        }
        queue.waitForIdle();
        EXPECT_EQ(most, threads);
        EXPECT_EQ(finished, 8U);
    }
}

// Posts slow work to the shared queue under an application object of its own, and exits 0 if the
// work had finished by the time the object was gone.
[[noreturn]] void outliveApplication() {
    std::atomic_bool finished = false;
    {
        int argc = 1;
        char name[] = "job_queue_test";
        char* argv[] = {name, nullptr};
        QCoreApplication app(argc, argv);
        JobQueue::shared().post([&finished](std::stop_token) {
            // Late on purpose: an application that did not wait would be gone first.
            std::this_thread::sleep_for(100ms);
            finished = true;
        });
    }
    std::_Exit(finished ? 0 : 1);
}

TEST(JobQueueTest, TheSharedQueuesWorkEndsBeforeTheApplicationObject) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the death test's child process exits before the test under ThreadSanitizer";
#endif
    // In a fresh process: the other tests keep an application object for good.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(outliveApplication(), testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace zephlora
