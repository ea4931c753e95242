// Files of many chunks travel through pipelines on both sides (read and seal ahead on the
// sender, open and write behind on the receiver). These cases pin what the pipelines must not
// change: a failure deep in a file ends it at that chunk, both sides count the same frames, and
// a stop ends a transfer whose pipeline is full.
#include <signal.h>
#include <sys/resource.h>

#include <cerrno>
#include <future>
#include <system_error>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/crypto.h"
#include "protocol/incoming_fixture.h"
#include "protocol/outgoing_fixture.h"
#include "protocol/transfer_error.h"
#include "protocol/transfer_test_names.h"
#include "protocol/wire_peer.h"

namespace zephlora::Transfer {
namespace {

const Bytes kSecret = wire::pattern(32, 21);

Bytes chunkOf(const Bytes& content, std::size_t index) {
    const std::size_t begin = index * kChunkSize;
    const std::size_t end = std::min(content.size(), begin + kChunkSize);
    return Bytes(content.begin() + static_cast<std::ptrdiff_t>(begin),
                 content.begin() + static_cast<std::ptrdiff_t>(end));
}

// --- Sender ----------------------------------------------------------------------------------

class PipelineSendTest : public OutgoingFixture {
protected:
    PipelineSendTest() : OutgoingFixture(kSecret, 5s) {}

    void start(const TransferPayload& payload) {
        OutgoingFixture::start(payload);
        sendChallenge(wire::challengeWithTag("ZEPHLYN2", 4));
    }
};

// The short read happens on a worker chunks ahead of the socket; it still ends the transfer
// only after every chunk before it went out, in order, and nothing after it.
TEST_F(PipelineSendTest, FileShrunkFarIntoItsChunksFailsAtThatChunk) {
    const Bytes content = wire::pattern(10 * kChunkSize + 1000, 6);
    const fs::path path = temp.path() / "shrunk.bin";
    wire::writeFile(path, content);
    start({path, static_cast<std::int64_t>(12 * kChunkSize), std::nullopt});
    EXPECT_EQ(Json::parse(session->receiveText())["byteCount"], 12 * kChunkSize);
    for (std::size_t i = 0; i < 10; ++i) {
        ASSERT_EQ(session->receiveSealed(), chunkOf(content, i)) << "chunk " << i;
    }
    try {
        result.get();
        ADD_FAILURE() << "sent a file that shrank";
    } catch (const TransferError& e) {
        EXPECT_EQ(e.kind(), TransferError::Kind::missingFile);
    }
    EXPECT_TRUE(peer->endsWithoutMoreBytes());
    const std::vector<int> expected = {8, 16, 25, 33, 41, 50, 58, 66, 75, 83};
    EXPECT_EQ(progressSoFar(), expected);
}

// A receiver that stops reading fills the socket and every slot of the pipeline; a stop must
// still end the transfer at once, with its workers joined.
TEST_F(PipelineSendTest, StopWhileThePipelineIsFullEndsPromptly) {
    std::stop_source stop;
    options.stop = stop.get_token();
    options.frameTimeout = 30s;
    const fs::path path = temp.path() / "big.bin";
    wire::writeFile(path, wire::pattern(64 << 20, 2));
    start({path, 64 << 20, std::nullopt});
    EXPECT_EQ(Json::parse(session->receiveText())["name"], "big.bin");
    // Wait until the sender is stuck: its progress no longer moves.
    std::size_t seen = progressSoFar().size();
    for (int i = 0; i < 50; ++i) {
        std::this_thread::sleep_for(100ms);
        const std::size_t now = progressSoFar().size();
        if (now == seen)
            break;
        seen = now;
    }
    ASSERT_LT(seen, 100u) << "the whole file went out although nobody read it";
    const auto stopped = std::chrono::steady_clock::now();
    stop.request_stop();
    ASSERT_EQ(result.wait_for(2s), std::future_status::ready);
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, 1s);
    try {
        result.get();
        ADD_FAILURE() << "a stopped transfer succeeded";
    } catch (const tcp::ConnectionError& e) {
        EXPECT_EQ(e.code().value(), ECANCELED);
    }
}

// --- Receiver --------------------------------------------------------------------------------

class PipelineReceiveTest : public IncomingFixture {
protected:
    PipelineReceiveTest()
        : IncomingFixture(kSecret, {.previewConsumer = {}, .stop = {}, .frameTimeout = 5s}) {
        options.started = [this](const std::string& name, std::int64_t bytes, bool isFolder) {
            startedWith.emplace_back(name, bytes, isFolder);
        };
        options.received = received;
    }

    // Keeps the item beside its staging entry, under its own name.
    fs::path place(const fs::path& staged, const ReceivedFile& file) override {
        placed = true;
        const fs::path target = staged.parent_path() / file.url.filename();
        fs::rename(staged, target);
        return target;
    }

    // Sends chunks [from, to) of `content`: counted ones through the session, the rest sealed
    // at their own positions behind its back, as a sender streaming ahead would, tolerating a
    // receiver that has already hung up.
    void sendCounted(const Bytes& content, std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) {
            const std::size_t begin = i * kChunkSize;
            session->sendSealed(
                std::span(content).subspan(begin, std::min(kChunkSize, content.size() - begin)));
        }
    }
    void sendAhead(const Bytes& content, std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) {
            const Bytes box =
                wire::sealBox(kSecret, session->challenge(), 1 + i, chunkOf(content, i));
            if (!peer.trySend(wire::frame(box)))
                return;
        }
    }

    std::exception_ptr failure() {
        if (result.wait_for(10s) != std::future_status::ready)
            return std::make_exception_ptr(std::runtime_error("no result"));
        try {
            result.get();
        } catch (...) {
            return std::current_exception();
        }
        return nullptr;
    }

    bool placed = false;
    std::vector<std::tuple<std::string, std::int64_t, bool>> startedWith;
    std::shared_ptr<ByteCounter> received = std::make_shared<ByteCounter>(0);
};

// Chunk 5 of 10 is forged while the sender goes on streaming: the transfer is that cipher
// error, and the refusal is sealed at position 5 (header and four chunks), not further.
TEST_F(PipelineReceiveTest, ForgedChunkInTheMiddleStopsCountingThere) {
    const Bytes content = wire::pattern(10 * kChunkSize, 3);
    start();
    session->sendSealed(
        Json{{"name", "f"}, {"byteCount", content.size()}, {"edge", "left"}}.dump());
    sendCounted(content, 0, 4);
    peer.sendFrame(
        wire::sealBox(wire::pattern(32, 99), session->challenge(), 5, chunkOf(content, 4)));
    sendAhead(content, 5, 10);
    const auto error = failure();
    try {
        std::rethrow_exception(error);
    } catch (const crypto::CipherError& e) {
        EXPECT_EQ(e.kind(), crypto::CipherError::Kind::authenticationFailure);
    } catch (...) {
        ADD_FAILURE() << "not an authentication failure";
    }
    EXPECT_EQ(Json::parse(session->receiveText()), Json::object());
    EXPECT_TRUE(peer.endsWithoutMoreBytes());
    EXPECT_FALSE(placed);
    EXPECT_TRUE(noStagingLeft());
}

// The disk refuses chunk 5 (a file-size limit of 1 MiB): that error is the result, but the rest
// of the file is still read and opened, so that the refusal is sealed at position 9, where the
// peer reads the receipt after its last chunk.
TEST_F(PipelineReceiveTest, WriteFailureInTheMiddleIsTheResultWithItsPosition) {
    struct FileSizeLimit {
        rlimit saved{};
        sighandler_t handler;
        FileSizeLimit() : handler(::signal(SIGXFSZ, SIG_IGN)) {
            ::getrlimit(RLIMIT_FSIZE, &saved);
            rlimit limited = saved;
            limited.rlim_cur = 4 * kChunkSize;
            ::setrlimit(RLIMIT_FSIZE, &limited);
        }
        ~FileSizeLimit() {
            ::setrlimit(RLIMIT_FSIZE, &saved);
            ::signal(SIGXFSZ, handler);
        }
    } limit;
    const Bytes content = wire::pattern(8 * kChunkSize, 5);
    start();
    session->sendSealed(
        Json{{"name", "f"}, {"byteCount", content.size()}, {"edge", "left"}}.dump());
    sendCounted(content, 0, 8);
    const auto error = failure();
    try {
        std::rethrow_exception(error);
    } catch (const TransferError& e) {
        ADD_FAILURE() << "not a file-system error: " << e.what();
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code().value(), EFBIG);
    } catch (...) {
        ADD_FAILURE() << "not a file-system error";
    }
    EXPECT_EQ(Json::parse(session->receiveText()), Json::object());
    EXPECT_TRUE(peer.endsWithoutMoreBytes());
    EXPECT_FALSE(placed);
    EXPECT_TRUE(noStagingLeft());
}

// The receiver syncs written data every 64 MiB on a thread of its own. A file of exactly 64 MiB
// asks for that sync with its last write, and the next file goes through the same pipeline:
// both arrive whole, and the first file's sync neither fails nor reaches into the second.
TEST_F(PipelineReceiveTest, FileThatEndsAtADataSyncAndTheNextArriveWhole) {
    const Bytes first = wire::pattern(64 << 20, 8);
    const Bytes second = wire::pattern(3 * kChunkSize + 3, 9);
    start();
    const Json header = {{"name", "two"},
                         {"byteCount", first.size() + second.size()},
                         {"edge", "left"},
                         {"folderEntryCount", 2}};
    session->sendSealed(header.dump());
    for (const auto& [name, content] : {std::pair{"a.bin", &first}, std::pair{"b.bin", &second}}) {
        session->sendSealed(Json{{"path", {name}}, {"byteCount", content->size()}}.dump());
        sendCounted(*content, 0, (content->size() + kChunkSize - 1) / kChunkSize);
    }
    ASSERT_EQ(failure(), nullptr);
    EXPECT_EQ(Json::parse(session->receiveText())["savedName"], "two");
    EXPECT_TRUE(wire::readFile(shelf / "two" / "a.bin") == first);
    EXPECT_TRUE(wire::readFile(shelf / "two" / "b.bin") == second);
}

// Progress for whoever watches: the header once, then every byte stored, through both the
// pipeline (several chunks) and the single-chunk path.
TEST_F(PipelineReceiveTest, ProgressCountsEveryStoredByte) {
    const Bytes small = wire::pattern(100, 3);
    const Bytes large = wire::pattern(3 * kChunkSize + 3, 4);
    start();
    const Json header = {{"name", "both"},
                         {"byteCount", small.size() + large.size()},
                         {"edge", "left"},
                         {"folderEntryCount", 2}};
    session->sendSealed(header.dump());
    for (const auto& [name, content] : {std::pair{"a.bin", &small}, std::pair{"b.bin", &large}}) {
        session->sendSealed(Json{{"path", {name}}, {"byteCount", content->size()}}.dump());
        sendCounted(*content, 0, (content->size() + kChunkSize - 1) / kChunkSize);
    }
    ASSERT_EQ(failure(), nullptr);
    ASSERT_EQ(startedWith.size(), 1u);
    EXPECT_EQ(startedWith[0],
              std::make_tuple(std::string("both"),
                              static_cast<std::int64_t>(small.size() + large.size()), true));
    EXPECT_EQ(received->load(), static_cast<std::int64_t>(small.size() + large.size()));
}

}  // namespace
}  // namespace zephlora::Transfer
