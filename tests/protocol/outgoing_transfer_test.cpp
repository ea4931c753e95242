/*
 * Drives sendTransfer against a scripted receiver that sends the challenge and opens each sealed
 * frame. It checks the header JSON, the 262,144-byte chunks, the progress percentages, the receipt
 * and the error kind each failure ends with. OutgoingTest builds on OutgoingFixture: start runs
 * the sender on its own thread and accepts its connection. sendChallenge must follow before
 * anything is read through session. A last test runs sendTransfer against receiveTransfer over
 * loopback TCP.
 */
#include "protocol/outgoing_transfer.h"

#include <cerrno>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/crypto.h"
#include "protocol/incoming_transfer.h"
#include "protocol/outgoing_fixture.h"
#include "protocol/transfer_error.h"
#include "protocol/transfer_test_names.h"
#include "protocol/wire_peer.h"

namespace zephlora::Transfer {
namespace {

using Kind = TransferError::Kind;
using Entry = TransferPayload::Entry;

// The secret both ends use in every test here; the forged-receipt tests seal under different
// bytes.
const Bytes kSecret = wire::pattern(32, 31);

// The kind of the TransferError the transfer ended with; other errors fail the test.
Kind kindOf(std::future<std::string>& result) {
    try {
        result.get();
        ADD_FAILURE() << "the transfer succeeded";
    } catch (const TransferError& e) {
        return e.kind();
    } catch (const std::exception& e) {
        ADD_FAILURE() << "not a TransferError: " << e.what();
    }
    // Reached only after ADD_FAILURE has been recorded, so this kind never lets a test pass by
    // itself.
    return Kind::disconnected;
}

class OutgoingTest : public OutgoingFixture {
protected:
    // Two seconds bounds each frame wait and the receipt wait. Tests that need a timeout to fire
    // lower one option before start.
    OutgoingTest() : OutgoingFixture(kSecret, 2s) {}

    // The default tag carries every capability, so only the capability cases and the empty-file
    // test pass another.
    void sendChallenge(std::string_view tag = "ZEPHLYN2LIVEPOSE") {
        OutgoingFixture::sendChallenge(wire::challengeWithTag(tag, 99));
    }

    // Parses the next sealed frame as JSON; nlohmann throws if the sender sent text that is not
    // JSON.
    Json receiveJson() { return Json::parse(session->receiveText()); }

    // The file is written under the temp dir and described as a single item with no folder
    // entries, its byte count equal to the content size.
    TransferPayload file(const std::string& name, const Bytes& content) {
        const fs::path path = temp.path() / name;
        wire::writeFile(path, content);
        return {path, static_cast<std::int64_t>(content.size()), std::nullopt};
    }
};

TEST_F(OutgoingTest, SendsAFileInChunksWithProgress) {
    const Bytes content = wire::pattern(600'000, 2);
    start(file("movie.bin", content));
    sendChallenge();
    EXPECT_EQ(receiveJson(),
              (Json{{"name", "movie.bin"}, {"byteCount", 600000}, {"edge", "right"}}));
    Bytes received;
    // 600,000 bytes split at 262,144 gives two full chunks and a last one of 75,712.
    for (std::size_t size : {262'144, 262'144, 75'712}) {
        const Bytes chunk = session->receiveSealed();
        EXPECT_EQ(chunk.size(), size);
        received.insert(received.end(), chunk.begin(), chunk.end());
    }
    EXPECT_EQ(received, content);
    // 100 comes once the last chunk is out, before any receipt.
    for (int i = 0; i < 200 && progressSoFar().size() < 3; ++i)
        std::this_thread::sleep_for(5ms);
    // Percentages are floored: 262,144 of 600,000 is 43.7 %, reported as 43, and 524,288 is 87.4
    // %, reported as 87.
    EXPECT_EQ(progressSoFar(), (std::vector<int>{43, 87, 100}));
    // After the last chunk the sender writes nothing until a receipt arrives.
    EXPECT_TRUE(peer->staysSilent(50ms));

    // Keys other than savedName are ignored. The receiver's saved name, not the sent one, becomes
    // the result.
    session->sendSealed(R"({"savedName":"movie (2).bin","extra":true})");
    EXPECT_EQ(result.get(), "movie (2).bin");
    // Once the receipt is read the sender closes without writing more.
    EXPECT_TRUE(peer->endsWithoutMoreBytes());
}

TEST_F(OutgoingTest, ExactlyOneChunkAndOneMore) {
    // 262,145 bytes make one full chunk and then a chunk of only the last byte. Progress is
    // floored, not rounded: 262,144 × 100 / 262,145 is 99.9996, reported as 99.
    const Bytes content = wire::pattern(262'145, 3);
    start(file("a", content));
    sendChallenge();
    receiveJson();
    EXPECT_EQ(session->receiveSealed().size(), 262'144u);
    EXPECT_EQ(session->receiveSealed(), Bytes{content.back()});
    session->sendSealed(R"({"savedName":"a"})");
    EXPECT_EQ(result.get(), "a");
    // No lock is needed here, because result.get() has returned and every callback on the sender
    // thread happened before this read.
    EXPECT_EQ(progress, (std::vector<int>{99, 100}));
}

TEST_F(OutgoingTest, EmptyFileSendsOnlyTheHeader) {
    start(file("empty.txt", {}));
    // The bare "ZEPHLYN2" tag is enough for a single file sent to the right.
    sendChallenge("ZEPHLYN2");
    EXPECT_EQ(receiveJson(), (Json{{"name", "empty.txt"}, {"byteCount", 0}, {"edge", "right"}}));
    EXPECT_TRUE(peer->staysSilent(100ms));
    session->sendSealed(R"({"savedName":"empty.txt"})");
    EXPECT_EQ(result.get(), "empty.txt");
    // An empty item reports no progress at all, not even 100.
    EXPECT_TRUE(progress.empty());
}

TEST_F(OutgoingTest, FolderWithASubfolderAndAnEmptyFileSendsNoChunks) {
    const fs::path folder = temp.path() / "Folder";
    fs::create_directories(folder / "sub");
    wire::writeFile(folder / "sub" / "empty.txt", {});
    // Entries are given in send order. A directory entry has no byte count, and a file entry has
    // one.
    start({folder, 0, std::vector<Entry>{{{"sub"}, std::nullopt}, {{"sub", "empty.txt"}, 0}}});
    sendChallenge();
    EXPECT_EQ(
        receiveJson(),
        (Json{{"name", "Folder"}, {"byteCount", 0}, {"edge", "right"}, {"folderEntryCount", 2}}));
    // Each entry arrives as its own sealed JSON frame. Directories carry only "path", and files
    // also carry "byteCount". An empty file is followed by no chunk.
    EXPECT_EQ(receiveJson(), (Json{{"path", {"sub"}}}));
    EXPECT_EQ(receiveJson(), (Json{{"path", {"sub", "empty.txt"}}, {"byteCount", 0}}));
    EXPECT_TRUE(peer->staysSilent(100ms));
    session->sendSealed(R"({"savedName":"Folder"})");
    EXPECT_EQ(result.get(), "Folder");
    EXPECT_TRUE(progress.empty());
}

// Progress runs over the whole folder, not per file.
TEST_F(OutgoingTest, FolderFilesFollowTheirEntriesWithProgressOverTheTotal) {
    // Each file's bytes follow its entry frame directly. One percentage comes per chunk, over the
    // folder's 400 bytes: 100 after a gives 25, and 400 after c gives 100.
    const fs::path folder = temp.path() / "F";
    fs::create_directories(folder / "b");
    const Bytes a = wire::pattern(100, 4), c = wire::pattern(300, 5);
    wire::writeFile(folder / "a", a);
    wire::writeFile(folder / "b" / "c", c);
    start(
        {folder, 400, std::vector<Entry>{{{"a"}, 100}, {{"b"}, std::nullopt}, {{"b", "c"}, 300}}});
    sendChallenge();
    EXPECT_EQ(receiveJson()["folderEntryCount"], 3);
    EXPECT_EQ(receiveJson(), (Json{{"path", {"a"}}, {"byteCount", 100}}));
    EXPECT_EQ(session->receiveSealed(), a);
    EXPECT_EQ(receiveJson(), (Json{{"path", {"b"}}}));
    EXPECT_EQ(receiveJson(), (Json{{"path", {"b", "c"}}, {"byteCount", 300}}));
    EXPECT_EQ(session->receiveSealed(), c);
    session->sendSealed(R"({"savedName":"F"})");
    EXPECT_EQ(result.get(), "F");
    EXPECT_EQ(progress, (std::vector<int>{25, 100}));
}

// The tag sent in the challenge, the edge, whether the payload is a folder or carries playback,
// and whether the transfer should get past the challenge.
struct CapabilityCase {
    const char* name;
    std::string tag;
    SendEdge edge;
    bool folder;
    bool playback;
    bool proceeds;
    friend void PrintTo(const CapabilityCase& c, std::ostream* out) { *out << c.name; }
};

class OutgoingCapabilityTest : public OutgoingTest,
                               public ::testing::WithParamInterface<CapabilityCase> {};

// An old receiver takes single files without position towards the left or right only; what it
// cannot take fails right after the challenge, before anything is sent.
TEST_P(OutgoingCapabilityTest, ChecksTheReceiverTag) {
    const auto& c = GetParam();
    TransferPayload payload = file("clip.mov", wire::bytesOf("abc"));
    // A folder with no entries, so its byte count is 0 and it sends no chunks.
    if (c.folder) {
        fs::create_directories(temp.path() / "dir");
        payload = {temp.path() / "dir", 0, std::vector<Entry>{}};
    }
    const std::optional<PlaybackPosition> playback =
        c.playback ? std::optional(PlaybackPosition{7325, 600, true}) : std::nullopt;
    start(payload, c.edge, playback);
    sendChallenge(c.tag);
    // A refused send ends with updateReceiver, and the sender closes without writing a header.
    if (!c.proceeds) {
        EXPECT_EQ(kindOf(result), Kind::updateReceiver);
        EXPECT_TRUE(peer->endsWithoutMoreBytes());
        return;
    }
    // The header carries the edge as text. It adds folderEntryCount only for folders and playback
    // only when a position was given.
    Json expected{{"name", c.folder ? "dir" : "clip.mov"},
                  {"byteCount", c.folder ? 0 : 3},
                  {"edge", std::string(toString(c.edge))}};
    if (c.folder)
        expected["folderEntryCount"] = 0;
    if (c.playback)
        expected["playback"] = {{"value", 7325}, {"timescale", 600}, {"wasPlaying", true}};
    EXPECT_EQ(receiveJson(), expected);
    if (!c.folder) {
        EXPECT_EQ(wire::textOf(session->receiveSealed()), "abc");
    }
    session->sendSealed(R"({"savedName":"x"})");
    EXPECT_EQ(result.get(), "x");
}

// "ZEPHLYN1" receivers get single files to the left or right without playback. "ZEPHLYN", one
// character short of a tag, is refused for a top send. "ZEPHLYN2" and the longer tags take top and
// bottom edges, folders and playback in the combinations listed.
INSTANTIATE_TEST_SUITE_P(
    Cases, OutgoingCapabilityTest,
    ::testing::Values(
        CapabilityCase{"oldTop", "ZEPHLYN1", SendEdge::top, false, false, false},
        CapabilityCase{"oldBottom", "ZEPHLYN1", SendEdge::bottom, false, false, false},
        CapabilityCase{"oldFolder", "ZEPHLYN1", SendEdge::right, true, false, false},
        CapabilityCase{"oldPlayback", "ZEPHLYN1", SendEdge::left, false, true, false},
        CapabilityCase{"oldRight", "ZEPHLYN1", SendEdge::right, false, false, true},
        CapabilityCase{"oldLeft", "ZEPHLYN1", SendEdge::left, false, false, true},
        CapabilityCase{"almostTag", "ZEPHLYN", SendEdge::top, false, false, false},
        CapabilityCase{"top", "ZEPHLYN2", SendEdge::top, false, true, true},
        CapabilityCase{"folderBottom", "ZEPHLYN2", SendEdge::bottom, true, false, true},
        CapabilityCase{"liveTop", "ZEPHLYN2LIVE", SendEdge::top, false, false, true},
        CapabilityCase{"livePoseFolder", "ZEPHLYN2LIVEPOSE", SendEdge::left, true, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(OutgoingTest, EmptyReceiptIsDestinationRejected) {
    start(file("a", wire::bytesOf("abc")));
    sendChallenge();
    receiveJson();
    session->receiveSealed();
    // A receipt without savedName is read as the destination refusing the item.
    session->sendSealed("{}");
    EXPECT_EQ(kindOf(result), Kind::destinationRejected);
}

TEST_F(OutgoingTest, MissingReceiptIsConfirmationTimedOut) {
    // Only the receipt wait is shortened. The 250 ms lower bound shows the sender waited for the
    // timeout, with some slack below 300 ms.
    options.receiptTimeout = 300ms;
    start(file("a", wire::bytesOf("abc")));
    sendChallenge();
    receiveJson();
    session->receiveSealed();
    const auto waited = tcp::Clock::now();
    EXPECT_EQ(kindOf(result), Kind::confirmationTimedOut);
    EXPECT_GE(tcp::Clock::now() - waited, 250ms);
    EXPECT_TRUE(peer->endsWithoutMoreBytes());
}

TEST_F(OutgoingTest, ReceiptUnderAnotherSecretDoesNotOpen) {
    start(file("a", {}));
    sendChallenge();
    receiveJson();
    // The header took position 0 and the empty file sends no chunks, so the receipt belongs at
    // position 1. Sealed under another key it does not open, and the error is the cipher's, not a
    // TransferError.
    peer->sendFrame(wire::sealBox(wire::pattern(32, 1), session->challenge(), 1,
                                  wire::bytesOf(R"({"savedName":"a"})")));
    try {
        result.get();
        ADD_FAILURE() << "accepted a forged receipt";
    } catch (const crypto::CipherError& e) {
        EXPECT_EQ(e.kind(), crypto::CipherError::Kind::authenticationFailure);
    }
}

// A receiver that failed mid-item may seal its refusal at the position it had reached instead of
// after the last chunk: read as the refusal it is. Anything else that opens only at an earlier
// position is still an authentication failure.
struct EarlyReceiptCase {
    const char* name;
    std::uint64_t position;
    const char* receipt;
    bool rejected;  // else an authentication failure
    friend void PrintTo(const EarlyReceiptCase& c, std::ostream* out) { *out << c.name; }
};

class OutgoingEarlyReceiptTest : public OutgoingTest,
                                 public ::testing::WithParamInterface<EarlyReceiptCase> {};

TEST_P(OutgoingEarlyReceiptTest, RefusalSealedBehindTheSenderIsDestinationRejected) {
    // 600,000 bytes put the header at position 0 and chunks at 1 to 3, so a proper receipt would
    // be at 4. Among the cases, only "{}" sealed after the header and before that position is
    // taken as a refusal.
    const Bytes content = wire::pattern(600'000, 3);
    start(file("a", content));
    sendChallenge();
    receiveJson();
    for (int chunk = 0; chunk < 3; ++chunk)
        session->receiveSealed();
    peer->sendFrame(wire::sealBox(kSecret, session->challenge(), GetParam().position,
                                  wire::bytesOf(GetParam().receipt)));
    if (GetParam().rejected) {
        EXPECT_EQ(kindOf(result), Kind::destinationRejected);
        return;
    }
    try {
        result.get();
        ADD_FAILURE() << "accepted a receipt at the wrong position";
    } catch (const crypto::CipherError& e) {
        EXPECT_EQ(e.kind(), crypto::CipherError::Kind::authenticationFailure);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OutgoingEarlyReceiptTest,
    ::testing::Values(EarlyReceiptCase{"refusalAfterTheHeader", 1, "{}", true},
                      EarlyReceiptCase{"refusalAfterTwoChunks", 3, "{}", true},
                      EarlyReceiptCase{"atTheHeadersOwnPosition", 0, "{}", false},
                      EarlyReceiptCase{"savedNameBehind", 2, R"({"savedName":"a"})", false},
                      EarlyReceiptCase{"notAReceiptBehind", 2, "[]", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(OutgoingTest, ReceiverClosingBeforeTheReceiptIsDisconnected) {
    // With an empty file, the only thing left for the sender to wait for is the receipt.
    start(file("a", {}));
    sendChallenge();
    receiveJson();
    peer->close();
    EXPECT_EQ(kindOf(result), Kind::disconnected);
}

TEST_F(OutgoingTest, FolderWithPlaybackIsRefusedWithoutConnecting) {
    fs::create_directories(temp.path() / "dir");
    try {
        // Called on the test thread with no progress callback, because the check throws before any
        // connection is made.
        sendTransfer({temp.path() / "dir", 0, std::vector<Entry>{}}, "dir", SendEdge::right,
                     PlaybackPosition{1, 600, false}, listener.endpoint(), kSecret, {}, options);
        ADD_FAILURE() << "sent a folder with a playback position";
    } catch (const TransferError& e) {
        EXPECT_EQ(e.kind(), Kind::unsupportedItem);
    }
    EXPECT_FALSE(listener.hasPendingConnection(100ms));
}

TEST_F(OutgoingTest, FileThatShrankAfterStagingIsMissingFile) {
    // The item is staged as 600,000 bytes but the file holds 300,000. The first 262,144 go out,
    // and the remaining 37,856 cannot fill the next chunk, so the sender fails instead of sending
    // them.
    TransferPayload payload = file("shrunk", wire::pattern(300'000));
    payload.byteCount = 600'000;
    start(payload);
    sendChallenge();
    EXPECT_EQ(receiveJson()["byteCount"], 600000);
    EXPECT_EQ(session->receiveSealed().size(), 262'144u);
    EXPECT_EQ(kindOf(result), Kind::missingFile);
    EXPECT_TRUE(peer->endsWithoutMoreBytes());  // the short rest is never sent
}

TEST_F(OutgoingTest, BytesBeyondTheStagedSizeAreNotSent) {
    TransferPayload payload = file("grown", wire::bytesOf("0123456789 and more"));
    // Only the 10 staged bytes are read, though the file holds 19.
    payload.byteCount = 10;
    start(payload);
    sendChallenge();
    receiveJson();
    EXPECT_EQ(wire::textOf(session->receiveSealed()), "0123456789");
    session->sendSealed(R"({"savedName":"grown"})");
    EXPECT_EQ(result.get(), "grown");
}

TEST_F(OutgoingTest, ChallengeOfTheWrongLengthIsInvalidPacket) {
    start(file("a", {}));
    // A 33-byte frame in place of the challenge is refused as invalidPacket before any header is
    // sent.
    peer->sendFrame(wire::pattern(33));
    EXPECT_EQ(kindOf(result), Kind::invalidPacket);
    EXPECT_TRUE(peer->endsWithoutMoreBytes());
}

TEST_F(OutgoingTest, SilentReceiverTimesOut) {
    // No challenge is ever sent, so the sender's first frame wait runs into the 300 ms frame
    // timeout.
    options.frameTimeout = 300ms;
    start(file("a", {}));
    EXPECT_EQ(kindOf(result), Kind::timedOut);
}

TEST_F(OutgoingTest, CancellingTheTaskEndsTheWaitForTheReceipt) {
    std::stop_source stop;
    options.stop = stop.get_token();
    // The 10 s receipt timeout lies far beyond the 2 s wait below, so a ready result can come only
    // from the stop request. Cancelling surfaces as a ConnectionError with ECANCELED, not a
    // TransferError.
    options.receiptTimeout = 10s;
    start(file("a", {}));
    sendChallenge();
    receiveJson();
    stop.request_stop();
    ASSERT_EQ(result.wait_for(2s), std::future_status::ready);
    try {
        result.get();
        ADD_FAILURE() << "a cancelled transfer succeeded";
    } catch (const tcp::ConnectionError& e) {
        EXPECT_EQ(e.code().value(), ECANCELED);
    }
    EXPECT_TRUE(peer->endsWithoutMoreBytes());
}

// The two halves against each other over loopback TCP.
TEST(TransferRoundTrip, FolderArrivesAsSent) {
    wire::TempDir temp;
    const fs::path folder = temp.path() / "Trip";
    fs::create_directories(folder / "inner" / "empty");
    const Bytes big = wire::pattern(700'000, 8), small = wire::bytesOf("small");
    wire::writeFile(folder / "inner" / "big.bin", big);
    wire::writeFile(folder / "small.txt", small);
    const TransferPayload payload{folder, 700'005,
                                  std::vector<Entry>{{{"inner"}, std::nullopt},
                                                     {{"inner", "big.bin"}, 700'000},
                                                     {{"inner", "empty"}, std::nullopt},
                                                     {{"small.txt"}, 5}}};

    tcp::Listener listener;
    const fs::path shelf = temp.path() / "Shelf";
    const fs::path placed = temp.path() / "Placed";
    // The receiver stages under shelf. The place callback moves the staged folder to "Trip (2)"
    // and returns that path, and its final name is what the sender gets back as the saved name.
    auto receiving = std::async(std::launch::async, [&] {
        auto connection = listener.accept();
        return receiveTransfer(connection, kSecret, shelf,
                               [&](const fs::path& staged, const ReceivedFile& file) {
                                   fs::create_directories(placed);
                                   fs::rename(staged, placed / "Trip (2)");
                                   EXPECT_TRUE(file.isFolder);
                                   EXPECT_EQ(file.edge, SendEdge::bottom);
                                   return placed / "Trip (2)";
                               },
                               {.previewConsumer = {}, .stop = {}, .frameTimeout = 5s});
    });
    std::vector<int> progress;
    // Connects by address and port. The bottom edge travels to the receiver, where the place
    // callback checks it.
    const std::string saved = sendTransfer(payload, "Trip", SendEdge::bottom, std::nullopt,
                                           {"127.0.0.1", listener.port()}, kSecret,
                                           [&](int percent) { progress.push_back(percent); },
                                           {.stop = {}, .frameTimeout = 5s, .receiptTimeout = 5s});
    EXPECT_EQ(saved, "Trip (2)");
    const auto received = receiving.get();
    ASSERT_TRUE(received);
    EXPECT_EQ(received->url, placed / "Trip (2)");
    EXPECT_EQ(wire::readFile(placed / "Trip (2)" / "inner" / "big.bin"), big);
    EXPECT_EQ(wire::readFile(placed / "Trip (2)" / "small.txt"), small);
    // An empty directory arrives as an entry of its own.
    EXPECT_TRUE(fs::is_empty(placed / "Trip (2)" / "inner" / "empty"));
    // Over 700,005 bytes, big.bin's chunks end at 262,144, 524,288 and 700,000, floored to 37, 74
    // and 99. small.txt then brings 100.
    EXPECT_EQ(progress, (std::vector<int>{37, 74, 99, 100}));
}

}  // namespace
}  // namespace zephlora::Transfer
