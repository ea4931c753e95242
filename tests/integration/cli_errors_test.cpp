// What `send` says when it cannot send, against real processes and sockets: the text a person
// reads and how long it takes to say it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QElapsedTimer>

#include <atomic>
#include <csignal>
#include <fstream>
#include <thread>

#include "integration/zephlora_process.h"
#include "protocol/receiver_pairing.h"
#include "support/scratch.h"

namespace zephlora::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A TCP server on loopback that is not zephlora: it accepts, optionally says `greeting` (as an
// SSH server would), and then waits for a request that never comes (as an HTTP server would).
class ForeignServer {
public:
    // Binding to a zeroed port lets the kernel choose a free loopback port, which getsockname then
    // reads back into port_.
    explicit ForeignServer(std::string greeting) : greeting_(std::move(greeting)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        ::listen(fd_, 8);
        // Accepts until accept fails, which the destructor causes with shutdown; every accepted
        // connection is greeted once if greeting_ is non-empty.
        thread_ = std::thread([this] {
            for (;;) {
                const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (client < 0)
                    return;
                if (!greeting_.empty()) [[maybe_unused]]
                    auto n = ::send(client, greeting_.data(), greeting_.size(), MSG_NOSIGNAL);
                // Connections are kept open and never read, so the client sees silence after any
                // greeting until the server is destroyed.
                clients_.push_back(client);
            }
        });
    }
    // Shutdown first to end the accept loop, join, and only then close the listening socket and
    // the kept connections.
    ~ForeignServer() {
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
        for (const int client : clients_)
            ::close(client);
    }
    QString address() const { return QStringLiteral("127.0.0.1:") + QString::number(port_); }

private:
    std::string greeting_;
    int fd_ = -1;
    int port_ = 0;
    std::vector<int> clients_;
    std::thread thread_;
};

// The test holds two receivers, Studio and another one, and stops whichever started in TearDown.
class CliErrors : public ::testing::Test {
protected:
    void SetUp() override {
        file_ = root_ / "note.txt";
        fs::create_directories(root_);
        std::ofstream(file_) << "hello";
    }
    void TearDown() override {
        // Each optional is checked, so a test that failed before starting a receiver stops only
        // what exists.
        for (auto* receiver : {&studio_, &other_}) {
            if (*receiver)
                stopWith(*(*receiver)->process, SIGTERM);
        }
    }

    // Declared first, removed last: after every process that works in it has stopped.
    const test_support::TempDir scratch_{"zephlora-errors"};
    const fs::path root_ = scratch_.path();
    fs::path file_;
    std::optional<RunningReceiver> studio_;
    std::optional<RunningReceiver> other_;
};

// Each case runs a real send that must fail with exit 1, with exactly the expected message, within
// its time limit, and without any Received line.
TEST_F(CliErrors, EachFailureSaysWhatToDoAndSaysItSoon) {
    const Home studioHome(root_ / "studio");
    const Home otherHome(root_ / "other");
    const Home sending(root_ / "sending");  // paired with Studio
    const Home stale(root_ / "stale");      // holds an old code of Studio
    const Home fresh(root_ / "fresh");      // paired with nothing
    studio_ = startReceiver(studioHome);
    other_ = startReceiver(otherHome);
    ASSERT_TRUE(studio_ && other_);
    ASSERT_EQ(sending.run({"pair", "computer", "Studio", studio_->code}).exitCode, 0);
    // The stale home is paired with a code that keeps Studio's identity but has a different
    // secret.
    auto old = ReceiverPairing::parse(studio_->code.toStdString());
    ASSERT_TRUE(old);
    old->secret[0] ^= 0xff;  // same identity, another secret: a code from before re-pairing
    ASSERT_EQ(
        stale.run({"pair", "computer", "Studio", QString::fromStdString(old->code())}).exitCode, 0);
    const ForeignServer http("");
    // A server that sends a greeting line on connect instead of a challenge.
    const ForeignServer ssh("SSH-2.0-OpenSSH_9.2p1 Debian-2\r\n");
    const QString file = QString::fromStdString(file_.string());
    const QString firewall = QStringLiteral(
        " If zephlora runs there, a firewall may be in the way: let in mDNS (UDP port 5353) and "
        "the receiver's TCP port (fix it with `zephlora receive --port N`), or send with "
        "`--address HOST:PORT`.");
    // The five-second limit named here is why the silent server's case is allowed 8 seconds.
    const auto notAReceiver = [](const QString& address) {
        return address + QStringLiteral(
                             " is not a zephlora receiver: it did not answer with a zephlora "
                             "challenge within 5 seconds. Use the port that `zephlora receive` "
                             "prints on Studio (\u201cReady on port N\u201d).");
    };
    const QString studioPort = QString::number(studio_->port);

    // One failing send: which home runs it, its arguments, the exact error, the time limit, and
    // whether Studio must be stopped first.
    struct Case {
        const char* what;
        const Home* home;
        QStringList arguments;
        QString error;
        std::chrono::milliseconds within;
        bool afterStudioStops = false;
    };
    // Addresses and ports are read while both receivers still run; the last two cases reuse
    // Studio's after it has stopped.
    const Case cases[] = {
        {"paired with a wrong or old code",
         &stale,
         {"send", file, "--wait", "10"},
         QStringLiteral("The connection closed before the transfer finished. Studio did not "
                        "accept this computer's pairing. Pair again with the code from "
                        "`zephlora code` on Studio."),
         8s},
        {"--address pointing at another receiver",
         &sending,
         {"send", file, "--address", other_->address()},
         QStringLiteral("The connection closed before the transfer finished. The receiver at ") +
             other_->address() +
             QStringLiteral(" did not accept this computer's pairing with Studio: it is another "
                            "receiver, or Studio was paired anew. Check the address, or pair "
                            "again with the code from `zephlora code` on Studio."),
         3s},
        {"a server that says nothing",
         &sending,
         {"send", file, "--address", http.address()},
         notAReceiver(http.address()),
         8s},
        {"a server that says something else",
         &sending,
         {"send", file, "--address", ssh.address()},
         notAReceiver(ssh.address()),
         3s},
        {"no Windows PC paired",
         &sending,
         {"send", file, "--to", "windows", "--address", studio_->address()},
         QStringLiteral("Open zephlora on your Windows PC to receive. No Windows PC is paired: "
                        "pair it with `zephlora pair windows CODE`, using the code zephlora "
                        "shows there."),
         2s},
        {"no computer paired",
         &fresh,
         {"send", file, "--address", studio_->address()},
         QStringLiteral("Choose a paired computer or pair a new one. Pair one with `zephlora "
                        "pair computer NAME CODE`, or choose one with `zephlora select NAME` "
                        "(see `zephlora peers`)."),
         2s},
        {"receiver stopped, looked for",
         &sending,
         {"send", file, "--wait", "1"},
         QStringLiteral("Open zephlora on Studio and check that both computers are on the same "
                        "network.") +
             firewall,
         4s,
         true},
        {"receiver stopped, at its address",
         &sending,
         {"send", file, "--address", studio_->address()},
         QStringLiteral("Cannot connect to 127.0.0.1 port ") + studioPort +
             QStringLiteral(": Connection refused. Nothing answers at ") + studio_->address() +
             QStringLiteral(": check that `zephlora receive` runs on Studio with that port (it "
                            "prints \u201cReady on port N\u201d) and that a firewall lets TCP "
                            "port ") +
             studioPort + QStringLiteral(" in."),
         2s,
         true},
    };
    // Two passes: first every case with Studio running, then Studio is stopped and the cases
    // marked afterStudioStops run.
    for (const bool stopped : {false, true}) {
        if (stopped) {
            // Studio must exit cleanly on SIGTERM before the stopped cases run.
            ASSERT_EQ(stopWith(*studio_->process, SIGTERM), 0);
        }
        for (const Case& c : cases) {
            if (c.afterStudioStops != stopped)
                continue;
            QElapsedTimer clock;
            clock.start();
            const Outcome outcome = c.home->run(c.arguments);
            const auto elapsed = std::chrono::milliseconds(clock.elapsed());
            EXPECT_EQ(outcome.exitCode, 1) << c.what;
            EXPECT_EQ(outcome.err.trimmed().toStdString(), c.error.toStdString()) << c.what;
            EXPECT_LT(elapsed, c.within) << c.what;
            // The elapsed time in milliseconds is stored as a property named after the case, in
            // the XML report.
            RecordProperty(c.what, static_cast<int>(elapsed.count()));  // ms, in the XML report
            // No refused send may report anything as received.
            EXPECT_THAT(outcome.out.toStdString(), ::testing::Not(::testing::HasSubstr("Received")))
                << c.what;
        }
    }
    // Nothing of the refused sends is on either Shelf.
    EXPECT_TRUE(!fs::exists(studioHome.shelf()) || fs::is_empty(studioHome.shelf()));
    // Both shelves must be missing or empty after all cases.
    EXPECT_TRUE(!fs::exists(otherHome.shelf()) || fs::is_empty(otherHome.shelf()));
}

}  // namespace
}  // namespace zephlora::testing
