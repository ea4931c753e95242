/*
 * Seals and opens every frame of a transfer after the unsealed 32-byte challenge that starts it.
 * Each frame's associated data is the challenge followed by the frame's position, so a frame
 * replayed, reordered or taken from another session fails to open. The plain send and receive
 * calls use and advance the single position counter themselves. The pipeline calls (sealAt,
 * openAt) only read the session and leave counting to sendSealedBox and countOpened on the
 * transfer's thread.
 */
#include "protocol/session.h"

#include <cassert>
#include <cstring>
#include <stdexcept>

#include "platform/crypto.h"
#include "protocol/transfer_error.h"

namespace zephlora::Transfer {

Challenge makeChallenge(std::string_view tag) {
    // The tag fills the front and random bytes the rest: kTagLivePose's 16 characters leave 16
    // random bytes, kTagProtocol2's 8 leave 24.
    assert(tag.size() <= 32);
    Challenge challenge{};
    std::memcpy(challenge.data(), tag.data(), tag.size());
    crypto::randomBytes(std::span(challenge).subspan(tag.size()));
    return challenge;
}

bool hasTag(std::span<const std::uint8_t> challenge, std::string_view tag) {
    return challenge.size() >= tag.size() &&
           std::memcmp(challenge.data(), tag.data(), tag.size()) == 0;
}

Session::Session(Channel& channel, std::span<const std::uint8_t> secret, const Challenge& challenge)
    : channel_(&channel),
      key_(secret.begin(), secret.end()),
      challenge_(challenge),
      sendBuffer_(Channel::maxFrameSize) {}

Session Session::startAsReceiver(Channel& channel, std::span<const std::uint8_t> secret,
                                 bool hasPreviewConsumer, Timeout timeout) {
    Session session(channel, secret,
                    makeChallenge(hasPreviewConsumer ? kTagLivePose : kTagProtocol2));
    // The challenge goes out unsealed and is not counted, so the first sealed frame still has
    // position 0.
    channel.sendFrame(session.challenge_, timeout);
    return session;
}

Session Session::startAsSender(Channel& channel, std::span<const std::uint8_t> secret,
                               Timeout timeout) {
    const auto frame = channel.receiveFrame(timeout);
    // A frame of 31 or 33 bytes is refused here rather than truncated or padded.
    if (frame.size() != Challenge{}.size()) {
        throw TransferError(TransferError::Kind::invalidPacket);
    }
    Challenge challenge;
    std::memcpy(challenge.data(), frame.data(), challenge.size());
    return Session(channel, secret, challenge);
}

Session Session::startAsSender(Channel& channel, std::span<const std::uint8_t> secret,
                               const Challenge& challenge) {
    return Session(channel, secret, challenge);
}

std::array<std::uint8_t, 40> Session::associatedData(std::uint64_t sequence) const {
    std::array<std::uint8_t, 40> aad{};
    std::memcpy(aad.data(), challenge_.data(), challenge_.size());
    // Big-endian position in the last 8 bytes: position 0x0102 gives aad[38] = 1 and aad[39] = 2,
    // with bytes 32 to 37 zero.
    for (int i = 0; i < 8; ++i) {
        aad[32 + i] = static_cast<std::uint8_t>(sequence >> (56 - 8 * i));
    }
    return aad;
}

std::span<std::uint8_t> Session::plaintextBuffer() {
    // Starts after the nonce's room so sealInto can encrypt the plaintext where it lies.
    return std::span(sendBuffer_).subspan(crypto::kNonceSize, maxPlaintext);
}

void Session::sendSealedInPlace(std::size_t length, Timeout timeout) {
    if (length > maxPlaintext) {
        throw TransferError(TransferError::Kind::invalidPacket);
    }
    const auto aad = associatedData(sequence_);
    const std::span<std::uint8_t> box(sendBuffer_.data(), length + crypto::kSealOverhead);
    crypto::sealInto(key_, aad, box.subspan(crypto::kNonceSize, length), box);
    channel_->sendFrame(box, timeout);
    // A failed send leaves the position unchanged.
    ++sequence_;  // only once the frame is out
}

void Session::sendSealed(std::span<const std::uint8_t> plaintext, Timeout timeout) {
    if (plaintext.size() > maxPlaintext) {
        throw TransferError(TransferError::Kind::invalidPacket);
    }
    // An empty span may carry a null pointer, which memcpy must never see.
    if (!plaintext.empty()) {
        std::memcpy(plaintextBuffer().data(), plaintext.data(), plaintext.size());
    }
    sendSealedInPlace(plaintext.size(), timeout);
}

void Session::sendSealed(std::string_view plaintext, Timeout timeout) {
    sendSealed(std::span(reinterpret_cast<const std::uint8_t*>(plaintext.data()), plaintext.size()),
               timeout);
}

std::span<std::uint8_t> Session::receiveSealed(Timeout timeout) {
    return open(channel_->receiveFrame(timeout));
}

std::span<std::uint8_t> Session::receiveWholeSealed(Timeout timeout) {
    return open(channel_->receiveWholeFrame(timeout));
}

std::span<std::uint8_t> Session::open(std::span<std::uint8_t> payload) {
    const auto aad = associatedData(sequence_);
    const auto plaintext = crypto::openInPlace(key_, aad, payload);
    // Counted only when openInPlace returns, so a frame that fails to open does not advance the
    // position.
    ++sequence_;
    return plaintext;
}

void Session::sealAt(std::uint64_t sequence, std::span<std::uint8_t> box) const {
    // Refuses a box too short to hold the seal overhead, as well as one larger than a frame.
    if (box.size() < crypto::kSealOverhead || box.size() > Channel::maxFrameSize) {
        throw TransferError(TransferError::Kind::invalidPacket);
    }
    const auto aad = associatedData(sequence);
    crypto::sealInto(key_, aad, box.subspan(crypto::kNonceSize, box.size() - crypto::kSealOverhead),
                     box);
}

void Session::sendSealedBox(std::uint64_t sequence, std::span<const std::uint8_t> box,
                            Timeout timeout) {
    // Boxes sealed on other threads may finish out of order; sending one early would give the
    // receiver a frame bound to the wrong position.
    if (sequence != sequence_) {
        throw std::logic_error("Session::sendSealedBox: frame sealed for another position");
    }
    channel_->sendFrame(box, timeout);
    ++sequence_;
}

std::span<std::uint8_t> Session::receiveBox(std::span<std::uint8_t> buffer, Timeout timeout) {
    // The caller opens it with openAt at sequence() plus its index among the boxes not yet
    // counted, then calls countOpened.
    return channel_->receiveFrame(buffer, timeout);
}

std::span<std::uint8_t> Session::openAt(std::uint64_t sequence, std::span<std::uint8_t> box) const {
    const auto aad = associatedData(sequence);
    return crypto::openInPlace(key_, aad, box);
}

}  // namespace zephlora::Transfer
