#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/outgoing_transfer.h"
#include "protocol/transfer_test_names.h"
#include "protocol/wire_peer.h"

namespace zephlora::Transfer {

// sendTransfer on a thread of its own against a scripted receiver listening on loopback.
class OutgoingFixture : public ::testing::Test {
protected:
    // `timeout` bounds both the wait for each frame and the wait for the receipt.
    OutgoingFixture(Bytes secret, Timeout timeout)
        : secret(std::move(secret)),
          options{.stop = {}, .frameTimeout = timeout, .receiptTimeout = timeout} {}

    void TearDown() override {
        if (peer)
            peer->close();
        if (result.valid())
            result.wait();
    }

    // Starts the transfer and accepts its connection; the challenge is up to the test.
    void start(const TransferPayload& payload, SendEdge edge = SendEdge::right,
               std::optional<PlaybackPosition> playback = std::nullopt) {
        const std::string name = payload.url.filename().string();
        result = std::async(std::launch::async, [=, this] {
            return sendTransfer(
                payload, name, edge, playback, listener.endpoint(), secret,
                [this](int percent) {
                    std::lock_guard lock(mutex);
                    progress.push_back(percent);
                },
                options);
        });
        peer = listener.accept();
    }

    void sendChallenge(const Bytes& challenge) {
        peer->sendFrame(challenge);
        session.emplace(*peer, secret, challenge);
    }

    // Progress is reported on the transfer's thread while the test reads it.
    std::vector<int> progressSoFar() {
        std::lock_guard lock(mutex);
        return progress;
    }

    const Bytes secret;
    wire::TempDir temp;
    wire::LoopbackListener listener;
    OutgoingOptions options;
    std::unique_ptr<wire::Peer> peer;
    std::optional<wire::PeerSession> session;
    std::mutex mutex;
    std::vector<int> progress;
    std::future<std::string> result;
};

}  // namespace zephlora::Transfer
