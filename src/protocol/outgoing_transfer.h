#pragma once

#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>

#include "platform/tcp.h"
#include "protocol/messages.h"
#include "protocol/session.h"
#include "protocol/transfer_payload.h"

namespace zephlora::Transfer {

// Integer percentages, strictly increasing, at most one per chunk.
using Progress = std::function<void(int percent)>;

struct OutgoingOptions {
    std::stop_token stop;
    Timeout frameTimeout = kFrameTimeout;
    Timeout receiptTimeout = kReceiptTimeout;
    // How long the peer has to send its challenge once connected.
    Timeout challengeTimeout = kFrameTimeout;
    // Called on the transfer's thread once connected, and once the challenge was accepted.
    std::function<void()> connected{};
    std::function<void()> handshaken{};
};

// Sends one staged item and waits for the receiver to confirm that it stored it. Returns the
// name the receiver saved it under.
std::string sendTransfer(const TransferPayload& payload, const std::string& name, SendEdge edge,
                         const std::optional<PlaybackPosition>& playback,
                         const tcp::Endpoint& endpoint, std::span<const std::uint8_t> secret,
                         const Progress& progress, const OutgoingOptions& options = {});

}  // namespace zephlora::Transfer
