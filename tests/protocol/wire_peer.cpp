/*
 * Provides a scripted peer that tests use to talk to the product over a socket with 4-byte
 * big-endian length-prefixed frames and AES-256-GCM boxes bound to a challenge and a sequence
 * number. Peer owns one socket descriptor and handles raw sends, reads with timeouts, and
 * end-of-stream checks. PeerSession seals and opens frames on top of a Peer using one sequence
 * counter shared by both directions, so frames must be sent and received in the order the product
 * numbers them. socketPair and LoopbackListener hand a Peer its socket, either joined to a
 * tcp::Connection or accepted on loopback. The remaining helpers build deterministic test data,
 * temporary directories and files.
 */
#include "protocol/wire_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace zephlora::wire {

namespace fs = std::filesystem;

namespace {

// Reads errno at the throw, so it must be called straight after the failing system call, before
// anything else can change errno.
[[noreturn]] void fail(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// Deleter that frees the OpenSSL cipher context on every return or throw path in sealBox and
// openBox.
struct CtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

// Waits for the socket to become readable; throws when `timeout` passes first.
void waitReadable(int fd, Millis timeout) {
    pollfd p{fd, POLLIN, 0};
    for (;;) {
        // The full timeout is used again after each EINTR, so signals can lengthen the total wait.
        const int n = ::poll(&p, 1, static_cast<int>(timeout.count()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            fail("poll");
        // poll returning 0 means the timeout passed with nothing readable.
        if (n == 0)
            throw std::runtime_error("the scripted peer waited in vain for bytes");
        return;
    }
}

}  // namespace

Bytes bytesOf(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

std::string textOf(std::span<const std::uint8_t> bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// Big-endian four-byte length: 258 becomes 00 00 01 02.
Bytes lengthField(std::uint32_t length) {
    return {static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
            static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
}

Bytes frame(std::span<const std::uint8_t> payload) {
    Bytes out = lengthField(static_cast<std::uint32_t>(payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// The challenge followed by the sequence number as 8 big-endian bytes, so a box opens only under
// the same challenge and at the same position; a 32-byte challenge with sequence 5 gives 40 bytes
// ending in 05.
Bytes associatedData(std::span<const std::uint8_t> challenge, std::uint64_t sequence) {
    Bytes aad(challenge.begin(), challenge.end());
    for (int shift = 56; shift >= 0; shift -= 8) {
        aad.push_back(static_cast<std::uint8_t>(sequence >> shift));
    }
    return aad;
}

// Box layout: a random 12-byte nonce, then ciphertext as long as the plaintext, then the 16-byte
// tag; a 100-byte plaintext gives a 128-byte box.
Bytes sealBox(std::span<const std::uint8_t> key, std::span<const std::uint8_t> challenge,
              std::uint64_t sequence, std::span<const std::uint8_t> plaintext) {
    const Bytes aad = associatedData(challenge, sequence);
    Bytes box(12 + plaintext.size() + 16);
    // A fresh nonce per box, so sealing the same plaintext twice gives different boxes.
    if (RAND_bytes(box.data(), 12) != 1)
        throw std::runtime_error("RAND_bytes");
    std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    // The null output pointer feeds the associated data into GCM authentication without producing
    // ciphertext.
    bool ok =
        EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), box.data()) == 1 &&
        EVP_EncryptUpdate(ctx.get(), nullptr, &len, aad.data(), static_cast<int>(aad.size())) == 1;
    // An empty plaintext skips this update, leaving a 28-byte box of nonce and tag only.
    if (ok && !plaintext.empty()) {
        ok = EVP_EncryptUpdate(ctx.get(), box.data() + 12, &len, plaintext.data(),
                               static_cast<int>(plaintext.size())) == 1;
    }
    // GCM writes no bytes at the final step here; the tag then fills the last 16 bytes of the box.
    ok = ok && EVP_EncryptFinal_ex(ctx.get(), box.data() + 12 + plaintext.size(), &len) == 1 &&
         EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16,
                             box.data() + 12 + plaintext.size()) == 1;
    if (!ok)
        throw std::runtime_error("sealing failed");
    return box;
}

std::optional<Bytes> openBox(std::span<const std::uint8_t> key,
                             std::span<const std::uint8_t> challenge, std::uint64_t sequence,
                             std::span<const std::uint8_t> box) {
    // 28 bytes is nonce plus tag; anything shorter cannot be a box and opens to nothing.
    if (box.size() < 28)
        return std::nullopt;
    const Bytes aad = associatedData(challenge, sequence);
    const std::size_t length = box.size() - 28;
    Bytes plaintext(length);
    // The tag is copied out because it must be set on the context before the final check.
    Bytes tag(box.end() - 16, box.end());
    std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    bool ok =
        EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), box.data()) == 1 &&
        EVP_DecryptUpdate(ctx.get(), nullptr, &len, aad.data(), static_cast<int>(aad.size())) == 1;
    if (ok && length > 0) {
        ok = EVP_DecryptUpdate(ctx.get(), plaintext.data(), &len, box.data() + 12,
                               static_cast<int>(length)) == 1;
    }
    // The final step fails when the tag does not match the key, associated data or ciphertext, so
    // a wrong sequence number, a wrong challenge and a forged box all give nullopt.
    ok = ok && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, 16, tag.data()) == 1 &&
         EVP_DecryptFinal_ex(ctx.get(), plaintext.data() + length, &len) == 1;
    if (!ok)
        return std::nullopt;
    return plaintext;
}

Peer::Peer(int fd) : fd_(fd) {
    // A product that stops reading must fail the test, not hang it.
    const timeval limit{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

Peer::~Peer() {
    close();
}

void Peer::send(std::span<const std::uint8_t> bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a closed reader into an EPIPE error instead of a SIGPIPE in the test
        // process.
        const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            fail("peer send");
        // Partial sends are repeated until every byte is out.
        sent += static_cast<std::size_t>(n);
    }
}

// Turns any send error into false, for streaming at a receiver that may already have hung up.
bool Peer::trySend(std::span<const std::uint8_t> bytes) {
    try {
        send(bytes);
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

// Returns exactly count bytes, or nullopt when the other side closed or reset; each recv waits up
// to timeout, so the whole read can take longer.
std::optional<Bytes> Peer::read(std::size_t count, Millis timeout) {
    Bytes out(count);
    std::size_t got = 0;
    while (got < count) {
        waitReadable(fd_, timeout);
        const ssize_t n = ::recv(fd_, out.data() + got, count - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == ECONNRESET)
            return std::nullopt;
        if (n < 0)
            fail("peer recv");
        if (n == 0)
            return std::nullopt;
        got += static_cast<std::size_t>(n);
    }
    return out;
}

std::optional<Bytes> Peer::readFrame(Millis timeout) {
    const auto header = read(4, timeout);
    if (!header)
        return std::nullopt;
    const std::uint32_t length = std::uint32_t{(*header)[0]} << 24 |
                                 std::uint32_t{(*header)[1]} << 16 |
                                 std::uint32_t{(*header)[2]} << 8 | std::uint32_t{(*header)[3]};
    // Zero or over-limit lengths throw instead of reading, so a bad length cannot make the peer
    // allocate or wait for an oversized frame.
    if (length == 0 || length > 262208)
        throw std::runtime_error("the product sent a bad length");
    return read(length, timeout);
}

// True only when the next thing on the socket is end-of-stream or a reset; a byte arriving instead
// gives false, and silence past the timeout throws from waitReadable.
bool Peer::endsWithoutMoreBytes(Millis timeout) {
    std::uint8_t byte;
    waitReadable(fd_, timeout);
    for (;;) {
        const ssize_t n = ::recv(fd_, &byte, 1, 0);
        if (n < 0 && errno == EINTR)
            continue;
        return n == 0 || (n < 0 && errno == ECONNRESET);
    }
}

// True only when nothing becomes readable within wait; end-of-stream counts as readable, so a
// closed socket gives false.
bool Peer::staysSilent(Millis wait) {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(wait.count())) == 0;
}

// Half-close: the product sees end-of-stream while this peer can still read its answer.
void Peer::shutdownWrite() {
    ::shutdown(fd_, SHUT_WR);
}

void Peer::close() {
    if (fd_ >= 0)
        ::close(fd_);
    // Set to -1 so that the destructor does not close the descriptor a second time after an
    // explicit close.
    fd_ = -1;
}

// The counter advances only after the frame went out; a send that throws leaves it unchanged.
void PeerSession::sendSealed(std::span<const std::uint8_t> plaintext) {
    peer_.sendFrame(sealBox(key_, challenge_, sequence_, plaintext));
    ++sequence_;
}

Bytes PeerSession::receiveSealed(Millis timeout) {
    const auto box = peer_.readFrame(timeout);
    if (!box)
        throw std::runtime_error("the stream ended where a sealed frame was expected");
    // Opens at the session's current sequence, the same counter sendSealed advances, so sent and
    // received frames share one numbering.
    auto plaintext = openBox(key_, challenge_, sequence_, *box);
    if (!plaintext)
        throw std::runtime_error("a sealed frame did not open at its sequence number");
    ++sequence_;
    return *plaintext;
}

// fds[0] goes to the product's tcp::Connection and fds[1] to the scripted Peer; SOCK_CLOEXEC keeps
// both out of child processes.
Pair socketPair() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) < 0)
        fail("socketpair");
    return {std::make_shared<tcp::Connection>(fds[0]), std::make_unique<Peer>(fds[1])};
}

LoopbackListener::LoopbackListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0)
        fail("socket");
    // The zeroed address leaves port 0, so the kernel picks a free port, which getsockname then
    // reads back.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) < 0 || ::listen(fd_, 8) < 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) < 0) {
        fail("listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
}

LoopbackListener::~LoopbackListener() {
    ::close(fd_);
}

std::unique_ptr<Peer> LoopbackListener::accept(Millis timeout) {
    // Waiting first turns a product that never connects into a thrown timeout rather than a hang
    // in accept.
    waitReadable(fd_, timeout);
    const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        fail("accept");
    return std::make_unique<Peer>(fd);
}

// Does not accept; it only reports whether a connection is queued within wait.
bool LoopbackListener::hasPendingConnection(Millis wait) {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(wait.count())) > 0;
}

TempDir::TempDir() {
    // mkdtemp rewrites the trailing XXXXXX in place, so the buffer is edited through data() and
    // then kept as the path.
    std::string pattern = (fs::temp_directory_path() / "zephlora-wire-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        fail("mkdtemp");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // Removal errors are ignored so that the destructor never throws.
    fs::remove_all(path_, ignored);
}

void writeFile(const fs::path& path, std::span<const std::uint8_t> bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

Bytes readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    // Sized first: files of many MiB would otherwise grow the buffer byte by byte.
    in.seekg(0, std::ios::end);
    Bytes out(static_cast<std::size_t>(in.tellg()));
    in.seekg(0);
    if (!in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size())))
        throw std::runtime_error("cannot read " + path.string());
    return out;
}

// Builds a 32-byte challenge that starts with the tag's bytes and is filled out with pattern
// bytes; an 8-byte tag leaves 24 pattern bytes, and the tag must not exceed 32 bytes.
Bytes challengeWithTag(std::string_view tag, std::uint8_t seed) {
    Bytes challenge = bytesOf(tag);
    const Bytes rest = pattern(32 - tag.size(), seed);
    challenge.insert(challenge.end(), rest.begin(), rest.end());
    return challenge;
}

// Deterministic bytes: the same count and seed always give the same output, so a test can rebuild
// the content it expects. Each byte is bits 16 to 23 of a linear congruential state.
Bytes pattern(std::size_t count, std::uint8_t seed) {
    Bytes out(count);
    std::uint32_t state = seed * 2654435761u + 1;
    for (auto& byte : out) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<std::uint8_t>(state >> 16);
    }
    return out;
}

}  // namespace zephlora::wire
