#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <system_error>

// Plain TCP on POSIX sockets. Every read and write waits under its own deadline, and a
// connection can be cancelled from any thread: the pending call then fails with ECANCELED.
namespace zephlora::tcp {

using Clock = std::chrono::steady_clock;

// Every failure of a connection (as opposed to a file or a cipher) is of this type, so that
// callers can tell a dropped peer from a full disk.
class ConnectionError : public std::system_error {
public:
    using std::system_error::system_error;
};

// Where a peer listens: a host name or numeric address and a port.
struct Endpoint {
    std::string host;
    std::uint16_t port = 0;
    friend bool operator==(const Endpoint&, const Endpoint&) = default;
};

enum class IoResult {
    done,      // every byte moved
    closed,    // the peer ended the stream first
    timedOut,  // the deadline passed first
};

class Connection {
public:
    // Takes ownership of a connected socket.
    explicit Connection(int fd);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Connects to host:port (IPv4 addresses are tried before IPv6). Throws ConnectionError,
    // with ETIMEDOUT when the deadline passes and ECANCELED when `stop` is requested.
    static std::shared_ptr<Connection> connect(const std::string& host, std::uint16_t port,
                                               std::chrono::milliseconds timeout,
                                               bool noDelay = false, std::stop_token stop = {});

    // Reads exactly out.size() bytes. Throws ConnectionError on a socket error (ECANCELED
    // after cancel()).
    IoResult readExactly(std::span<std::uint8_t> out, Clock::time_point deadline);

    // Writes the pieces back to back with as few system calls as the kernel allows (one in
    // the usual case). Throws like readExactly.
    IoResult writeAll(std::span<const std::span<const std::uint8_t>> pieces,
                      Clock::time_point deadline);

    // Wakes any pending call and makes every later one fail. Safe from any thread, idempotent.
    void cancel() noexcept;
    bool isCancelled() const noexcept { return cancelled_.load(); }

    void setNoDelay(bool on);
    bool noDelay() const;
    std::string peerAddress() const;

private:
    // Waits until `events` are ready on the socket; false when the deadline passed.
    bool waitFor(short events, Clock::time_point deadline);
    [[noreturn]] void throwError(int error, const char* what) const;

    int fd_;
    int wakeFd_;  // eventfd that cancel() signals
    std::atomic<bool> cancelled_{false};
};

class Listener {
public:
    // Listens on every address (IPv6 and IPv4 where available) on `port`, 0 for any.
    explicit Listener(std::uint16_t port = 0);
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    std::uint16_t port() const { return port_; }

    // Blocks until a peer connects; nullptr once close() was called.
    std::shared_ptr<Connection> accept();
    // Wakes a pending accept() and makes later ones return nullptr. Safe from any thread.
    void close() noexcept;

private:
    int fd_;
    int wakeFd_;
    std::uint16_t port_ = 0;
    std::atomic<bool> closed_{false};
};

}  // namespace zephlora::tcp
