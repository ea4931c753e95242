#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>

#include "platform/tcp.h"
#include "protocol/preview_link.h"
#include "protocol/received_file.h"
#include "protocol/session.h"
#include "protocol/transfer_payload.h"
#include "protocol/wire_constants.h"

namespace zephlora::Transfer {

// Moves a complete staged item to its final place and returns that place.
using PlaceItem =
    std::function<std::filesystem::path(const std::filesystem::path& staged, const ReceivedFile&)>;

using ByteCounter = std::atomic<std::int64_t>;

// A paired sender sends its first message as soon as it has the challenge; a peer that takes
// longer is most likely one without the pairing code holding the connection.
inline constexpr Timeout kFirstFrameTimeout = std::chrono::seconds(5);

struct IncomingOptions {
    // Present when this computer shows live previews: it selects the challenge tag and lets a
    // session that starts with a preview start become a live preview. Called on the transfer's
    // thread, one event after the other.
    PreviewConsumer previewConsumer;
    std::stop_token stop;
    Timeout frameTimeout = kFrameTimeout;
    Timeout previewTimeout = kPreviewTimeout;  // per frame of a live preview
    // Told on the transfer's thread once the peer's header was accepted (the name as sent).
    std::function<void(const std::string& name, std::int64_t byteCount, bool isFolder)> started{};
    // When set, counts the bytes of file data stored so far, for progress read elsewhere.
    std::shared_ptr<ByteCounter> received{};
    // The whole first sealed frame (length and payload) must arrive within this.
    Timeout firstFrameTimeout = kFirstFrameTimeout;
    // Asked once the first sealed frame has opened; false ends the transfer at once, without a
    // reply (every place for a transfer is taken).
    std::function<bool()> admit = {};
};

// Receives one item from an accepted connection into a staging entry inside `shelfRoot`, hands
// it to `place`, and answers with the receipt. Returns nothing when the peer left during the
// handshake or was not admitted, and for a live preview. Nothing the peer sends can create
// anything outside the staging entry.
std::optional<ReceivedFile> receiveTransfer(std::shared_ptr<tcp::Connection> connection,
                                            std::span<const std::uint8_t> ownSecret,
                                            const std::filesystem::path& shelfRoot,
                                            const PlaceItem& place,
                                            const IncomingOptions& options = {});

}  // namespace zephlora::Transfer
