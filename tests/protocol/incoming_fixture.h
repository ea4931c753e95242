#pragma once

#include <future>
#include <optional>
#include <utility>

#include <gtest/gtest.h>

#include "protocol/incoming_transfer.h"
#include "protocol/transfer_test_names.h"
#include "protocol/wire_peer.h"

namespace zephlora::Transfer {

// receiveTransfer on a thread of its own, on one end of a socket pair; the test scripts the
// sender on the other end.
class IncomingFixture : public ::testing::Test {
protected:
    IncomingFixture(Bytes secret, IncomingOptions options)
        : secret(std::move(secret)), options(std::move(options)) {}

    void TearDown() override {
        peer.close();
        if (result.valid())
            result.wait();
    }

    // Starts the receiver and reads its challenge.
    void start() {
        result = std::async(std::launch::async, [this] {
            return receiveTransfer(
                pair.connection, secret, shelf,
                [this](const fs::path& staged, const ReceivedFile& file) {
                    return place(staged, file);
                },
                options);
        });
        const auto challenge = peer.readFrame();
        ASSERT_TRUE(challenge);
        ASSERT_EQ(challenge->size(), 32u);
        session.emplace(peer, secret, *challenge);
    }

    // Called on the transfer's thread with the staged item; returns where it now is.
    virtual fs::path place(const fs::path& staged, const ReceivedFile& file) = 0;

    // Nothing of the transfer is left in the Shelf folder.
    bool noStagingLeft() const {
        if (!fs::exists(shelf))
            return true;
        for (const auto& entry : fs::directory_iterator(shelf)) {
            if (entry.path().filename().string().starts_with(".zephlyn-"))
                return false;
        }
        return true;
    }

    const Bytes secret;
    wire::TempDir temp;
    fs::path shelf = temp.path() / "Shelf";
    wire::Pair pair = wire::socketPair();
    wire::Peer& peer = *pair.peer;
    IncomingOptions options;
    std::optional<wire::PeerSession> session;
    std::future<std::optional<ReceivedFile>> result;
};

}  // namespace zephlora::Transfer
