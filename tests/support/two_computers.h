#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <optional>

#include "integration/zephlora_process.h"
#include "support/scratch.h"

namespace zephlora::test_support {

// Two computers on loopback as real zephlora processes: one receives, one sends, each test in a
// folder of its own.
class TwoComputers : public ::testing::Test {
protected:
    void SetUp() override {
        receiving_.emplace(root_ / "receiving");
        sending_.emplace(root_ / "sending");
        files_ = root_ / "files";
        std::filesystem::create_directories(files_);
    }

    void TearDown() override {
        if (receiver_)
            testing::stopWith(*receiver_, SIGTERM);
    }

    // Starts the receiver, with `wrapper` (a program and its arguments) in front of it when
    // given, and waits until it listens.
    void startReceiver(const QStringList& wrapper = {}) {
        if (wrapper.isEmpty()) {
            receiver_ = receiving_->start({"receive"});
        } else {
            receiver_ = receiving_->start(wrapper.mid(1) + QStringList{ZEPHLORA_BINARY, "receive"},
                                          wrapper.front());
        }
        const auto ready = testing::waitForLine(*receiver_, "Ready on port ");
        ASSERT_TRUE(ready) << receiver_->readAllStandardError().toStdString();
        port_ = ready->mid(QStringLiteral("Ready on port ").size()).toInt();
    }

    // Makes the receiving side's pairing code and pairs the sender with it under the name Studio.
    void pair() {
        const testing::Outcome code = receiving_->run({"code"});
        ASSERT_EQ(code.exitCode, 0) << code.err.toStdString();
        pairingCode_ = code.out.trimmed();
        const testing::Outcome paired = sending_->run({"pair", "mac", "Studio", pairingCode_});
        ASSERT_EQ(paired.exitCode, 0) << paired.err.toStdString();
    }

    QString address() const { return QStringLiteral("127.0.0.1:") + QString::number(port_); }

    // Sends with the command line, to its end.
    testing::Outcome send(const std::filesystem::path& path, const QStringList& extra = {}) {
        return sending_->run(
            QStringList{"send", QString::fromStdString(path.string()), "--address", address()} +
            extra);
    }

    // Starts a send in the background.
    std::unique_ptr<QProcess> startSend(const std::filesystem::path& path) {
        return sending_->start(
            {"send", QString::fromStdString(path.string()), "--address", address()});
    }

    // Declared first, removed last: after every process that works in it has stopped.
    const TempDir scratch_{"zephlora-two"};
    const std::filesystem::path root_ = scratch_.path();
    std::optional<testing::Home> receiving_;
    std::optional<testing::Home> sending_;
    std::filesystem::path files_;
    std::unique_ptr<QProcess> receiver_;
    int port_ = 0;
    QString pairingCode_;
};

}  // namespace zephlora::test_support
