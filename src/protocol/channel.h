#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <vector>

#include "platform/tcp.h"

namespace zephlora::Transfer {

using Timeout = std::chrono::milliseconds;

// Length-prefixed frames over one TCP connection: 4 bytes big-endian length, then 1 to 262208
// bytes. Every read and write has its own deadline; a missed deadline cancels the connection.
class Channel {
public:
    static constexpr std::size_t maxFrameSize = 262208;  // 262144 of data + 64

    // Cancelling `stop` cancels the connection, and the pending read or write fails.
    explicit Channel(std::shared_ptr<tcp::Connection> connection, std::stop_token stop = {});
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    // Returns the payload of the next frame. It lives in the channel's own buffer and stays valid
    // until the next receive; callers may change it in place (sealed frames are opened there).
    std::span<std::uint8_t> receiveFrame(Timeout timeout);
    // The same into the caller's buffer, which must hold maxFrameSize bytes; lets a pipeline keep
    // several frames in flight.
    std::span<std::uint8_t> receiveFrame(std::span<std::uint8_t> buffer, Timeout timeout);
    // Like receiveFrame, but the length and the payload together must arrive within `timeout`:
    // a peer dripping bytes cannot stretch one frame over several deadlines.
    std::span<std::uint8_t> receiveWholeFrame(Timeout timeout);
    // One write for the length and the payload together.
    void sendFrame(std::span<const std::uint8_t> payload, Timeout timeout);
    void readExactly(std::span<std::uint8_t> out, Timeout timeout);

    // Ends the connection; every later operation fails.
    void cancel() noexcept { connection_->cancel(); }
    tcp::Connection& connection() { return *connection_; }

private:
    std::span<std::uint8_t> receiveFrame(std::span<std::uint8_t> buffer, Timeout timeout,
                                         bool wholeFrame);
    void readExactlyBy(std::span<std::uint8_t> out, tcp::Clock::time_point deadline);

    struct CancelOnStop {
        std::shared_ptr<tcp::Connection> connection;
        void operator()() const noexcept { connection->cancel(); }
    };

    std::shared_ptr<tcp::Connection> connection_;
    std::vector<std::uint8_t> buffer_;
    std::optional<std::stop_callback<CancelOnStop>> onStop_;
};

}  // namespace zephlora::Transfer
