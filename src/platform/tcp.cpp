/*
 * Wraps nonblocking POSIX TCP sockets so that every blocking step is a poll on two descriptors:
 * the socket and an eventfd owned by the same object, which cancel(), close() or a stop token
 * signals. Reads and writes first try the system call and only on EAGAIN wait in pollWithWake,
 * until the socket is ready, the deadline passes or the eventfd wakes them. The eventfd is never
 * read back, so once signalled it stays readable and every later wait on it returns at once.
 * connect() resolves, orders and tries addresses under one shared deadline, and Listener hands
 * each accepted socket to a new Connection.
 */
#include "platform/tcp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>
#include <vector>

#include "platform/owned_fd.h"

namespace zephlora::tcp {

namespace {

[[noreturn]] void fail(int error, const std::string& what) {
    throw ConnectionError(error, std::generic_category(), what);
}

// Nonblocking, so a write to it from signalWake can never stall the thread that cancels.
int makeWakeFd() {
    const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0)
        fail(errno, "eventfd");
    return fd;
}

// Adds one to the eventfd counter; the result is ignored because callers are noexcept (cancel,
// close, stop callbacks), and a counter that cannot grow is still nonzero and so still readable.
void signalWake(int fd) noexcept {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto ignored = ::write(fd, &one, sizeof one);
}

// Rounds up, so a deadline 0.3 ms away waits 1 ms instead of polling with 0 and spinning; the
// 60000 cap keeps far deadlines such as time_point::max within int, and pollWithWake simply polls
// again.
int millisecondsUntil(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0)
        return 0;
    return static_cast<int>(std::min<std::int64_t>(left.count(), 60'000));
}

// Polls `fd` for `events` and `wakeFd` for a cancellation until the deadline.
// Returns 1 when fd is ready, 0 on deadline, -1 when woken for cancellation.
int pollWithWake(int fd, short events, int wakeFd, Clock::time_point deadline) {
    // The timeout is recomputed on each pass, so an EINTR or a capped wait never stretches the
    // total wait past the deadline.
    for (;;) {
        pollfd fds[2] = {{fd, events, 0}, {wakeFd, POLLIN, 0}};
        const int timeout = millisecondsUntil(deadline);
        const int n = ::poll(fds, 2, timeout);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail(errno, "poll");
        }
        // The wake descriptor is checked first, so a cancellation wins even when the socket became
        // ready in the same pass.
        if (fds[1].revents != 0)
            return -1;
        if (fds[0].revents != 0)
            return 1;
        // poll returned 0 either because the deadline passed or because the wait was capped at 60
        // seconds; only the former ends the loop.
        if (Clock::now() >= deadline)
            return 0;
    }
}

void setNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0)
        fail(errno, "fcntl");
}

}  // namespace

Connection::Connection(int fd) : fd_(fd), wakeFd_(makeWakeFd()) {
    // accept4 hands over a blocking socket; the read and write loops need EAGAIN to reach their
    // poll, so the flag is set here.
    setNonBlocking(fd_);
}

Connection::~Connection() {
    ::close(fd_);
    ::close(wakeFd_);
}

std::shared_ptr<Connection> Connection::connect(const std::string& host, std::uint16_t port,
                                                std::chrono::milliseconds timeout, bool noDelay,
                                                std::stop_token stop) {
    // One deadline covers the attempts on all addresses together, not each address on its own.
    const auto deadline = Clock::now() + timeout;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (rc != 0) {
        // Any resolver failure is reported as EHOSTUNREACH, with the resolver's own message in the
        // text.
        throw ConnectionError(EHOSTUNREACH, std::generic_category(),
                              "Cannot resolve " + host + ": " + ::gai_strerror(rc));
    }
    const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owned(found, &::freeaddrinfo);
    std::vector<addrinfo*> candidates;
    for (addrinfo* a = found; a != nullptr; a = a->ai_next)
        candidates.push_back(a);
    // IPv4 addresses move ahead while each family keeps the resolver's order, e.g. [v6a, v4a, v6b,
    // v4b] becomes [v4a, v4b, v6a, v6b].
    std::stable_partition(candidates.begin(), candidates.end(),
                          [](addrinfo* a) { return a->ai_family == AF_INET; });

    const OwnedFd wake(makeWakeFd());
    // Declared after `wake` so that it is unregistered before `wake` is closed: a stop arriving
    // later must not write into whatever descriptor reuses that number.
    std::stop_callback onStop(stop, [fd = wake.get()] { signalWake(fd); });
    int lastError = EHOSTUNREACH;
    for (addrinfo* a : candidates) {
        OwnedFd fd(
            ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol));
        if (fd.get() < 0) {
            lastError = errno;
            continue;
        }
        int error = 0;
        if (::connect(fd.get(), a->ai_addr, a->ai_addrlen) < 0) {
            error = errno;
            if (error == EINPROGRESS) {
                // If stop was already requested, the stop_callback signalled wake when it was
                // constructed, so this poll returns -1 at once and the attempt ends with
                // ECANCELED.
                const int ready = pollWithWake(fd.get(), POLLOUT, wake.get(), deadline);
                if (ready == 1) {
                    // Writability only says the attempt finished; SO_ERROR gives its outcome, 0 on
                    // success or an errno such as ECONNREFUSED.
                    socklen_t length = sizeof error;
                    ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &length);
                } else {
                    error = ready == 0 ? ETIMEDOUT : ECANCELED;
                }
            }
        }
        if (error == 0) {
            auto result = std::make_shared<Connection>(fd.get());
            fd.release();
            if (noDelay)
                result->setNoDelay(true);
            return result;
        }
        lastError = error;
        // Both end the whole call: the shared deadline has passed or a stop was requested, so
        // later addresses would fail the same way.
        if (error == ETIMEDOUT || error == ECANCELED)
            break;
    }
    fail(lastError, "Cannot connect to " + host + " port " + service);
}

void Connection::throwError(int error, const char* what) const {
    // Once cancelled, an error caused by the shutdown in cancel(), such as EPIPE, is reported as
    // ECANCELED instead.
    fail(isCancelled() ? ECANCELED : error, what);
}

bool Connection::waitFor(short events, Clock::time_point deadline) {
    if (isCancelled())
        throwError(ECANCELED, "connection");
    const int ready = pollWithWake(fd_, events, wakeFd_, deadline);
    if (ready < 0)
        throwError(ECANCELED, "connection");
    return ready == 1;
}

IoResult Connection::readExactly(std::span<std::uint8_t> out, Clock::time_point deadline) {
    // Bytes already buffered must not let a call through once cancelled.
    if (isCancelled())
        throwError(ECANCELED, "read");
    std::size_t got = 0;
    while (got < out.size()) {
        const ssize_t n = ::recv(fd_, out.data() + got, out.size() - got, 0);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
            continue;
        }
        // After cancel(), shutdown makes recv return 0, so a 0 is reported as ECANCELED rather
        // than as a peer that closed.
        if (n == 0) {
            if (isCancelled())
                throwError(ECANCELED, "read");
            return IoResult::closed;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            throwError(errno, "read");
        // On timeout the count of bytes already read is dropped; out may hold a partial prefix
        // that the caller cannot tell apart.
        if (!waitFor(POLLIN, deadline))
            return IoResult::timedOut;
    }
    return IoResult::done;
}

IoResult Connection::writeAll(std::span<const std::span<const std::uint8_t>> pieces,
                              Clock::time_point deadline) {
    constexpr std::size_t kMaxPieces = 8;
    if (pieces.size() > kMaxPieces)
        fail(EINVAL, "write");
    iovec vectors[kMaxPieces];
    std::size_t count = 0;
    for (const auto& piece : pieces) {
        // Empty pieces are dropped, so a call whose pieces are all empty returns done without
        // sending.
        if (piece.empty())
            continue;
        vectors[count++] = {const_cast<std::uint8_t*>(piece.data()), piece.size()};
    }
    if (isCancelled())
        throwError(ECANCELED, "write");
    iovec* next = vectors;
    while (count > 0) {
        msghdr message{};
        message.msg_iov = next;
        message.msg_iovlen = count;
        // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE
        // that would end the process.
        const ssize_t n = ::sendmsg(fd_, &message, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                throwError(errno, "write");
            if (!waitFor(POLLOUT, deadline))
                return IoResult::timedOut;
            continue;
        }
        auto sent = static_cast<std::size_t>(n);
        // Skips the iovecs sent in full and trims the first partial one; e.g. pieces of 4 and 100
        // bytes with n = 10 leave one iovec starting 6 bytes into the second piece, 94 bytes long.
        while (count > 0 && sent >= next->iov_len) {
            sent -= next->iov_len;
            ++next;
            --count;
        }
        if (count > 0) {
            next->iov_base = static_cast<std::uint8_t*>(next->iov_base) + sent;
            next->iov_len -= sent;
        }
    }
    return IoResult::done;
}

void Connection::cancel() noexcept {
    // exchange lets exactly one caller shut down and signal; every later call returns at once.
    if (cancelled_.exchange(true))
        return;
    ::shutdown(fd_, SHUT_RDWR);
    signalWake(wakeFd_);
}

void Connection::setNoDelay(bool on) {
    const int value = on ? 1 : 0;
    if (::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &value, sizeof value) < 0) {
        fail(errno, "setsockopt TCP_NODELAY");
    }
}

bool Connection::noDelay() const {
    int value = 0;
    socklen_t length = sizeof value;
    if (::getsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &value, &length) < 0)
        fail(errno, "getsockopt TCP_NODELAY");
    return value != 0;
}

// Returns the empty string when the peer or its name cannot be read, otherwise the numeric host, "
// port " and the port number.
std::string Connection::peerAddress() const {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&address), &length) < 0)
        return {};
    char host[NI_MAXHOST] = {};
    char service[NI_MAXSERV] = {};
    if (::getnameinfo(reinterpret_cast<sockaddr*>(&address), length, host, sizeof host, service,
                      sizeof service, NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
        return {};
    }
    return std::string(host) + " port " + service;
}

// wakeFd_ is made first; each failure path below closes it by hand, since the destructor does not
// run when a constructor throws.
Listener::Listener(std::uint16_t port) : wakeFd_(makeWakeFd()) {
    // Dual stack first; a system without IPv6 falls back to IPv4 only.
    fd_ = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const int on = 1;
    if (fd_ >= 0) {
        const int off = 0;
        ::setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_any;
        address.sin6_port = htons(port);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0) {
            const int error = errno;
            ::close(fd_);
            fd_ = -1;
            // EADDRINUSE and EACCES would fail again on IPv4, so they end the constructor; other
            // bind errors fall through to the IPv4 socket.
            if (error == EADDRINUSE || error == EACCES) {
                ::close(wakeFd_);
                fail(error, "Cannot listen on port " + std::to_string(port));
            }
        }
    }
    if (fd_ < 0) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd_ < 0) {
            const int error = errno;
            ::close(wakeFd_);
            fail(error, "socket");
        }
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        address.sin_port = htons(port);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0) {
            const int error = errno;
            ::close(fd_);
            ::close(wakeFd_);
            fail(error, "Cannot listen on port " + std::to_string(port));
        }
    }
    if (::listen(fd_, 16) < 0) {
        const int error = errno;
        ::close(fd_);
        ::close(wakeFd_);
        fail(error, "listen");
    }
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&bound), &length);
    // Read back from the socket, so a requested port 0 reports the port the system chose.
    port_ = bound.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                                        : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
}

Listener::~Listener() {
    ::close(fd_);
    ::close(wakeFd_);
}

// closed_ is tested on every pass, so a close() between a wakeup and the next accept4 still
// returns nullptr.
std::shared_ptr<Connection> Listener::accept() {
    for (;;) {
        if (closed_.load())
            return nullptr;
        const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0)
            return std::make_shared<Connection>(fd);
        const int error = errno;
        // ECONNABORTED means a queued peer went away before it was taken; the next one is tried.
        if (error == EINTR || error == ECONNABORTED)
            continue;
        if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) {
            // Out of descriptors or memory: back off instead of spinning.
            pollWithWake(fd_, 0, wakeFd_, Clock::now() + std::chrono::milliseconds(100));
            continue;
        }
        if (error != EAGAIN && error != EWOULDBLOCK)
            fail(error, "accept");
        // No deadline: pollWithWake re-polls every 60 seconds until a peer arrives or close()
        // signals.
        if (pollWithWake(fd_, POLLIN, wakeFd_, Clock::time_point::max()) < 0)
            return nullptr;
    }
}

void Listener::close() noexcept {
    // The listening socket stays open until the destructor; close() stops accept() only through
    // closed_ and the eventfd.
    if (closed_.exchange(true))
        return;
    signalWake(wakeFd_);
}

}  // namespace zephlora::tcp
