#include "sender/mac_sender.h"
#include "support/core_app.h"
#include "support/event_loop.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>

#include <atomic>
#include <system_error>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace zephlora {
namespace {

// Each test gets an empty data folder; controllers read their peers from there.
class MacSenderTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = std::filesystem::temp_directory_path() /
                  ("zephlora-sender-" + std::to_string(::getpid()));
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
        ::setenv("XDG_DATA_HOME", folder_.c_str(), 1);
        // No mDNS from unit tests: discovery is exercised by the integration tests.
        ::setenv("ZEPHLORA_DNSSD", "embedded", 1);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    std::filesystem::path folder_;
};

ReceiverPairing pairing() {
    return ReceiverPairing::generate();
}

TEST_F(MacSenderTest, TargetNameHintAndStatusByDestination) {
    const struct {
        MacSender::Destination destination;
        const char* target;
        const char* hint;
        const char* status;
    } cases[] = {
        {MacSender::Destination::Duo, "iPhone", "Open zephlora on your iPhone to receive.",
         "Offline"},
        {MacSender::Destination::Windows, "Windows PC",
         "Open zephlora on your Windows PC to receive.", "Offline"},
        {MacSender::Destination::Mac, "Computer", "Choose a paired computer or pair a new one.",
         "Choose a computer"},
    };
    for (const auto& c : cases) {
        MacSender sender(c.destination);
        EXPECT_EQ(sender.targetName().toStdString(), c.target);
        EXPECT_EQ(sender.hint().toStdString(), c.hint);
        EXPECT_EQ(sender.status().toStdString(), c.status);
    }
}

TEST_F(MacSenderTest, SelectedComputerNamesTheTargetAndAddressMakesItReady) {
    MacSender sender(MacSender::Destination::Mac);
    sender.pairMac(QStringLiteral("  Studio\n"), QString::fromStdString(pairing().code()));
    ASSERT_TRUE(sender.message().isEmpty()) << sender.message().toStdString();
    EXPECT_EQ(sender.targetName(), QStringLiteral("Studio"));
    EXPECT_EQ(sender.hint(),
              QStringLiteral("Open zephlora on Studio and check that both computers are "
                             "on the same network."));
    EXPECT_EQ(sender.status(), QStringLiteral("Offline"));
    sender.setManualAddress(tcp::Endpoint{"127.0.0.1", 9});
    EXPECT_EQ(sender.status(), QStringLiteral("Ready"));

    sender.forgetSelectedMac();
    EXPECT_EQ(sender.targetName(), QStringLiteral("Computer"));
    EXPECT_FALSE(sender.pairing());
}

// A service found before its address answers (its host still claiming a name, a busy peer) must
// not lose its drag preview for good: the look-up is tried again until it answers.
TEST_F(MacSenderTest, FailedPreviewLookupIsTriedAgainUntilItAnswers) {
    // The answers come back through the event loop.
    test_support::coreApplication();
    for (const int failures : {0, 2}) {
        const ReceiverPairing own = pairing();
        MacSender sender(MacSender::Destination::Duo);
        sender.setPairing(own);
        std::atomic<int> asked = 0;
        sender.setAddressLookup([&asked, failures](const dnssd::Instance& service) {
            if (++asked <= failures)
                throw std::system_error(std::make_error_code(std::errc::timed_out),
                                        "no answer for " + service.name);
            return tcp::Endpoint{"127.0.0.1", 4242};
        });
        QSignalSpy learned(&sender, &MacSender::previewAddressChanged);
        sender.setFoundServices({{peer_discovery::keyOf(own.id), "_zephlyn-in._tcp", "local"}});
        ASSERT_TRUE(sender.hasEndpoint());
        ASSERT_TRUE(test_support::waitUntil([&] { return sender.previewAddress().has_value(); }))
            << failures << " failed look-ups";
        EXPECT_EQ(*sender.previewAddress(), (tcp::Endpoint{"127.0.0.1", 4242}));
        EXPECT_EQ(asked, failures + 1);
        // A drag already under way is told, once.
        EXPECT_EQ(learned.count(), 1);

        // Gone from the network: no address, and no more look-ups.
        sender.setFoundServices({});
        EXPECT_FALSE(sender.previewAddress());
        test_support::spin(50);
        EXPECT_EQ(asked, failures + 1);
    }
}

TEST_F(MacSenderTest, SendWithoutPeerShowsTheHintAndSendsNothing) {
    // Headless, as on the command line: no cards, no player.
    test_support::coreApplication();

    MacSender sender(MacSender::Destination::Mac);
    const auto file = folder_ / "a.txt";
    { std::ofstream(file) << "x"; }
    bool prepared = false;
    QObject::connect(&sender, &MacSender::prepareFinished, [&](bool ok) {
        prepared = ok;
        QCoreApplication::quit();
    });
    sender.prepareItem(QStringLiteral("a.txt"), [file] { return stageItem(file); });
    EXPECT_TRUE(sender.busy());
    EXPECT_EQ(sender.phase(), MacSender::Phase::preparing);
    EXPECT_EQ(sender.message(), QStringLiteral("Preparing a.txt\u2026"));
    sender.prepareItem(QStringLiteral("b.txt"), [file] { return stageItem(file); });  // ignored
    QCoreApplication::exec();
    ASSERT_TRUE(prepared);
    EXPECT_FALSE(sender.busy());

    bool sent = true;
    QObject::connect(&sender, &MacSender::sendFinished, [&](bool ok) { sent = ok; });
    sender.send(SendEdge::right);
    EXPECT_FALSE(sent);
    EXPECT_EQ(sender.phase(), MacSender::Phase::ready);
    EXPECT_EQ(sender.outcome(), MacSender::Outcome::failed);
    EXPECT_EQ(sender.message(), QStringLiteral("Choose a paired computer or pair a new one."));
    EXPECT_FALSE(sender.busy());

    // The snapshot goes with the item.
    const auto staged = sender.item()->payload.url.parent_path();
    EXPECT_TRUE(std::filesystem::exists(staged));
    sender.clear();
    EXPECT_FALSE(std::filesystem::exists(staged));
}

TEST_F(MacSenderTest, FailedBrowserIsRestartedForComputersAndDroppedForThePhone) {
    // Headless, as on the command line: no cards, no player.
    test_support::coreApplication();
    // The daemon backend without any system bus fails at once, with no network involved.
    ::setenv("ZEPHLORA_DNSSD", "daemon", 1);
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/zephlora-test-bus", 1);

    MacSender computers(MacSender::Destination::Mac);
    computers.setDiscoveryRetryInterval(std::chrono::milliseconds(50));
    computers.startBrowsing();
    ASSERT_TRUE(test_support::waitUntil([&] { return computers.restartPending(); }, 5000));
    EXPECT_TRUE(computers.isBrowsing()) << "kept until the restart replaces it";
    EXPECT_TRUE(computers.availableMacIDs().empty());
    // The restart makes a new browser; it fails too, and one restart is pending again.
    const std::uint64_t first = computers.browsersMade();
    EXPECT_TRUE(test_support::waitUntil(
        [&] { return computers.browsersMade() > first && computers.restartPending(); }, 5000));
    EXPECT_TRUE(computers.isBrowsing());

    MacSender phone(MacSender::Destination::Duo);
    phone.setPairing(pairing());
    phone.startBrowsing();
    ASSERT_TRUE(test_support::waitUntil([&] { return !phone.isBrowsing(); }, 5000));
    EXPECT_FALSE(phone.restartPending());
    EXPECT_EQ(phone.status(), QStringLiteral("Offline"));
    ::setenv("ZEPHLORA_DNSSD", "embedded", 1);
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

}  // namespace
}  // namespace zephlora
