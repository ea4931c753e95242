#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "platform/tcp.h"
#include "protocol/incoming_transfer.h"
#include "protocol/receiver_pairing.h"

namespace zephlora::test_support {

// A receiver on loopback that takes items until it goes, each kept in `shelf` under its staged
// name. It shows no previews: a drag's preview connection ends without one, and the next
// connection is taken after it.
class LoopbackReceiver {
public:
    LoopbackReceiver(const ReceiverPairing& pairing, std::filesystem::path shelf)
        : pairing_(pairing), shelf_(std::move(shelf)) {
        std::filesystem::create_directories(shelf_);
        thread_ = std::thread([this] {
            while (auto connection = listener_.accept())
                take(std::move(connection));
        });
    }
    ~LoopbackReceiver() {
        listener_.close();
        thread_.join();
    }
    LoopbackReceiver(const LoopbackReceiver&) = delete;
    LoopbackReceiver& operator=(const LoopbackReceiver&) = delete;

    tcp::Endpoint endpoint() const { return {"127.0.0.1", listener_.port()}; }
    // Connections that have ended, with an item or without.
    int ended() const { return ended_; }
    // The last item received.
    std::optional<ReceivedFile> received() const {
        std::lock_guard lock(mutex_);
        return received_;
    }

private:
    void take(std::shared_ptr<tcp::Connection> connection) {
        try {
            std::optional<ReceivedFile> file = Transfer::receiveTransfer(
                connection, pairing_.secret, shelf_,
                [this](const std::filesystem::path& staged, const ReceivedFile&) {
                    const std::filesystem::path kept = shelf_ / staged.filename();
                    std::filesystem::rename(staged, kept);
                    return kept;
                });
            if (file) {
                std::lock_guard lock(mutex_);
                received_ = std::move(file);
            }
        } catch (const std::exception&) {
        }
        ++ended_;
    }

    ReceiverPairing pairing_;
    std::filesystem::path shelf_;
    tcp::Listener listener_;
    mutable std::mutex mutex_;
    std::optional<ReceivedFile> received_;
    std::atomic_int ended_{0};
    std::thread thread_;
};

}  // namespace zephlora::test_support
