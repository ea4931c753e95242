/*
 * Frames travel through tcp::Connection: sendFrame writes the 4-byte big-endian length and the
 * payload as two pieces of one writeAll, and receiveFrame reads the length, checks it, then reads
 * exactly that many payload bytes into a buffer. Each I/O result passes through
 * peerClosedIsDisconnected and check, which turn resets, early ends and timeouts into
 * TransferError.
 */
#include "protocol/channel.h"

#include <cerrno>
#include <stdexcept>

#include "protocol/transfer_error.h"

namespace zephlora::Transfer {

namespace {

void check(tcp::IoResult result, tcp::Connection& connection) {
    switch (result) {
        case tcp::IoResult::done:
            return;
        case tcp::IoResult::closed:
            throw TransferError(TransferError::Kind::disconnected);
        case tcp::IoResult::timedOut:
            // A timed-out channel is finished: nobody may read late bytes from it.
            connection.cancel();
            throw TransferError(TransferError::Kind::timedOut);
    }
}

// A peer that hung up shows as a reset or a broken pipe; to the user that is the same as a
// stream that ended early.
template <typename Io>
tcp::IoResult peerClosedIsDisconnected(Io io) {
    try {
        return io();
    } catch (const tcp::ConnectionError& error) {
        const int code = error.code().value();
        if (code == EPIPE || code == ECONNRESET)
            return tcp::IoResult::closed;
        throw;
    }
}

}  // namespace

Channel::Channel(std::shared_ptr<tcp::Connection> connection, std::stop_token stop)
    : connection_(std::move(connection)), buffer_(maxFrameSize) {
    // A stop_callback is made only when the token can be stopped; it keeps its own reference to
    // the connection.
    if (stop.stop_possible()) {
        onStop_.emplace(stop, CancelOnStop{connection_});
    }
}

void Channel::readExactly(std::span<std::uint8_t> out, Timeout timeout) {
    readExactlyBy(out, tcp::Clock::now() + timeout);
}

void Channel::readExactlyBy(std::span<std::uint8_t> out, tcp::Clock::time_point deadline) {
    check(peerClosedIsDisconnected([&] { return connection_->readExactly(out, deadline); }),
          *connection_);
}

std::span<std::uint8_t> Channel::receiveFrame(Timeout timeout) {
    return receiveFrame(buffer_, timeout);
}

std::span<std::uint8_t> Channel::receiveFrame(std::span<std::uint8_t> buffer, Timeout timeout) {
    return receiveFrame(buffer, timeout, false);
}

std::span<std::uint8_t> Channel::receiveWholeFrame(Timeout timeout) {
    return receiveFrame(buffer_, timeout, true);
}

std::span<std::uint8_t> Channel::receiveFrame(std::span<std::uint8_t> buffer, Timeout timeout,
                                              bool wholeFrame) {
    if (buffer.size() < maxFrameSize) {
        throw std::logic_error("Channel::receiveFrame: buffer smaller than the largest frame");
    }
    const auto start = tcp::Clock::now();
    std::uint8_t header[4];
    readExactlyBy(header, start + timeout);
    // Big-endian: header bytes 00 00 01 00 give a length of 256.
    const std::uint32_t length = std::uint32_t{header[0]} << 24 | std::uint32_t{header[1]} << 16 |
                                 std::uint32_t{header[2]} << 8 | std::uint32_t{header[3]};
    // Zero and anything over maxFrameSize are rejected before any payload is read, so the payload
    // always fits the buffer checked above.
    if (length == 0 || length > maxFrameSize) {
        throw TransferError(TransferError::Kind::invalidPacket);
    }
    std::span<std::uint8_t> payload(buffer.data(), length);
    // For receiveWholeFrame the payload shares the deadline started before the header; otherwise
    // it gets a fresh timeout counted from now.
    readExactlyBy(payload, (wholeFrame ? start : tcp::Clock::now()) + timeout);
    return payload;
}

void Channel::sendFrame(std::span<const std::uint8_t> payload, Timeout timeout) {
    if (payload.size() > maxFrameSize) {
        throw TransferError(TransferError::Kind::invalidPacket);
    }
    const auto length = static_cast<std::uint32_t>(payload.size());
    const std::uint8_t header[4] = {
        static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
        static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
    // The header array converts to a span of four bytes, so writeAll can send both pieces through
    // one sendmsg when the kernel takes them.
    const std::span<const std::uint8_t> pieces[2] = {header, payload};
    const auto deadline = tcp::Clock::now() + timeout;
    check(peerClosedIsDisconnected([&] { return connection_->writeAll(pieces, deadline); }),
          *connection_);
}

}  // namespace zephlora::Transfer
