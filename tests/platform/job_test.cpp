/*
 * Runs the same five checks on both ways to run background work with a result, a Job on its own
 * thread and a JobQueue with two threads, through a Launcher chosen by the test parameter, plus
 * two checks of result-less Job::run. Each test starts work with a QObject context, a work
 * function taking a stop token, a done callback and an orphaned callback, then spins the Qt event
 * loop with waitUntil until a callback has fired. The checks cover done running on the main thread
 * with the value or the thrown exception, a destroyed context sending the value to orphaned
 * instead, and stops reaching the running work, with release waiting for it. One QCoreApplication
 * is created on first use and kept for the rest of the program.
 */
#include "platform/job.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "platform/job_queue.h"
#include "platform/main_thread.h"
#include "support/event_loop.h"

namespace zephlora {
namespace {

using namespace std::chrono_literals;
using test_support::waitUntil;

// Static, because QCoreApplication keeps references to argc and argv, which must outlive it.
void ensureApplication() {
    static int argc = 1;
    static char name[] = "zephlora_platform_tests";
    static char* argv[] = {name, nullptr};
    if (QCoreApplication::instance() == nullptr)
        new QCoreApplication(argc, argv);  // lives as long as the test program
}

// A gate a worker waits at until the test opens it, or 10 seconds pass.
class Gate {
public:
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    void pass() {
        std::unique_lock lock(mutex_);
        // The 10-second limit ends the wait even if the gate never opens, so a broken test fails
        // instead of hanging.
        changed_.wait_for(lock, 10s, [this] { return open_; });
    }
    // Returns whether the wait ended by a stop rather than the gate opening or time running out.
    bool passOrStop(std::stop_token stop) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, stop, 10s, [this] { return open_; });
        // When the gate opens and a stop also arrives, this still reports true, since only
        // stop_requested is checked.
        return stop.stop_requested();
    }

private:
    std::mutex mutex_;
    // The any variant is needed for the wait_for overload that also wakes on a stop token.
    std::condition_variable_any changed_;
    bool open_ = false;
};

using Work = std::function<int(std::stop_token)>;
using Done = std::function<void(std::exception_ptr, std::optional<int>)>;
using Orphaned = std::function<void(int)>;

// The two ways to run a job, behind one face: a thread of its own, or a queue's.
class Launcher {
public:
    virtual ~Launcher() = default;
    virtual void start(QObject* context, Work work, Done done, Orphaned orphaned) = 0;
    virtual void requestStop() = 0;
    // Lets go of the job the way its owner's destruction does.
    virtual void destroy() = 0;
};

class JobLauncher : public Launcher {
public:
    void start(QObject* context, Work work, Done done, Orphaned orphaned) override {
        job_ = Job::start(context, std::move(work), std::move(done), std::move(orphaned));
    }
    void requestStop() override { job_.requestStop(); }
    // Assigning an empty Job runs the old handle's destructor, which
    // LettingGoStopsTheWorkAndWaitsForIt expects to stop the work and return only after it has.
    void destroy() override { job_ = Job(); }

private:
    Job job_;
};

class QueueLauncher : public Launcher {
public:
    void start(QObject* context, Work work, Done done, Orphaned orphaned) override {
        stop_ = queue_->run(context, std::move(work), std::move(done), std::move(orphaned));
    }
    void requestStop() override { stop_.request_stop(); }
    // Destroying the queue is the release here; with no AtEnd given, the tests expect running work
    // to be stopped and waited for.
    void destroy() override { queue_.reset(); }

private:
    std::unique_ptr<JobQueue> queue_ = std::make_unique<JobQueue>("test jobs", 2);
    std::stop_source stop_;
};

struct Kind {
    const char* name;
    std::function<std::unique_ptr<Launcher>()> make;
};

class JobTest : public testing::TestWithParam<Kind> {
protected:
    void SetUp() override {
        ensureApplication();
        launcher_ = GetParam().make();
    }

    // Runs the event loop until everything posted to it so far has run.
    static void drainMainThread() {
        // The ASSERT inside this void helper returns from the helper only, not from the calling
        // test.
        bool reached = false;
        postToMainThread([&reached] { reached = true; });
        ASSERT_TRUE(waitUntil([&] { return reached; }, 10000));
    }

    std::unique_ptr<Launcher> launcher_;
    QObject context_;
};

TEST_P(JobTest, HandsTheResultToDoneOnTheMainThread) {
    const std::thread::id mainThread = std::this_thread::get_id();
    // Atomic because it is written on the work thread and read on the main thread; the other
    // locals are touched only by done, which must run on the main thread.
    std::atomic<std::thread::id> workThread;
    std::optional<int> delivered;
    std::thread::id doneThread;
    bool failed = true;
    launcher_->start(
        &context_,
        [&](std::stop_token) {
            workThread = std::this_thread::get_id();
            return 42;
        },
        [&](std::exception_ptr error, std::optional<int> result) {
            doneThread = std::this_thread::get_id();
            failed = static_cast<bool>(error);
            delivered = result;
        },
        [](int) { ADD_FAILURE() << "the context is still here"; });
    ASSERT_TRUE(waitUntil([&] { return delivered.has_value(); }, 10000));
    EXPECT_EQ(*delivered, 42);
    EXPECT_FALSE(failed);
    EXPECT_EQ(doneThread, mainThread);
    EXPECT_NE(workThread.load(), mainThread);
}

TEST_P(JobTest, CarriesTheExceptionTheWorkThrew) {
    std::exception_ptr carried;
    bool hadResult = true;
    launcher_->start(
        &context_,
        [](std::stop_token) -> int {
            // The explicit int return type is needed: a lambda that only throws would deduce void
            // and not fit Work.
            throw std::system_error(std::make_error_code(std::errc::connection_reset));
        },
        [&](std::exception_ptr error, std::optional<int> result) {
            carried = error;
            hadResult = result.has_value();
        },
        [](int) {});
    ASSERT_TRUE(waitUntil([&] { return static_cast<bool>(carried); }, 10000));
    EXPECT_FALSE(hadResult);
    try {
        std::rethrow_exception(carried);
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), std::errc::connection_reset);
    } catch (...) {
        ADD_FAILURE() << "not the exception thrown";
    }
}

TEST_P(JobTest, SkipsDoneWhenItsContextIsGoneAndHandsTheResultOver) {
    auto context = std::make_unique<QObject>();
    Gate gate;
    bool doneCalled = false;
    std::optional<int> orphaned;
    launcher_->start(
        context.get(),
        [&](std::stop_token) {
            gate.pass();
            return 7;
        },
        [&](std::exception_ptr, std::optional<int>) { doneCalled = true; },
        [&](int result) { orphaned = result; });
    // The context is destroyed while the work is held at the gate, so it is gone before the result
    // exists.
    context.reset();
    gate.open();
    ASSERT_TRUE(waitUntil([&] { return orphaned.has_value(); }, 10000));
    EXPECT_EQ(*orphaned, 7);
    // Running everything already posted means a stray done call would have happened before the
    // check below.
    drainMainThread();
    EXPECT_FALSE(doneCalled);
}

TEST_P(JobTest, StopReachesTheRunningWork) {
    Gate gate;  // never opened
    std::atomic_bool started = false;
    std::optional<int> stopped;
    launcher_->start(
        &context_,
        [&](std::stop_token stop) {
            started = true;
            // Returns 1 only when the stop ended the wait, so the expected 1 proves requestStop
            // reached this running work.
            return gate.passOrStop(stop) ? 1 : 0;
        },
        [&](std::exception_ptr, std::optional<int> result) { stopped = result; }, [](int) {});
    ASSERT_TRUE(waitUntil([&] { return started.load(); }, 10000));
    launcher_->requestStop();
    ASSERT_TRUE(waitUntil([&] { return stopped.has_value(); }, 10000));
    EXPECT_EQ(*stopped, 1);
}

TEST_P(JobTest, LettingGoStopsTheWorkAndWaitsForIt) {
    Gate gate;  // never opened
    std::atomic_bool started = false;
    std::atomic_bool returned = false;
    std::atomic_bool sawStop = false;
    launcher_->start(
        &context_,
        [&](std::stop_token stop) {
            started = true;
            sawStop = gate.passOrStop(stop);
            // Late on purpose: a handle that did not wait would be back before this.
            std::this_thread::sleep_for(50ms);
            returned = true;
            return 0;
        },
        [](std::exception_ptr, std::optional<int>) {}, [](int) {});
    ASSERT_TRUE(waitUntil([&] { return started.load(); }, 10000));
    launcher_->destroy();
    // The work sets returned only after a 50 ms sleep that follows the stop, so a destroy that did
    // not wait would find it still false.
    EXPECT_TRUE(returned.load());
    EXPECT_TRUE(sawStop.load());
}

INSTANTIATE_TEST_SUITE_P(
    EachWay, JobTest,
    testing::Values(Kind{"OwnThread", [] { return std::make_unique<JobLauncher>(); }},
                    Kind{"Queue", [] { return std::make_unique<QueueLauncher>(); }}),
    [](const testing::TestParamInfo<Kind>& info) { return std::string(info.param.name); });

TEST(JobRunTest, WorkWithoutAResultRunsAndIsStopped) {
    Gate gate;
    std::atomic_bool stopped = false;
    {
        // The handle is destroyed at the end of this block, which must stop the work waiting at
        // the never-opened gate.
        Job job = Job::run([&](std::stop_token stop) { stopped = gate.passOrStop(stop); });
        EXPECT_TRUE(job.active());
    }
    EXPECT_TRUE(stopped.load());
}

TEST(JobRunTest, AnEmptyHandleIsNotActive) {
    Job job;
    EXPECT_FALSE(job.active());
    job.wait();  // returns at once
    // Move-assigns a fresh job; after wait returns, the handle is not empty yet reports inactive.
    job = Job::run([] {});
    job.wait();
    EXPECT_FALSE(job.active());
}

}  // namespace
}  // namespace zephlora
