// Discovery for real: receivers advertise and senders browse with the embedded mDNS stack, all
// inside this test program's own loopback-only network namespace.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <fstream>

#include "integration/zephlora_process.h"
#include "protocol/receiver_pairing.h"
#include "support/scratch.h"

namespace zephlora::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Each test gets a sending home made in SetUp, and it starts its receivers itself. Every process
// started, receivers and helpers alike, goes into processes_, so TearDown can stop each one with
// SIGTERM.
class DiscoveryCli : public ::testing::Test {
protected:
    void SetUp() override {
        sending_.emplace(root_ / "sending");
        file_ = root_ / "note.txt";
        std::ofstream(file_) << "found you";
    }

    void TearDown() override {
        for (auto& process : processes_)
            stopWith(*process, SIGTERM);
    }

    // home is a unique_ptr, so the Home keeps its address when a Peer is returned by value.
    // process points at a QProcess owned by processes_.
    struct Peer {
        std::unique_ptr<Home> home;
        QProcess* process = nullptr;
        int port = 0;
        QString code;
    };

    // Waits for the port line and then the advertisement line, so the receiver can be browsed
    // before the test pairs with it. The code comes from a separate `code` run in the same home.
    Peer startReceiver(const std::string& name) {
        Peer peer;
        peer.home = std::make_unique<Home>(root_ / name);
        processes_.push_back(peer.home->start({"receive"}));
        peer.process = processes_.back().get();
        // port stays 0 if the Ready line never comes; EXPECT rather than ASSERT lets the test go
        // on and fail later.
        const auto ready = waitForLine(*peer.process, "Ready on port ");
        EXPECT_TRUE(ready);
        if (ready)
            peer.port = ready->mid(QStringLiteral("Ready on port ").size()).toInt();
        EXPECT_TRUE(waitForLine(*peer.process, "Advertised as "));
        peer.code = peer.home->run({"code"}).out.trimmed();
        return peer;
    }

    void pair(const QString& name, const QString& code) {
        const Outcome paired = sending_->run({"pair", "mac", name, code});
        ASSERT_EQ(paired.exitCode, 0) << paired.err.toStdString();
    }

    Outcome sendFile() {
        // No --address is given, so the sender has to find the paired receiver by browsing, for as
        // long as --wait allows.
        return sending_->run({"send", QString::fromStdString(file_.string()), "--wait", "10"});
    }

    QString peers() { return sending_->run({"peers", "--wait", "3"}).out; }

    // Declared first, removed last: after every process that works in it has stopped.
    const test_support::TempDir scratch_{"zephlora-dt"};
    const fs::path root_ = scratch_.path();
    std::optional<Home> sending_;
    fs::path file_;
    std::vector<std::unique_ptr<QProcess>> processes_;
};

TEST_F(DiscoveryCli, PairedReceiverIsFoundAndReceivesWithoutAnAddress) {
    Peer studio = startReceiver("studio");
    pair("Studio", studio.code);
    EXPECT_THAT(peers().toStdString(), HasSubstr("* Studio \u00b7 Ready"));

    const Outcome sent = sendFile();
    ASSERT_EQ(sent.exitCode, 0) << sent.err.toStdString();
    EXPECT_THAT(sent.out.toStdString(), HasSubstr("Received note.txt on Studio."));
    EXPECT_TRUE(waitForLine(*studio.process, "On Shelf: note.txt"));
}

TEST_F(DiscoveryCli, TwoReceiversAreToldApartByPairing) {
    Peer alpha = startReceiver("alpha");
    Peer beta = startReceiver("beta");
    pair("Alpha", alpha.code);
    pair("Beta", beta.code);

    // select changes the sender's target between the two rounds, so each send must reach the
    // receiver whose pairing was selected.
    for (Peer* target : {&alpha, &beta}) {
        const QString name = target == &alpha ? "Alpha" : "Beta";
        ASSERT_EQ(sending_->run({"select", name}).exitCode, 0);
        const Outcome sent = sendFile();
        ASSERT_EQ(sent.exitCode, 0) << sent.err.toStdString();
        EXPECT_THAT(sent.out.toStdString(), HasSubstr(("on " + name + ".").toStdString()));
        EXPECT_TRUE(waitForLine(*target->process, "On Shelf: note.txt"));
    }
    // After both rounds, each receiver's Shelf lists note.txt exactly once: nothing went to the
    // wrong receiver.
    const Peer* other[] = {&beta, &alpha};
    for (const Peer* peer : other) {
        EXPECT_EQ(peer->home->run({"shelf", "list"}).out.count(QStringLiteral("note.txt")), 1)
            << "each receiver got exactly its own item";
    }
}

TEST_F(DiscoveryCli, StoppedReceiverReadsOffline) {
    Peer studio = startReceiver("studio");
    pair("Studio", studio.code);
    EXPECT_THAT(peers().toStdString(), HasSubstr("Studio \u00b7 Ready"));

    // An interrupted receiver must end with exit code 0. Afterwards browsing finds it no longer
    // and lists it as Offline.
    EXPECT_EQ(stopWith(*studio.process, SIGINT), 0);
    EXPECT_THAT(peers().toStdString(), HasSubstr("Studio \u00b7 Offline"));
    const Outcome sent =
        sending_->run({"send", QString::fromStdString(file_.string()), "--wait", "2"});
    // With nothing to find, send exits with 1 and the message that starts with what to check.
    EXPECT_EQ(sent.exitCode, 1);
    EXPECT_THAT(sent.err.trimmed().toStdString(),
                ::testing::StartsWith("Open zephlora on Studio and check that both computers are "
                                      "on the same network. If zephlora runs there, a firewall"));
}

#ifdef ZEPHLORA_DNSSD_HELPER
TEST_F(DiscoveryCli, PeerAdvertisingItsNameInUpperCaseIsMatched) {
    // Another implementation may advertise its id in upper case. Stand one up in front of a
    // real receiver: the name says pairing X, the port and secret are the receiver's own.
    Peer studio = startReceiver("studio");
    // Only the id of the receiver's own pairing is replaced, so the new pairing keeps the
    // receiver's secret. The helper then advertises that id in upper case on the receiver's port.
    auto own = ReceiverPairing::parse(studio.code.toStdString());
    ASSERT_TRUE(own);
    ReceiverPairing other = *own;
    other.id = Uuid::random();
    pair("Upper", QString::fromStdString(other.code()));
    processes_.push_back(
        sending_->start({"advertise", "_zephlyn._tcp", QString::fromStdString(other.id.upper()),
                         QString::number(studio.port)},
                        QStringLiteral(ZEPHLORA_DNSSD_HELPER)));
    ASSERT_TRUE(waitForLine(*processes_.back(), "registered"));

    // Seeing Upper listed as Ready shows that the upper-case advertised name was matched to the
    // paired id.
    EXPECT_THAT(peers().toStdString(), HasSubstr("* Upper \u00b7 Ready"));
    const Outcome sent = sendFile();
    ASSERT_EQ(sent.exitCode, 0) << sent.err.toStdString();
    // The file lands on studio, because the advertised port is studio's own.
    EXPECT_TRUE(waitForLine(*studio.process, "On Shelf: note.txt"));
}
#endif

TEST_F(DiscoveryCli, ReceiverWithoutAUsableNetworkSaysWhy) {
    // A namespace of its own whose loopback stays down: nothing to advertise on.
    Home lonely(root_ / "lonely");
    // Root can make a network namespace directly; any other user needs -r for a user namespace
    // that maps them to root.
    const QString unshare = ::getuid() == 0 ? QStringLiteral("-n") : QStringLiteral("-rn");
    processes_.push_back(lonely.start({unshare, QStringLiteral(ZEPHLORA_BINARY), "receive"},
                                      QStringLiteral("unshare")));
    const auto unavailable = waitForLine(*processes_.back(), "Receiver unavailable: ");
    ASSERT_TRUE(unavailable);
    // More than 10 characters must follow the prefix: a reason must be given, not just the prefix.
    EXPECT_GT(unavailable->size(), QStringLiteral("Receiver unavailable: ").size() + 10);
}

}  // namespace
}  // namespace zephlora::testing
