/*
 * Tests Channel, which frames bytes over a tcp::Connection as a four-byte big-endian length
 * followed by that many payload bytes. A wire::Peer on the other end of a socket pair scripts what
 * arrives and checks what was written. Length fields are judged before any payload is read, and
 * only 1 through 262208 are accepted. Framing faults come out as TransferError kinds, while
 * cancellation comes out as a tcp::ConnectionError with ECANCELED. A timeout cancels the
 * underlying connection so later calls fail too, and a stop token given to the Channel cancels it
 * from another thread.
 */
#include "protocol/channel.h"

#include <cerrno>
#include <future>
#include <stop_token>
#include <thread>

#include <gtest/gtest.h>

#include "protocol/transfer_error.h"
#include "protocol/wire_peer.h"

namespace zephlora::Transfer {
namespace {

using namespace std::chrono_literals;
using wire::Bytes;
using Kind = TransferError::Kind;

// A relative timeout for the tests that do not measure timing.
constexpr Timeout kShort = 2s;

// The kind of the TransferError `call` throws; fails the test for anything else.
template <typename Call>
Kind transferErrorOf(Call&& call) {
    try {
        call();
    } catch (const TransferError& e) {
        return e.kind();
    }
    // Returning updateReceiver only satisfies the return type after the failure is recorded; no
    // test here expects that kind.
    ADD_FAILURE() << "no TransferError";
    return Kind::updateReceiver;
}

template <typename Call>
int connectionErrorOf(Call&& call) {
    try {
        call();
    } catch (const tcp::ConnectionError& e) {
        return e.code().value();
    }
    ADD_FAILURE() << "no ConnectionError";
    return 0;
}

class ChannelTest : public ::testing::Test {
protected:
    // Members are initialised in declaration order: the pair first, then the peer reference into
    // it, then the Channel over its connection.
    wire::Pair pair = wire::socketPair();
    wire::Peer& peer = *pair.peer;
    Channel channel{pair.connection};
};

TEST_F(ChannelTest, ReadsConsecutiveFrames) {
    // Two frames back to back in one write, length 5 with "hello" and length 1 with "!"; the
    // second read must start exactly where the first payload ended.
    peer.send(Bytes{0, 0, 0, 5, 'h', 'e', 'l', 'l', 'o', 0, 0, 0, 1, '!'});
    auto first = channel.receiveFrame(kShort);
    EXPECT_EQ(wire::textOf(first), "hello");
    auto second = channel.receiveFrame(kShort);
    EXPECT_EQ(wire::textOf(second), "!");
}

struct LengthCase {
    std::uint32_t length;
    bool valid;
};

class ChannelLengthTest : public ChannelTest, public ::testing::WithParamInterface<LengthCase> {};

// The length field is judged before any payload is read: an invalid one reads nothing more.
TEST_P(ChannelLengthTest, JudgesTheLengthFieldBeforeReadingThePayload) {
    const auto [length, valid] = GetParam();
    peer.send(wire::lengthField(length));
    if (!valid) {
        // One extra byte after an invalid length; reading it back as 0xAB below proves
        // receiveFrame consumed only the four length bytes.
        peer.send(Bytes{0xAB});
        EXPECT_EQ(transferErrorOf([&] { channel.receiveFrame(kShort); }), Kind::invalidPacket);
        std::uint8_t next;
        channel.readExactly({&next, 1}, kShort);
        EXPECT_EQ(next, 0xAB) << "the channel read past the length field";
        return;
    }
    const Bytes payload = wire::pattern(length);
    // The payload is sent from another thread because up to 262208 bytes may not fit in the socket
    // buffer until the channel reads them.
    auto sending = std::async(std::launch::async, [&] { peer.send(payload); });
    const auto got = channel.receiveFrame(kShort);
    sending.get();
    EXPECT_TRUE(std::equal(got.begin(), got.end(), payload.begin(), payload.end()));
}

// 0, 262209 and 0xFFFFFFFF are refused, while 1 and 262208 are the two ends of the accepted range.
INSTANTIATE_TEST_SUITE_P(Lengths, ChannelLengthTest,
                         ::testing::Values(LengthCase{0, false}, LengthCase{1, true},
                                           LengthCase{262208, true}, LengthCase{262209, false},
                                           LengthCase{0xFFFFFFFF, false}));

TEST_F(ChannelTest, SendsTheLargestFrameAsLengthAndPayload) {
    const Bytes payload = wire::pattern(262208);
    // The peer reads on another thread, since sendFrame's 262212 bytes can block until the other
    // side drains the buffer.
    auto reading = std::async(std::launch::async, [&] { return peer.read(4 + 262208); });
    channel.sendFrame(payload, kShort);
    const auto got = reading.get();
    ASSERT_TRUE(got);
    // 00 04 00 40 is 262208 in big-endian: 4 × 65536 + 64.
    EXPECT_EQ(Bytes(got->begin(), got->begin() + 4), (Bytes{0x00, 0x04, 0x00, 0x40}));
    EXPECT_TRUE(std::equal(got->begin() + 4, got->end(), payload.begin(), payload.end()));
}

TEST_F(ChannelTest, RefusesAnOversizePayloadWithoutWritingAnything) {
    // One byte over the largest accepted length; staysSilent below shows that not even the length
    // field went out.
    const Bytes payload(262209, 0x55);
    EXPECT_EQ(transferErrorOf([&] { channel.sendFrame(payload, kShort); }), Kind::invalidPacket);
    EXPECT_TRUE(peer.staysSilent(100ms));
    // The channel is still usable.
    channel.sendFrame(Bytes{7}, kShort);
    EXPECT_EQ(peer.readFrame(), Bytes{7});
}

TEST_F(ChannelTest, PeerClosingAfterTheLengthIsDisconnected) {
    // The length promises 5 bytes but only 2 come before close, which counts as disconnected
    // rather than invalidPacket.
    peer.send(wire::lengthField(5));
    peer.send(Bytes{1, 2});
    peer.close();
    EXPECT_EQ(transferErrorOf([&] { channel.receiveFrame(kShort); }), Kind::disconnected);
}

TEST_F(ChannelTest, PeerClosingBeforeAnythingIsDisconnected) {
    peer.close();
    EXPECT_EQ(transferErrorOf([&] { channel.receiveFrame(kShort); }), Kind::disconnected);
}

TEST_F(ChannelTest, SilentPeerTimesOutAndTheConnectionIsCancelled) {
    const auto start = tcp::Clock::now();
    // A timeout cancels the whole connection, so the peer sees it end, and the later receiveFrame
    // fails with ECANCELED from tcp instead of a TransferError.
    EXPECT_EQ(transferErrorOf([&] { channel.receiveFrame(200ms); }), Kind::timedOut);
    const auto took = tcp::Clock::now() - start;
    EXPECT_GE(took, 200ms);
    EXPECT_LT(took, 1500ms);
    EXPECT_TRUE(pair.connection->isCancelled());
    EXPECT_TRUE(peer.endsWithoutMoreBytes());
    // Bytes that come late are never seen.
    peer.trySend(Bytes{0, 0, 0, 1, 9});
    EXPECT_EQ(connectionErrorOf([&] { channel.receiveFrame(kShort); }), ECANCELED);
}

// The length and the payload each get their own deadline, so a frame may take up to twice it.
TEST_F(ChannelTest, LengthAndPayloadEachHaveTheirOwnDeadline) {
    std::jthread slow([&] {
        std::this_thread::sleep_for(200ms);
        peer.trySend(wire::lengthField(3));
        std::this_thread::sleep_for(200ms);
        peer.trySend(Bytes{1, 2, 3});
    });
    const auto start = tcp::Clock::now();
    std::span<std::uint8_t> got;
    // Each half arrives about 200 ms after the one before, within its 300 ms deadline, although
    // the whole frame takes about 400 ms.
    EXPECT_NO_THROW(got = channel.receiveFrame(300ms));
    EXPECT_EQ(Bytes(got.begin(), got.end()), (Bytes{1, 2, 3}));
    EXPECT_GE(tcp::Clock::now() - start, 300ms);
}

TEST_F(ChannelTest, PayloadLaterThanItsDeadlineTimesOut) {
    peer.send(wire::lengthField(3));
    std::jthread slow([&] {
        std::this_thread::sleep_for(400ms);
        peer.trySend(Bytes{1, 2, 3});
    });
    // The length is there at once, but the payload comes 400 ms later, past its own 200 ms
    // deadline.
    EXPECT_EQ(transferErrorOf([&] { channel.receiveFrame(200ms); }), Kind::timedOut);
}

TEST_F(ChannelTest, WriteThatCannotFinishTimesOutAndCancels) {
    const Bytes payload(262208, 1);
    Kind kind = Kind::disconnected;
    // kind starts as disconnected, so a loop in which no send ever throws fails the check below;
    // each 262208-byte frame adds to buffers until one send stalls for 100 ms.
    for (int i = 0; i < 1000; ++i) {  // the peer never reads: the socket buffers fill up
        try {
            channel.sendFrame(payload, 100ms);
        } catch (const TransferError& e) {
            kind = e.kind();
            break;
        }
    }
    EXPECT_EQ(kind, Kind::timedOut);
    EXPECT_TRUE(pair.connection->isCancelled());
}

TEST_F(ChannelTest, WriteToAPeerThatHungUpIsDisconnected) {
    // A broken pipe or a reset means the peer left: the user reads the "closed" text, not errno.
    peer.close();
    EXPECT_EQ(transferErrorOf([&] { channel.sendFrame(Bytes(1000, 1), kShort); }),
              Kind::disconnected);
}

TEST(ChannelStop, StopRequestedFromAnotherThreadFailsThePendingRead) {
    auto pair = wire::socketPair();
    std::stop_source stop;
    // The Channel watches the token; a stop request cancels the connection under a read that would
    // otherwise wait 10 s.
    Channel channel(pair.connection, stop.get_token());
    auto reading = std::async(
        std::launch::async, [&] { return connectionErrorOf([&] { channel.receiveFrame(10s); }); });
    std::this_thread::sleep_for(50ms);
    stop.request_stop();
    ASSERT_EQ(reading.wait_for(2s), std::future_status::ready);
    EXPECT_EQ(reading.get(), ECANCELED);
    EXPECT_TRUE(pair.connection->isCancelled());
}

TEST(ChannelStop, AlreadyStoppedTaskNeverWrites) {
    auto pair = wire::socketPair();
    std::stop_source stop;
    // The stop is requested before the Channel exists, so the first sendFrame fails with ECANCELED
    // and the peer sees no byte within 500 ms.
    stop.request_stop();
    Channel channel(pair.connection, stop.get_token());
    EXPECT_EQ(connectionErrorOf([&] { channel.sendFrame(Bytes{1}, kShort); }), ECANCELED);
    EXPECT_FALSE(pair.peer->read(1, 500ms).has_value());
}

}  // namespace
}  // namespace zephlora::Transfer
