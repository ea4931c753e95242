// A thread fed through a queue of ours: work runs there in order, whenever it was handed over,
// and what it wrote is seen by whoever waited for it (ThreadSanitizer checks that hand-over).
#include "platform/work_thread.h"

#include <gtest/gtest.h>

#include <QObject>
#include <QThread>

#include <memory>
#include <mutex>
#include <vector>

#include "support/core_app.h"

namespace zephlora {
namespace {

class WorkThreadTest : public testing::Test {
protected:
    static void SetUpTestSuite() { test_support::coreApplication(); }
};

// Work handed over before the thread's loop is up, while it runs and just before it stops all
// runs, on the thread, in order.
TEST_F(WorkThreadTest, RunsEveryPostedWorkInOrderOnItsThread) {
    std::mutex mutex;
    std::vector<int> ran;
    std::vector<QThread*> threads;
    QThread* workThread = nullptr;
    {
        WorkThread work(QStringLiteral("zephlora test"));
        workThread = work.thread();
        for (int i = 0; i < 100; ++i) {
            work.post([&, i] {
                std::lock_guard lock(mutex);
                ran.push_back(i);
                threads.push_back(QThread::currentThread());
            });
        }
    }
    std::vector<int> expected(100);
    for (int i = 0; i < 100; ++i)
        expected[i] = i;
    EXPECT_EQ(ran, expected);
    for (QThread* thread : threads) {
        EXPECT_EQ(thread, workThread);
        EXPECT_NE(thread, QThread::currentThread());
    }
}

// call() returns once the work is done: what it wrote needs no lock of the caller's, and an
// object it made belongs to the thread, where it can be used and destroyed later.
TEST_F(WorkThreadTest, CallWaitsAndObjectsMadeThereStayThere) {
    WorkThread work(QStringLiteral("zephlora test"));
    QObject* made = nullptr;
    int value = 0;
    work.call([&] {
        made = new QObject;
        value = 42;
    });
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(value, 42);
    EXPECT_EQ(made->thread(), work.thread());

    bool deleted = false;
    QObject::connect(made, &QObject::destroyed, [&] { deleted = true; });
    work.post([made] { delete made; });
    bool seen = false;
    work.call([&] { seen = deleted; });
    EXPECT_TRUE(seen);
}

}  // namespace
}  // namespace zephlora
