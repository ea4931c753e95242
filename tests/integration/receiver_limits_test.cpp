// A real receiving process under load it must survive: peers without the pairing code holding
// connections, more paired senders than it serves at once, and a disk that fills.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "integration/zephlora_process.h"
#include "protocol/channel.h"
#include "protocol/messages.h"
#include "protocol/receiver_pairing.h"
#include "protocol/session.h"
#include "protocol/transfer_error.h"
#include "support/two_computers.h"

namespace zephlora::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using Clock = std::chrono::steady_clock;

void writeBytes(const fs::path& path, std::size_t size) {
    std::ofstream out(path, std::ios::binary);
    for (std::size_t i = 0; i < size; ++i)
        out.put(static_cast<char>(i * 131 % 251));
}

std::size_t entriesIn(const fs::path& folder) {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder))
        ++count;
    return count;
}

// A raw TCP peer on loopback: what anybody on the network can open.
class RawPeer {
public:
    explicit RawPeer(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawPeer() { ::close(fd_); }
    RawPeer(const RawPeer&) = delete;
    RawPeer& operator=(const RawPeer&) = delete;

    bool connected() const { return connected_; }
    int fd() const { return fd_; }
    // The 36 bytes of the framed challenge.
    bool readChallenge() {
        unsigned char frame[36];
        std::size_t got = 0;
        while (got < sizeof frame) {
            if (!readable(5s))
                return false;
            const ssize_t n = ::recv(fd_, frame + got, sizeof frame - got, 0);
            if (n <= 0)
                return false;
            got += static_cast<std::size_t>(n);
        }
        return frame[3] == 32 && std::string(reinterpret_cast<char*>(frame + 4), 8) == "ZEPHLYN2";
    }
    bool sendByte(std::uint8_t byte) { return ::send(fd_, &byte, 1, MSG_NOSIGNAL) == 1; }
    // The receiver ended the connection within `wait`.
    bool closedWithin(std::chrono::milliseconds wait) {
        char byte;
        return readable(wait) && ::recv(fd_, &byte, 1, MSG_DONTWAIT) <= 0;
    }

private:
    bool readable(std::chrono::milliseconds wait) {
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, static_cast<int>(wait.count())) == 1;
    }

    int fd_;
    bool connected_ = false;
};

// A peer that holds the pairing code, speaking the wire protocol directly.
struct PairedPeer {
    RawPeer raw;
    std::unique_ptr<Transfer::Channel> channel;
    std::optional<Transfer::Session> session;

    PairedPeer(int port, const ReceiverPairing& pairing) : raw(port) {
        channel =
            std::make_unique<Transfer::Channel>(std::make_shared<tcp::Connection>(::dup(raw.fd())));
        session.emplace(Transfer::Session::startAsSender(*channel, pairing.secret, 5s));
    }
    void sendHeader(std::int64_t byteCount) {
        Transfer::Header header;
        header.name = "held.bin";
        header.byteCount = byteCount;
        session->sendSealed(json::encode(header), 5s);
    }
    // Sends a whole file of these bytes and returns the name the receipt gives, if any.
    std::optional<std::string> sendFile(std::string_view content) {
        try {
            sendHeader(static_cast<std::int64_t>(content.size()));
            session->sendSealed(content, 5s);
            const auto plaintext = session->receiveSealed(5s);
            return json::decodeReceipt(
                       std::string_view(reinterpret_cast<const char*>(plaintext.data()),
                                        plaintext.size()))
                .savedName;
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
};

class ReceiverLimits : public test_support::TwoComputers {
protected:
    // Makes the pairing and pairs the sender with it under the name Studio; then starts the
    // receiver, with `wrapper` in front of it when given.
    void startAndPair(const QStringList& wrapper = {}) {
        ASSERT_NO_FATAL_FAILURE(pair());
        const auto pairing = ReceiverPairing::parse(pairingCode_.toStdString());
        ASSERT_TRUE(pairing);
        pairing_ = *pairing;
        ASSERT_NO_FATAL_FAILURE(startReceiver(wrapper));
        ASSERT_TRUE(waitForLine(*receiver_, "Advertised as "));
    }

    fs::path procEntry(const char* name) const {
        return fs::path("/proc") / std::to_string(receiver_->processId()) / name;
    }

    ReceiverPairing pairing_;
};

TEST_F(ReceiverLimits, SixStrangersHoldingConnectionsDoNotKeepAPairedSenderOut) {
    startAndPair();
    std::vector<std::unique_ptr<RawPeer>> idle;
    std::vector<std::unique_ptr<RawPeer>> dripping;
    for (int i = 0; i < 3; ++i) {
        idle.push_back(std::make_unique<RawPeer>(port_));
        dripping.push_back(std::make_unique<RawPeer>(port_));
        ASSERT_TRUE(idle.back()->readChallenge());
        ASSERT_TRUE(dripping.back()->readChallenge());
    }
    // One length byte at a time, as slowly as a per-read deadline would allow.
    std::jthread drip([&dripping](std::stop_token stop) {
        while (!stop.stop_requested()) {
            for (auto& peer : dripping)
                peer->sendByte(0);
            std::this_thread::sleep_for(300ms);
        }
    });

    writeBytes(files_ / "note.txt", 100'000);
    const auto started = Clock::now();
    const Outcome sent = send(files_ / "note.txt");
    const auto took = Clock::now() - started;
    EXPECT_EQ(sent.exitCode, 0) << sent.err.toStdString();
    EXPECT_LT(took, 2s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                        << " ms";
    EXPECT_TRUE(waitForLine(*receiver_, "On Shelf: note.txt"));

    // Strangers are let go after a few seconds, dripping or not.
    for (auto& peer : idle)
        EXPECT_TRUE(peer->closedWithin(10s));
    for (auto& peer : dripping)
        EXPECT_TRUE(peer->closedWithin(10s));
}

TEST_F(ReceiverLimits, ManyStrangersUseABoundedNumberOfDescriptorsAndThreads) {
    startAndPair();
    const std::size_t descriptors = entriesIn(procEntry("fd"));
    const std::size_t threads = entriesIn(procEntry("task"));

    constexpr int kStrangers = 100;
    std::vector<std::unique_ptr<RawPeer>> strangers;
    for (int i = 0; i < kStrangers; ++i) {
        strangers.push_back(std::make_unique<RawPeer>(port_));
        ASSERT_TRUE(strangers.back()->connected()) << i;
        ASSERT_TRUE(strangers.back()->readChallenge()) << i;
    }
    // The oldest make room for newer ones: all but the last 32 are closed, long before any
    // deadline of theirs.
    for (int i = 0; i < kStrangers - 32; ++i)
        EXPECT_TRUE(strangers[static_cast<std::size_t>(i)]->closedWithin(2s)) << i;
    // A socket and its wake-up descriptor, and one thread, per stranger still held.
    EXPECT_LE(entriesIn(procEntry("fd")), descriptors + 2 * 32 + 8);
    EXPECT_LE(entriesIn(procEntry("task")), threads + 32 + 4);

    writeBytes(files_ / "note.txt", 1000);
    const Outcome sent = send(files_ / "note.txt");
    EXPECT_EQ(sent.exitCode, 0) << sent.err.toStdString();
}

TEST_F(ReceiverLimits, AFifthPairedTransferIsClosedAtOnceUntilOneEnds) {
    startAndPair();
    // Strangers do not count against the four.
    RawPeer stranger(port_);
    ASSERT_TRUE(stranger.readChallenge());
    std::vector<std::unique_ptr<PairedPeer>> peers;
    std::vector<pollfd> polls;
    for (int i = 0; i < 5; ++i) {
        peers.push_back(std::make_unique<PairedPeer>(port_, pairing_));
        peers.back()->sendHeader(1 << 20);
        polls.push_back({peers.back()->raw.fd(), POLLIN, 0});
    }
    // Exactly one of the five is closed, at once and without a reply.
    ASSERT_EQ(::poll(polls.data(), polls.size(), 5000), 1);
    std::size_t refused = 0;
    while (polls[refused].revents == 0)
        ++refused;
    EXPECT_TRUE(peers[refused]->raw.closedWithin(0ms));
    peers.erase(peers.begin() + static_cast<std::ptrdiff_t>(refused));
    for (auto& peer : peers)
        EXPECT_FALSE(peer->raw.closedWithin(300ms)) << "an admitted transfer waits for its data";

    // One ends: the next paired sender gets through while the other three still hold.
    peers.front()->channel->cancel();
    std::optional<std::string> savedName;
    const auto deadline = Clock::now() + 5s;
    while (!savedName && Clock::now() < deadline)
        savedName = PairedPeer(port_, pairing_).sendFile("hello");
    EXPECT_EQ(savedName, "held.bin");
}

// The Shelf on a small file system of its own, in a mount namespace of the receiver's own.
TEST_F(ReceiverLimits, FullDiskReadsAsARefusalAndTheNextSmallFileArrives) {
    const fs::path shelf = receiving_->shelf();
    fs::create_directories(shelf);
    startAndPair({"unshare", "-m", "sh", "-c",
                  "mount -t tmpfs -o size=1m,mode=0700 zephlora-full \"$0\" && exec \"$@\"",
                  QString::fromStdString(shelf.string())});

    writeBytes(files_ / "big.bin", 3 << 20);
    const Outcome refused = send(files_ / "big.bin");
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_THAT(refused.err.toStdString(),
                HasSubstr("The receiving device couldn\u2019t save the file."));
    EXPECT_THAT(refused.err.toStdString(), Not(HasSubstr("authenticated")));
    EXPECT_TRUE(waitForLine(*receiver_, "Failed: big.bin: Cannot write"));

    writeBytes(files_ / "small.bin", 10'000);
    const Outcome sent = send(files_ / "small.bin");
    EXPECT_EQ(sent.exitCode, 0) << sent.err.toStdString();
    EXPECT_TRUE(waitForLine(*receiver_, "On Shelf: small.bin"));
    EXPECT_EQ(receiver_->state(), QProcess::Running);
}

}  // namespace
}  // namespace zephlora::testing
