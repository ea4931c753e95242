#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/tcp.h"

// The other end of a transfer, written straight against the wire format (length-prefixed
// frames, the challenge, AES-256-GCM boxes sealed with OpenSSL here) so that the tests check the
// bytes independently of the code that produces them.
namespace zephlora::wire {

using Bytes = std::vector<std::uint8_t>;
using Millis = std::chrono::milliseconds;

Bytes bytesOf(std::string_view text);
std::string textOf(std::span<const std::uint8_t> bytes);
Bytes lengthField(std::uint32_t length);
// The length field followed by the payload.
Bytes frame(std::span<const std::uint8_t> payload);

// Associated data of a sealed frame: the challenge and the big-endian sequence number.
Bytes associatedData(std::span<const std::uint8_t> challenge, std::uint64_t sequence);
// nonce | ciphertext | tag.
Bytes sealBox(std::span<const std::uint8_t> key, std::span<const std::uint8_t> challenge,
              std::uint64_t sequence, std::span<const std::uint8_t> plaintext);
// The plaintext, or nothing when the box does not open.
std::optional<Bytes> openBox(std::span<const std::uint8_t> key,
                             std::span<const std::uint8_t> challenge, std::uint64_t sequence,
                             std::span<const std::uint8_t> box);

// A challenge of the full 32 bytes that starts with `tag` (the rest is filler from `seed`).
Bytes challengeWithTag(std::string_view tag, std::uint8_t seed);

// One blocking socket end. Every read has a deadline; a missed one fails the test by throwing.
class Peer {
public:
    explicit Peer(int fd);
    ~Peer();
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    void send(std::span<const std::uint8_t> bytes);
    void send(std::string_view bytes) { send(bytesOf(bytes)); }
    void sendFrame(std::span<const std::uint8_t> payload) { send(frame(payload)); }
    // For bytes that may meet a connection already closed: false instead of throwing.
    bool trySend(std::span<const std::uint8_t> bytes);

    // Exactly `count` bytes, or nothing when the stream ends first. Throws when `timeout` passes.
    std::optional<Bytes> read(std::size_t count, Millis timeout = Millis(5000));
    // One frame's payload, or nothing when the stream ends first.
    std::optional<Bytes> readFrame(Millis timeout = Millis(5000));
    // True when the other side has closed and nothing more arrives; false when bytes come.
    bool endsWithoutMoreBytes(Millis timeout = Millis(5000));
    // True when nothing at all arrives within `wait` and the stream is still open.
    bool staysSilent(Millis wait);

    void shutdownWrite();
    void close();
    int fd() const { return fd_; }

private:
    int fd_;
};

// The peer's half of a session: the same counting as the product, but its own sealing.
class PeerSession {
public:
    PeerSession(Peer& peer, Bytes key, Bytes challenge)
        : peer_(peer), key_(std::move(key)), challenge_(std::move(challenge)) {}

    void sendSealed(std::span<const std::uint8_t> plaintext);
    void sendSealed(std::string_view plaintext) { sendSealed(bytesOf(plaintext)); }
    // Throws when no frame arrives or it does not open under the expected sequence number.
    Bytes receiveSealed(Millis timeout = Millis(5000));
    std::string receiveText(Millis timeout = Millis(5000)) {
        return textOf(receiveSealed(timeout));
    }

    std::uint64_t sequence() const { return sequence_; }
    const Bytes& challenge() const { return challenge_; }

private:
    Peer& peer_;
    Bytes key_;
    Bytes challenge_;
    std::uint64_t sequence_ = 0;
};

// A connected AF_UNIX stream pair: the product's end and the scripted peer's end.
struct Pair {
    std::shared_ptr<tcp::Connection> connection;
    std::unique_ptr<Peer> peer;
};
Pair socketPair();

// A plain listening socket on 127.0.0.1 for the scripted receiver of outgoing transfers.
class LoopbackListener {
public:
    LoopbackListener();
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    std::uint16_t port() const { return port_; }
    tcp::Endpoint endpoint() const { return {"127.0.0.1", port_}; }
    std::unique_ptr<Peer> accept(Millis timeout = Millis(5000));
    // True when a connection is waiting to be accepted within `wait`.
    bool hasPendingConnection(Millis wait);

private:
    int fd_;
    std::uint16_t port_ = 0;
};

// A private temporary folder removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

void writeFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);
Bytes readFile(const std::filesystem::path& path);
// Bytes that differ from chunk to chunk, so that a reordered or repeated chunk shows.
Bytes pattern(std::size_t count, std::uint8_t seed = 1);

}  // namespace zephlora::wire
