/*
 * Tests the TCP layer against real sockets: a Connection built on one end of an AF_UNIX stream
 * pair is driven through readExactly and writeAll with absolute deadlines, while the test plays
 * the other end with plain system calls. Results come back as IoResult values (done, closed,
 * timedOut), and failures come back as a ConnectionError carrying an errno, which errorOf turns
 * into a number. Cancellation is checked from another thread and with bytes already waiting.
 * Listener and Connection::connect are exercised over loopback, including a connect that hangs
 * against a full accept queue.
 */
#include "platform/tcp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <stop_token>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace zephlora::tcp {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// A connected AF_UNIX stream pair: the Connection under test and a plain descriptor.
struct Pair {
    // SOCK_CLOEXEC closes both descriptors across exec; a failed socketpair throws, so no
    // half-built Pair ever exists.
    Pair() {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) < 0) {
            throw std::system_error(errno, std::generic_category(), "socketpair");
        }
        // The Connection gets fds[0]; the destructor below closes only peer, which is fds[1].
        connection = std::make_shared<Connection>(fds[0]);
        peer = fds[1];
    }
    ~Pair() {
        // peer is -1 after closePeer, so the descriptor is never closed twice.
        if (peer >= 0)
            ::close(peer);
    }
    void send(const Bytes& bytes) const {
        // MSG_NOSIGNAL makes a send to a closed reader return an error instead of raising SIGPIPE;
        // the assertion requires the whole buffer to go in one call.
        ASSERT_EQ(::send(peer, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }
    void closePeer() {
        ::close(peer);
        peer = -1;
    }

    std::shared_ptr<Connection> connection;
    int peer = -1;
};

// Turns a relative timeout into the absolute deadline the Connection calls take, e.g. in(200ms) is
// 200 ms after Clock::now().
Clock::time_point in(std::chrono::milliseconds timeout) {
    return Clock::now() + timeout;
}

// Returns the errno inside a ConnectionError thrown by call, or 0 when call returns normally; any
// other exception escapes and fails the test.
int errorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const ConnectionError& e) {
        return e.code().value();
    }
    return 0;
}

TEST(TcpConnection, ReadsExactlyAcrossSeveralWrites) {
    Pair pair;
    pair.send({1, 2, 3});
    // The last two bytes arrive 50 ms later, so readExactly must keep waiting after the first
    // three instead of returning a short read.
    std::jthread later([&] {
        std::this_thread::sleep_for(50ms);
        pair.send({4, 5});
    });
    Bytes out(5);
    EXPECT_EQ(pair.connection->readExactly(out, in(2s)), IoResult::done);
    EXPECT_EQ(out, (Bytes{1, 2, 3, 4, 5}));
}

TEST(TcpConnection, PeerClosingBeforeTheLastByteIsClosed) {
    Pair pair;
    pair.send({1, 2});
    // Two of three bytes and then end of stream: a stream that ends early reports closed, not a
    // partial done.
    pair.closePeer();
    Bytes out(3);
    EXPECT_EQ(pair.connection->readExactly(out, in(2s)), IoResult::closed);
}

TEST(TcpConnection, SilentPeerMissesTheDeadline) {
    Pair pair;
    Bytes out(1);
    const auto start = Clock::now();
    EXPECT_EQ(pair.connection->readExactly(out, in(200ms)), IoResult::timedOut);
    const auto took = Clock::now() - start;
    // The lower bound shows the wait lasts until the deadline; the upper bound shows it does not
    // block far past it.
    EXPECT_GE(took, 200ms);
    EXPECT_LT(took, 2s);
}

TEST(TcpConnection, WriteToAPeerThatNeverReadsMissesTheDeadline) {
    Pair pair;
    // 16 << 20 is 16 MiB, far more than the socket buffers hold, so with nobody reading the write
    // stalls until its deadline.
    const Bytes big(16 << 20);
    const std::span<const std::uint8_t> pieces[] = {big};
    EXPECT_EQ(pair.connection->writeAll(pieces, in(200ms)), IoResult::timedOut);
}

TEST(TcpConnection, WritesAllPiecesInOrder) {
    Pair pair;
    // The empty piece in the middle must neither end the write nor add bytes.
    const Bytes a{1, 2}, empty, b{3, 4, 5};
    const std::span<const std::uint8_t> pieces[] = {a, empty, b};
    ASSERT_EQ(pair.connection->writeAll(pieces, in(2s)), IoResult::done);
    Bytes got(5);
    // MSG_WAITALL makes recv wait for all five bytes even if they arrived in separate segments.
    ASSERT_EQ(::recv(pair.peer, got.data(), got.size(), MSG_WAITALL), 5);
    EXPECT_EQ(got, (Bytes{1, 2, 3, 4, 5}));
}

TEST(TcpConnection, CancelFromAnotherThreadFailsThePendingRead) {
    Pair pair;
    // The read has a 10 s deadline and no data, so only cancel can end it within the 1 s checked
    // below.
    auto read = std::async(std::launch::async, [&] {
        Bytes out(1);
        return errorOf([&] { pair.connection->readExactly(out, in(10s)); });
    });
    std::this_thread::sleep_for(50ms);
    const auto start = Clock::now();
    pair.connection->cancel();
    ASSERT_EQ(read.wait_for(2s), std::future_status::ready);
    EXPECT_EQ(read.get(), ECANCELED);
    EXPECT_LT(Clock::now() - start, 1s);
    // cancel leaves a lasting state that isCancelled reports after the failed read.
    EXPECT_TRUE(pair.connection->isCancelled());
}

// Bytes that had already arrived must not let a call through once the connection is cancelled:
// a cancelled transfer stops at its next step, not when the socket buffer runs dry.
TEST(TcpConnection, EveryCallAfterCancelFailsEvenWithBytesWaiting) {
    Pair pair;
    pair.send({1, 2, 3, 4});
    // The pause lets the four bytes reach the receive buffer before cancel, so the read could
    // otherwise be satisfied and only the cancellation explains ECANCELED.
    std::this_thread::sleep_for(20ms);
    pair.connection->cancel();
    pair.connection->cancel();  // idempotent
    Bytes out(4);
    EXPECT_EQ(errorOf([&] { pair.connection->readExactly(out, in(1s)); }), ECANCELED);
    const Bytes data{9};
    const std::span<const std::uint8_t> pieces[] = {data};
    EXPECT_EQ(errorOf([&] { pair.connection->writeAll(pieces, in(1s)); }), ECANCELED);
}

TEST(TcpConnection, WriteToAClosedPeerIsAConnectionError) {
    Pair pair;
    // With the peer closed, the write fails with EPIPE thrown as a ConnectionError rather than
    // being reported as closed.
    pair.closePeer();
    const Bytes data(1024);
    const std::span<const std::uint8_t> pieces[] = {data};
    EXPECT_EQ(errorOf([&] { pair.connection->writeAll(pieces, in(1s)); }), EPIPE);
}

TEST(TcpListener, AcceptsALoopbackConnectionBothWays) {
    Listener listener;
    // The test takes whatever port the default Listener reports and only requires it to be
    // nonzero.
    ASSERT_NE(listener.port(), 0);
    // accept blocks, so it runs on another thread while this one connects.
    auto accepted = std::async(std::launch::async, [&] { return listener.accept(); });
    auto client = Connection::connect("127.0.0.1", listener.port(), 2s, true);
    auto server = accepted.get();
    ASSERT_TRUE(server);
    // Only the presence of the loopback address is checked; the rest of the peerAddress text is
    // left open.
    EXPECT_NE(server->peerAddress().find("127.0.0.1"), std::string::npos);

    const Bytes hello{'h', 'i'};
    const std::span<const std::uint8_t> pieces[] = {hello};
    ASSERT_EQ(client->writeAll(pieces, in(2s)), IoResult::done);
    Bytes got(2);
    ASSERT_EQ(server->readExactly(got, in(2s)), IoResult::done);
    EXPECT_EQ(got, hello);
}

TEST(TcpListener, CloseWakesAPendingAccept) {
    Listener listener;
    auto accepted = std::async(std::launch::async, [&] { return listener.accept(); });
    std::this_thread::sleep_for(50ms);
    // close must release a thread already blocked in accept, which then returns nullptr; a later
    // accept also returns nullptr at once.
    listener.close();
    ASSERT_EQ(accepted.wait_for(2s), std::future_status::ready);
    EXPECT_EQ(accepted.get(), nullptr);
    EXPECT_EQ(listener.accept(), nullptr);
}

TEST(TcpConnect, NobodyListeningIsAConnectionError) {
    std::uint16_t port;
    {
        // The listener is destroyed at the end of this block, so the port was just in use and now
        // has nobody listening, which connect sees as ECONNREFUSED.
        Listener listener;
        port = listener.port();
    }
    EXPECT_EQ(errorOf([&] { Connection::connect("127.0.0.1", port, 2s); }), ECONNREFUSED);
}

// A listener whose accept queue is full drops further SYNs, so a connect to it hangs: the
// stand-in for a receiver that has gone to sleep.
class HangingConnect : public ::testing::Test {
protected:
    void SetUp() override {
        listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ASSERT_EQ(::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), length), 0);
        // A backlog of 0 asks for the smallest accept queue, and nothing ever accepts from
        // listenFd_.
        ASSERT_EQ(::listen(listenFd_, 0), 0);
        // The socket was bound to port 0, so getsockname reads back the port the kernel chose.
        ASSERT_EQ(::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length), 0);
        port_ = ntohs(address.sin_port);
        // Fill the queue; whatever does not fit keeps connecting in the background.
        for (int i = 0; i < 4; ++i) {
            try {
                // The first connect that fails ends the loop; those that succeeded stay in
                // fillers_ and keep their queue slots for the whole test.
                fillers_.push_back(Connection::connect("127.0.0.1", port_, 100ms));
            } catch (const ConnectionError&) {
                break;
            }
        }
    }
    // Only the raw listening socket is closed here; the fillers go when the fixture object is
    // destroyed.
    void TearDown() override { ::close(listenFd_); }

    int listenFd_ = -1;
    std::uint16_t port_ = 0;
    std::vector<std::shared_ptr<Connection>> fillers_;
};

TEST_F(HangingConnect, MissesItsDeadline) {
    const auto start = Clock::now();
    // With the queue full the handshake never completes, so connect throws ETIMEDOUT, and not
    // before 300 ms have passed.
    EXPECT_EQ(errorOf([&] { Connection::connect("127.0.0.1", port_, 300ms); }), ETIMEDOUT);
    EXPECT_GE(Clock::now() - start, 300ms);
}

TEST_F(HangingConnect, StopsWhenItsTaskIsCancelled) {
    std::stop_source stop;
    // A 10 s deadline leaves the stop token as the only way this connect can end within the 2 s
    // waited for below.
    auto connecting = std::async(std::launch::async, [&] {
        return errorOf(
            [&] { Connection::connect("127.0.0.1", port_, 10s, false, stop.get_token()); });
    });
    std::this_thread::sleep_for(100ms);
    stop.request_stop();
    ASSERT_EQ(connecting.wait_for(2s), std::future_status::ready);
    // A stop request surfaces as ECANCELED, the same code a direct cancel gives.
    EXPECT_EQ(connecting.get(), ECANCELED);
}

}  // namespace
}  // namespace zephlora::tcp
