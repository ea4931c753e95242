// One receiver per user, with real processes: a second `receive` refuses, naming the first;
// the tray application stands by while a terminal receives and takes over once it stops.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QThread>

#include <csignal>
#include <fstream>
#include <string>

#include "integration/zephlora_process.h"
#include "support/scratch.h"

namespace zephlora::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

class SingleReceiver : public ::testing::Test {
protected:
    void SetUp() override { home_.emplace(root_ / "home"); }

    // The process id in the lock once it names `pid`, within a bound.
    bool lockNames(qint64 pid) const {
        const fs::path lock = home_->runtime() / "zephlora" / "receiver.lock";
        for (int attempt = 0; attempt < 200; ++attempt) {
            std::ifstream in(lock);
            long written = 0;
            if (in >> written && written == pid)
                return true;
            QThread::msleep(50);
        }
        return false;
    }

    // Declared first, removed last: after every process that works in it has stopped.
    const test_support::TempDir scratch_{"zephlora-one"};
    const fs::path root_ = scratch_.path();
    std::optional<Home> home_;
};

TEST_F(SingleReceiver, SecondReceiveNamesTheFirstAndTheNextOneAfterItStarts) {
    auto first = home_->start({"receive"});
    ASSERT_TRUE(waitForLine(*first, "Ready on port "));

    const Outcome second = home_->run({"receive"}, std::chrono::seconds(20));
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_EQ(second.err.trimmed(),
              QStringLiteral("zephlora is already receiving on this computer (process %1)")
                  .arg(first->processId()));
    EXPECT_THAT(second.out.toStdString(), Not(HasSubstr("Ready")));

    // Another user (another runtime directory) receives independently.
    Home other(root_ / "other");
    auto theirs = other.start({"receive"});
    EXPECT_TRUE(waitForLine(*theirs, "Ready on port "));
    EXPECT_EQ(stopWith(*theirs, SIGTERM), 0);

    // A receiver that was killed leaves nothing that blocks the next.
    EXPECT_EQ(stopWith(*first, SIGKILL), -1);
    auto next = home_->start({"receive"});
    EXPECT_TRUE(waitForLine(*next, "Ready on port ")) << next->readAllStandardError().toStdString();
    EXPECT_EQ(stopWith(*next, SIGTERM), 0);
}

TEST_F(SingleReceiver, TrayAppStandsByWhileATerminalReceivesThenTakesOver) {
    auto terminal = home_->start({"receive"});
    ASSERT_TRUE(waitForLine(*terminal, "Ready on port "));

    QProcessEnvironment env = home_->environment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcess app;
    app.setProcessEnvironment(env);
    app.start(QStringLiteral(ZEPHLORA_BINARY), {});
    ASSERT_TRUE(app.waitForStarted());
    // The app runs (it waits for the terminal's receiver) and the lock stays the terminal's.
    EXPECT_FALSE(app.waitForFinished(1500));
    EXPECT_TRUE(lockNames(terminal->processId()));

    EXPECT_EQ(stopWith(*terminal, SIGTERM), 0);
    EXPECT_TRUE(lockNames(app.processId()));
    const Outcome refused = home_->run({"receive"}, std::chrono::seconds(20));
    EXPECT_EQ(refused.err.trimmed(),
              QStringLiteral("zephlora is already receiving on this computer (process %1)")
                  .arg(app.processId()));
    stopWith(app, SIGTERM);
}

TEST_F(SingleReceiver, WithoutADisplayTheTrayAppPointsToReceive) {
    QProcessEnvironment env = home_->environment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    for (const QString& display : {QString(), QStringLiteral(":97")}) {
        SCOPED_TRACE(display.toStdString());
        if (!display.isEmpty())
            env.insert(QStringLiteral("DISPLAY"), display);  // no server there
        QProcess app;
        app.setProcessEnvironment(env);
        app.start(QStringLiteral(ZEPHLORA_BINARY), {});
        ASSERT_TRUE(app.waitForFinished(20000));
        EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(app.exitCode(), 1);
        const std::string err = app.readAllStandardError().toStdString();
        EXPECT_THAT(err, HasSubstr("zephlora receive"));
        EXPECT_THAT(err, Not(HasSubstr("Reinstalling")));
    }
}

}  // namespace
}  // namespace zephlora::testing
