/*
 * Tests the Transfer session handshake and its sealed frames over a socket pair whose far end is a
 * scripted wire peer. A receiver session opens by sending a 32-byte challenge made of a protocol
 * tag followed by random bytes. A sender session reads that challenge and accepts only exactly 32
 * bytes. After that, every sealed frame is bound through its associated data to the challenge and
 * to one counter shared by both directions, and the counter advances only when a frame is actually
 * sent or opened. The tests cover frame sizes, replay, a wrong session or secret, tampering, the
 * size limit and a closed peer.
 */
#include "protocol/session.h"

#include <future>
#include <string>

#include <gtest/gtest.h>

#include "platform/crypto.h"
#include "protocol/transfer_error.h"
#include "protocol/wire_peer.h"

namespace zephlora::Transfer {
namespace {

using namespace std::chrono_literals;
using wire::Bytes;
using Kind = TransferError::Kind;

// Upper bound for each blocking session call, so that a stuck exchange fails instead of hanging.
constexpr Timeout kShort = 2s;

const Bytes kSecret = wire::pattern(32, 7);
const Bytes kOtherSecret = wire::pattern(32, 8);

Bytes asBytes(std::span<const std::uint8_t> span) {
    return Bytes(span.begin(), span.end());
}

// Runs call and returns the kind of the CipherError it throws; if it throws none, the test is
// marked failed and internal is returned so the caller's comparison still has a value.
template <typename Call>
crypto::CipherError::Kind cipherErrorOf(Call&& call) {
    try {
        call();
    } catch (const crypto::CipherError& e) {
        return e.kind();
    }
    ADD_FAILURE() << "no CipherError";
    return crypto::CipherError::Kind::internal;
}

struct TagCase {
    bool hasPreviewConsumer;
    std::string tag;
};

class ChallengeTest : public ::testing::TestWithParam<TagCase> {};

// Two receiver sessions are started so that their random tails can be compared.
TEST_P(ChallengeTest, IsTheTagFollowedByFreshRandomBytes) {
    const auto& [consumer, tag] = GetParam();
    Bytes randomParts[2];
    for (auto& randomPart : randomParts) {
        auto pair = wire::socketPair();
        Channel channel(pair.connection);
        const Session session = Session::startAsReceiver(channel, kSecret, consumer, kShort);
        const auto frame = pair.peer->readFrame();
        ASSERT_TRUE(frame);
        ASSERT_EQ(frame->size(), 32u);
        EXPECT_EQ(wire::textOf(std::span(*frame).first(tag.size())), tag);
        // The challenge the session keeps is the same one it sent.
        EXPECT_EQ(*frame, asBytes(session.challenge()));
        EXPECT_EQ(session.sequence(), 0u);
        randomPart.assign(frame->begin() + static_cast<std::ptrdiff_t>(tag.size()), frame->end());
    }
    EXPECT_NE(randomParts[0], randomParts[1]);
    // The random tail is also not all zeros, compared over its length of 32 minus the tag length.
    EXPECT_NE(randomParts[0], Bytes(32 - tag.size(), 0));
}

// With a preview consumer the longer live-pose tag is used; without one, only the protocol tag.
INSTANTIATE_TEST_SUITE_P(Tags, ChallengeTest,
                         ::testing::Values(TagCase{true, "ZEPHLYN2LIVEPOSE"},
                                           TagCase{false, "ZEPHLYN2"}));

// The tags nest: a live-pose challenge carries all three, a plain one only the protocol tag, and a
// ZEPHLYN1 challenge none.
TEST(HasTag, TagsArePrefixesOfTheChallenge) {
    const auto pose = makeChallenge(kTagLivePose);
    EXPECT_TRUE(hasTag(pose, kTagProtocol2));
    EXPECT_TRUE(hasTag(pose, kTagLive));
    EXPECT_TRUE(hasTag(pose, kTagLivePose));

    const auto plain = makeChallenge(kTagProtocol2);
    EXPECT_TRUE(hasTag(plain, kTagProtocol2));
    EXPECT_FALSE(hasTag(plain, kTagLive));

    const auto old = makeChallenge("ZEPHLYN1");
    EXPECT_FALSE(hasTag(old, kTagProtocol2));
    EXPECT_FALSE(hasTag(old, kTagLive));
    EXPECT_FALSE(hasTag(old, kTagLivePose));
}

struct ChallengeLengthCase {
    std::size_t length;
    bool accepted;
};

class SenderChallengeTest : public ::testing::TestWithParam<ChallengeLengthCase> {};

// The challenge is queued on the peer before the sender starts because startAsSender reads it; 31
// or 33 bytes give invalidPacket.
TEST_P(SenderChallengeTest, TakesOnlyA32ByteChallenge) {
    const auto [length, accepted] = GetParam();
    auto pair = wire::socketPair();
    Channel channel(pair.connection);
    const Bytes challenge = wire::pattern(length);
    pair.peer->sendFrame(challenge);
    if (accepted) {
        const Session session = Session::startAsSender(channel, kSecret, kShort);
        EXPECT_EQ(asBytes(session.challenge()), challenge);
    } else {
        try {
            Session::startAsSender(channel, kSecret, kShort);
            ADD_FAILURE() << "accepted a challenge of " << length << " bytes";
        } catch (const TransferError& e) {
            EXPECT_EQ(e.kind(), Kind::invalidPacket);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Lengths, SenderChallengeTest,
                         ::testing::Values(ChallengeLengthCase{31, false},
                                           ChallengeLengthCase{32, true},
                                           ChallengeLengthCase{33, false}));

// A session on the product's side, with the scripted peer holding the other half.
class SealedTest : public ::testing::Test {
protected:
    // The challenge must be queued first because startAsSender reads it; the session sits in an
    // optional so it can be built here rather than during member initialisation.
    void SetUp() override {
        peer.sendFrame(challenge);
        session.emplace(Session::startAsSender(channel, kSecret, kShort));
    }

    // Members are initialised in declaration order, so pair exists before peer and channel refer
    // into it, and challenge exists before peerSession takes it.
    wire::Pair pair = wire::socketPair();
    wire::Peer& peer = *pair.peer;
    Channel channel{pair.connection};
    Bytes challenge = wire::pattern(32, 3);
    // The scripted peer's half of the session, using the same secret and challenge.
    wire::PeerSession peerSession{peer, kSecret, challenge};
    std::optional<Session> session;
};

TEST_F(SealedTest, EmptyPlaintextMakesA28ByteFrame) {
    session->sendSealed(std::span<const std::uint8_t>{}, kShort);
    const auto box = peer.readFrame();
    ASSERT_TRUE(box);
    // With an empty plaintext, the 28 bytes are the sealing overhead alone; the box opens at
    // position 0 and moves the count to 1.
    EXPECT_EQ(box->size(), 28u);
    EXPECT_EQ(wire::openBox(kSecret, challenge, 0, *box), Bytes{});
    EXPECT_EQ(session->sequence(), 1u);
}

// Both directions share one counter; each frame's associated data is the challenge and the
// big-endian count before it.
TEST_F(SealedTest, FramesAreBoundToTheirPositionInBothDirections) {
    peerSession.sendSealed("zero");
    EXPECT_EQ(wire::textOf(session->receiveSealed(kShort)), "zero");
    session->sendSealed(std::string_view("one"), kShort);
    EXPECT_EQ(peerSession.receiveText(), "one");
    peerSession.sendSealed("two");
    EXPECT_EQ(wire::textOf(session->receiveSealed(kShort)), "two");
    // Three frames, two received and one sent, took positions 0, 1 and 2 of the shared counter.
    EXPECT_EQ(session->sequence(), 3u);

    // A box made for position 3 with little-endian counting does not open.
    const Bytes littleEndianAad = [&] {
        Bytes aad = challenge;
        aad.insert(aad.end(), {3, 0, 0, 0, 0, 0, 0, 0});
        return aad;
    }();
    peer.sendFrame(crypto::seal(kSecret, littleEndianAad, wire::bytesOf("x")));
    EXPECT_EQ(cipherErrorOf([&] { session->receiveSealed(kShort); }),
              crypto::CipherError::Kind::authenticationFailure);
}

TEST_F(SealedTest, ReplayedFrameDoesNotOpenAndLeavesTheCountAlone) {
    const Bytes first = wire::sealBox(kSecret, challenge, 0, wire::bytesOf("header"));
    peer.sendFrame(first);
    EXPECT_EQ(wire::textOf(session->receiveSealed(kShort)), "header");
    // The same box is now checked against position 1, so it fails and the counter stays at 1.
    peer.sendFrame(first);
    EXPECT_EQ(cipherErrorOf([&] { session->receiveSealed(kShort); }),
              crypto::CipherError::Kind::authenticationFailure);
    EXPECT_EQ(session->sequence(), 1u);
    // The genuine next frame still opens.
    peer.sendFrame(wire::sealBox(kSecret, challenge, 1, wire::bytesOf("chunk")));
    EXPECT_EQ(wire::textOf(session->receiveSealed(kShort)), "chunk");
}

TEST_F(SealedTest, FrameFromAnotherSessionDoesNotOpen) {
    // Sealed for position 0 with the right secret but a different challenge.
    peer.sendFrame(wire::sealBox(kSecret, wire::pattern(32, 4), 0, wire::bytesOf("header")));
    EXPECT_EQ(cipherErrorOf([&] { session->receiveSealed(kShort); }),
              crypto::CipherError::Kind::authenticationFailure);
}

TEST_F(SealedTest, WrongSecretIsAnAuthenticationFailure) {
    peer.sendFrame(wire::sealBox(kOtherSecret, challenge, 0, wire::bytesOf("header")));
    EXPECT_EQ(cipherErrorOf([&] { session->receiveSealed(kShort); }),
              crypto::CipherError::Kind::authenticationFailure);
    EXPECT_EQ(session->sequence(), 0u);
}

TEST_F(SealedTest, TamperedFrameIsAnAuthenticationFailure) {
    Bytes box = wire::sealBox(kSecret, challenge, 0, wire::bytesOf("header"));
    // Flipping a single bit of the box is enough to fail authentication.
    box[14] ^= 1;
    peer.sendFrame(box);
    EXPECT_EQ(cipherErrorOf([&] { session->receiveSealed(kShort); }),
              crypto::CipherError::Kind::authenticationFailure);
}

TEST_F(SealedTest, BoxShorterThanNonceAndTagIsAParameterSizeError) {
    // One byte below the 28 bytes of an empty box; it is refused with a size error and leaves the
    // count at 0.
    peer.sendFrame(Bytes(27, 0));
    EXPECT_EQ(cipherErrorOf([&] { session->receiveSealed(kShort); }),
              crypto::CipherError::Kind::incorrectParameterSize);
    EXPECT_EQ(session->sequence(), 0u);
}

TEST_F(SealedTest, LargestPlaintextFillsTheLargestFrame) {
    const Bytes plaintext = wire::pattern(262208 - 28);
    // The frame is read on another thread during the send, so it can drain from the socket instead
    // of leaving the send blocked.
    auto reading = std::async(std::launch::async, [&] { return peer.readFrame(); });
    session->sendSealed(plaintext, kShort);
    const auto box = reading.get();
    ASSERT_TRUE(box);
    // 262208 bytes is the largest frame, reached by a plaintext 28 bytes shorter.
    EXPECT_EQ(box->size(), 262208u);
    EXPECT_EQ(wire::openBox(kSecret, challenge, 0, *box), plaintext);
}

TEST_F(SealedTest, TooLargePlaintextIsRefusedBeforeAnythingIsSent) {
    // One plaintext byte more than the largest that fits, which would make a 262209-byte box.
    const Bytes plaintext(262208 - 27, 1);
    try {
        session->sendSealed(plaintext, kShort);
        ADD_FAILURE() << "sent an oversize frame";
    } catch (const TransferError& e) {
        EXPECT_EQ(e.kind(), Kind::invalidPacket);
    }
    EXPECT_EQ(session->sequence(), 0u);
    // Nothing reached the peer, so the size is checked before anything is written.
    EXPECT_TRUE(peer.staysSilent(100ms));
}

TEST_F(SealedTest, FailedSendLeavesTheCountAlone) {
    // Closing the peer first makes the send fail with disconnected, and the count must stay at 0.
    peer.close();
    try {
        session->sendSealed(std::string_view("header"), kShort);
        ADD_FAILURE() << "a send to a closed peer succeeded";
    } catch (const TransferError& e) {
        EXPECT_EQ(e.kind(), Kind::disconnected);
    }
    EXPECT_EQ(session->sequence(), 0u);
}

}  // namespace
}  // namespace zephlora::Transfer
