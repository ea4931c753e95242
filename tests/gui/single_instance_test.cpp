// The hand-over between a running tray application and a second start.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <thread>

#include "app/gui/single_instance.h"

namespace zephlora {
namespace {

class SingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(runtime_.isValid());
        ::setenv("XDG_RUNTIME_DIR", runtime_.path().toUtf8().constData(), 1);
        QFile::setPermissions(runtime_.path(),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        if (!QCoreApplication::instance()) {
            static int argc = 1;
            static char name[] = "zephlora_gui_tests";
            static char* argv[] = {name, nullptr};
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
            new QApplication(argc, argv);
        }
    }

    // A second start, as another process would make it: its blocking hand-over needs the first
    // one's event loop, so it runs on a thread here. True when it handed off and `first` heard.
    static bool secondStart(SingleInstance& first) {
        QSignalSpy reopen(&first, &SingleInstance::reopenRequested);
        bool handedOff = false;
        std::thread second([&] {
            SingleInstance other;
            handedOff = other.handOffOrListen();
        });
        const bool heard = QTest::qWaitFor([&] { return reopen.count() == 1; }, 5000);
        second.join();
        return handedOff && heard;
    }

    QTemporaryDir runtime_;
};

TEST_F(SingleInstanceTest, SocketLivesInTheRuntimeFolder) {
    EXPECT_EQ(SingleInstance::socketPath(), runtime_.path() + "/zephlora.sock");
}

TEST_F(SingleInstanceTest, SecondStartAsksTheFirstToReopenAndLeaves) {
    SingleInstance first;
    ASSERT_FALSE(first.handOffOrListen());
    EXPECT_TRUE(secondStart(first));
}

TEST_F(SingleInstanceTest, StaleSocketIsReplaced) {
    // A socket file that nobody answers on, as a crashed instance leaves it.
    QFile stale(SingleInstance::socketPath());
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.close();
    SingleInstance instance;
    EXPECT_FALSE(instance.handOffOrListen());
    EXPECT_TRUE(secondStart(instance));
}

TEST_F(SingleInstanceTest, SecondStartHandsOverTheFilesToOpen) {
    SingleInstance first;
    ASSERT_FALSE(first.handOffOrListen());
    const QList<QUrl> files = {
        QUrl::fromLocalFile(QStringLiteral("/tmp/Holiday clips/été #1.mp4")),
        QUrl(QStringLiteral("https://example.org/a b")),
        QUrl::fromLocalFile(QStringLiteral("/tmp/second.txt")),
    };
    // Each to the window it was meant for (`open --to ...`).
    for (const MacSender::Destination to :
         {MacSender::Destination::Duo, MacSender::Destination::Mac,
          MacSender::Destination::Windows}) {
        QSignalSpy open(&first, &SingleInstance::openRequested);
        QSignalSpy reopen(&first, &SingleInstance::reopenRequested);
        bool handedOff = false;
        std::thread second([&] {
            SingleInstance other;
            handedOff = other.handOffOrListen(files, to);
        });
        EXPECT_TRUE(QTest::qWaitFor([&] { return open.count() == 1; }, 5000));
        second.join();
        EXPECT_TRUE(handedOff);
        EXPECT_EQ(reopen.count(), 0);
        ASSERT_EQ(open.count(), 1);
        EXPECT_EQ(open.first().at(0).value<QList<QUrl>>(), files);
        EXPECT_EQ(open.first().at(1).value<MacSender::Destination>(), to);
    }
}

}  // namespace
}  // namespace zephlora
