#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "protocol/channel.h"

namespace zephlora::Transfer {

inline constexpr std::string_view kTagProtocol2 = "ZEPHLYN2";
inline constexpr std::string_view kTagLive = "ZEPHLYN2LIVE";
inline constexpr std::string_view kTagLivePose = "ZEPHLYN2LIVEPOSE";

inline constexpr Timeout kFrameTimeout = std::chrono::seconds(15);
inline constexpr Timeout kReceiptTimeout = std::chrono::seconds(60);
inline constexpr Timeout kPreviewTimeout = std::chrono::seconds(3);

using Challenge = std::array<std::uint8_t, 32>;

// The capability tag followed by fresh random bytes.
Challenge makeChallenge(std::string_view tag);
bool hasTag(std::span<const std::uint8_t> challenge, std::string_view tag);
// An opened plaintext as the JSON text it carries.
inline std::string_view asText(std::span<const std::uint8_t> plaintext) {
    return {reinterpret_cast<const char*>(plaintext.data()), plaintext.size()};
}

// One transfer's security context: every frame after the challenge is sealed with AES-256-GCM
// under the receiving computer's secret, bound to the challenge and to its position.
class Session {
public:
    static constexpr std::size_t maxPlaintext = Channel::maxFrameSize - 28;

    // Sends the challenge.
    static Session startAsReceiver(Channel& channel, std::span<const std::uint8_t> secret,
                                   bool hasPreviewConsumer, Timeout timeout = kFrameTimeout);
    // Reads the challenge; one that is not exactly 32 bytes is invalidPacket.
    static Session startAsSender(Channel& channel, std::span<const std::uint8_t> secret,
                                 Timeout timeout);
    // For a challenge the caller has already read and checked.
    static Session startAsSender(Channel& channel, std::span<const std::uint8_t> secret,
                                 const Challenge& challenge);

    void sendSealed(std::span<const std::uint8_t> plaintext, Timeout timeout);
    void sendSealed(std::string_view plaintext, Timeout timeout);
    // The opened plaintext; valid until the next receive.
    std::span<std::uint8_t> receiveSealed(Timeout timeout);
    // The same with one deadline for the whole frame (Channel::receiveWholeFrame).
    std::span<std::uint8_t> receiveWholeSealed(Timeout timeout);

    // Zero-copy sending: write up to maxPlaintext bytes into plaintextBuffer(), then seal and
    // send the first `length` of them.
    std::span<std::uint8_t> plaintextBuffer();
    void sendSealedInPlace(std::size_t length, Timeout timeout);

    // For pipelines that seal or open frames on other threads while the frames themselves still
    // travel strictly in order on the transfer's thread. sealAt and openAt only read the session
    // and may run on any thread at once.
    //
    // Seals the plaintext at box[12...] in place as the frame of position `sequence`.
    void sealAt(std::uint64_t sequence, std::span<std::uint8_t> box) const;
    // Sends a box sealed by sealAt for position `sequence`, which must be the next one, and
    // counts it once it is out.
    void sendSealedBox(std::uint64_t sequence, std::span<const std::uint8_t> box, Timeout timeout);
    // Receives the next frame into `buffer` (maxFrameSize bytes) without opening or counting it.
    std::span<std::uint8_t> receiveBox(std::span<std::uint8_t> buffer, Timeout timeout);
    // Opens a received box in place as the frame of position `sequence`.
    std::span<std::uint8_t> openAt(std::uint64_t sequence, std::span<std::uint8_t> box) const;
    // Counts `frames` boxes that openAt opened, in order, from the current position on.
    void countOpened(std::uint64_t frames) { sequence_ += frames; }

    const Challenge& challenge() const { return challenge_; }
    std::uint64_t sequence() const { return sequence_; }
    Channel& channel() { return *channel_; }

private:
    Session(Channel& channel, std::span<const std::uint8_t> secret, const Challenge& challenge);
    std::array<std::uint8_t, 40> associatedData(std::uint64_t sequence) const;
    // Opens a received frame at the current position and counts it.
    std::span<std::uint8_t> open(std::span<std::uint8_t> payload);

    Channel* channel_;
    std::vector<std::uint8_t> key_;
    Challenge challenge_;
    std::uint64_t sequence_ = 0;
    std::vector<std::uint8_t> sendBuffer_;
};

}  // namespace zephlora::Transfer
