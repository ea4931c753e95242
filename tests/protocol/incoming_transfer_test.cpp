/*
 * Drives the receiving side of a transfer against a scripted peer and checks how each run ends,
 * what reply the peer gets, and what is left on disk. IncomingTest builds on IncomingFixture: a
 * test may set options, then calls start(), sends sealed frames through session or raw bytes
 * through peer, and reads the outcome from result. classify turns that future into an Ending, so a
 * test compares one value whether the run returned or threw. IncomingTest also overrides place,
 * which records each call and moves the staged item into its own Placed folder. Parameterised
 * suites cover refused headers, failures after the header, and full-disk runs; single tests cover
 * the handshake, successful items and hostile input.
 */
#include "protocol/incoming_transfer.h"

#include <sys/resource.h>

#include <cerrno>
#include <csignal>
#include <future>
#include <string>
#include <system_error>
#include <thread>
#include <variant>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/crypto.h"
#include "protocol/incoming_fixture.h"
#include "protocol/messages.h"
#include "protocol/transfer_error.h"
#include "protocol/transfer_test_names.h"
#include "protocol/wire_peer.h"

namespace zephlora::Transfer {
namespace {

using Kind = TransferError::Kind;

// Secret shared by the sealing session and the receiver; tests that seal under any other key use
// wire::pattern(32, 12).
const Bytes kSecret = wire::pattern(32, 11);

// What receiveTransfer ended with, as the tests compare it.
enum class Ending {
    success,
    nothing,
    invalidPacket,
    destinationRejected,
    incomingInterrupted,
    decoding,
    cipher,
    fileSystem,
    other,
};

// Lets gtest print an Ending in failure messages; the names array is indexed by the enumerator's
// value, so it must list the names in the same order as the enum.
std::ostream& operator<<(std::ostream& out, Ending ending) {
    static const char* const names[] = {"success",
                                        "nothing",
                                        "invalidPacket",
                                        "destinationRejected",
                                        "incomingInterrupted",
                                        "decoding",
                                        "cipher",
                                        "fileSystem",
                                        "other"};
    return out << names[static_cast<int>(ending)];
}

// Calls result.get() exactly once, so it consumes the future: an item gives success, an empty
// optional gives nothing, and each exception family maps to one Ending. TransferError kinds not
// listed here, connection errors and any unknown exception all become other.
Ending classify(std::future<std::optional<ReceivedFile>>& result) {
    try {
        return result.get() ? Ending::success : Ending::nothing;
    } catch (const TransferError& e) {
        switch (e.kind()) {
            case Kind::invalidPacket:
                return Ending::invalidPacket;
            case Kind::destinationRejected:
                return Ending::destinationRejected;
            case Kind::incomingInterrupted:
                return Ending::incomingInterrupted;
            default:
                return Ending::other;
        }
    } catch (const JsonDecodeError&) {
        return Ending::decoding;
    } catch (const crypto::CipherError&) {
        return Ending::cipher;
    } catch (const tcp::ConnectionError&) {
        return Ending::other;
    } catch (const std::system_error&) {
        return Ending::fileSystem;
    } catch (...) {
        return Ending::other;
    }
}

// Builds a minimal file header; the default name and the right edge are what
// ResultCarriesThePlacedLocation later expects in the result.
Json fileHeader(std::int64_t byteCount, std::string name = "Report.pdf") {
    return {{"name", std::move(name)}, {"byteCount", byteCount}, {"edge", "right"}};
}

// Builds a folder header; folderEntryCount is what makes the receiver treat the item as a folder,
// and byteCount is the sum of all file entries that follow.
Json folderHeader(std::int64_t entryCount, std::int64_t byteCount, std::string name = "Photos") {
    return {{"name", std::move(name)},
            {"byteCount", byteCount},
            {"edge", "left"},
            {"folderEntryCount", entryCount}};
}

// A folder entry carries a path and no byteCount; the byteCount is what tells a file entry from a
// folder entry.
Json folderEntry(std::vector<std::string> path) {
    return {{"path", std::move(path)}};
}

Json fileEntry(std::vector<std::string> path, std::int64_t byteCount) {
    return {{"path", std::move(path)}, {"byteCount", byteCount}};
}

// One sealed frame from the peer: a JSON message or a chunk of that many bytes.
using Step = std::variant<Json, std::size_t>;

class IncomingTest : public IncomingFixture {
protected:
    IncomingTest()
        : IncomingFixture(kSecret, {.previewConsumer = {}, .stop = {}, .frameTimeout = 2s}) {}

    // A JSON step is sent as its text dump; a size step becomes that many pattern bytes derived
    // from seed, so different chunks carry different content.
    void send(const Step& step, std::uint8_t seed = 1) {
        if (const Json* message = std::get_if<Json>(&step)) {
            session->sendSealed(message->dump());
        } else {
            session->sendSealed(wire::pattern(std::get<std::size_t>(step), seed));
        }
    }

    // Gives each step its own seed, counting up from 1; only the byte content of chunks depends on
    // it.
    void sendAll(const std::vector<Step>& steps) {
        std::uint8_t seed = 1;
        for (const auto& step : steps)
            send(step, seed++);
    }

    fs::path place(const fs::path& staged, const ReceivedFile& file) override {
        placeCalls.push_back({staged, file});
        if (placeFailure)
            std::rethrow_exception(placeFailure);
        fs::create_directories(placed);
        const fs::path target = placed / file.url.filename();
        fs::rename(staged, target);
        return target;
    }

    // A receiver still running after 10 s counts as other, so a hang fails the comparison instead
    // of blocking the test in classify.
    Ending ending() {
        if (result.wait_for(10s) != std::future_status::ready)
            return Ending::other;
        return classify(result);
    }

    // The refusal every failure after the header is answered with, then the end of the stream.
    void expectRefusalReceipt() {
        // The refusal is an empty JSON object, which is a Receipt with no savedName.
        EXPECT_EQ(Json::parse(session->receiveText()), Json::object());
        EXPECT_TRUE(peer.endsWithoutMoreBytes());
    }

    // Kept apart from the shelf, so tests can tell a staged item from one that place has moved
    // out.
    fs::path placed = temp.path() / "Placed";
    std::vector<std::pair<fs::path, ReceivedFile>> placeCalls;
    std::exception_ptr placeFailure;
};

// --- Handshake -------------------------------------------------------------------------------

TEST_F(IncomingTest, ChallengeOffersProtocol2WithoutAPreviewConsumer) {
    // Without a previewConsumer the challenge must start with the protocol tag and must not carry
    // the longer LIVE tag.
    start();
    EXPECT_EQ(wire::textOf(std::span(session->challenge()).first(8)), "ZEPHLYN2");
    EXPECT_NE(wire::textOf(std::span(session->challenge()).first(12)), "ZEPHLYN2LIVE");
}

TEST_F(IncomingTest, SilentPeerAfterTheChallengeEndsQuietly) {
    // With a 300 ms frame timeout and no frame at all, the run must end with no item, no error and
    // no shelf created.
    options.frameTimeout = 300ms;
    start();
    const auto started = tcp::Clock::now();
    EXPECT_EQ(ending(), Ending::nothing);
    // Allows 50 ms of slack below the 300 ms timeout; a quicker end would mean the receiver gave
    // up before its deadline.
    EXPECT_GE(tcp::Clock::now() - started, 250ms);
    EXPECT_TRUE(peer.endsWithoutMoreBytes());
    EXPECT_FALSE(fs::exists(shelf));
}

TEST_F(IncomingTest, PeerLeavingDuringTheHandshakeEndsQuietly) {
    start();
    peer.close();
    EXPECT_EQ(ending(), Ending::nothing);
}

TEST_F(IncomingTest, InvalidFirstFrameIsTheResult) {
    start();
    // A zero length field is refused before any decryption, and the receiver then closes without
    // sending anything.
    peer.send(wire::lengthField(0));
    EXPECT_EQ(ending(), Ending::invalidPacket);
    EXPECT_TRUE(peer.endsWithoutMoreBytes());
}

TEST_F(IncomingTest, FirstFrameUnderAnotherSecretDoesNotOpen) {
    start();
    // Sealed with a key other than kSecret, so opening fails, which counts as a cipher error and
    // not as a decoding error.
    peer.sendFrame(wire::sealBox(wire::pattern(32, 12), session->challenge(), 0,
                                 wire::bytesOf(fileHeader(1).dump())));
    EXPECT_EQ(ending(), Ending::cipher);
    EXPECT_TRUE(peer.endsWithoutMoreBytes());
    EXPECT_FALSE(fs::exists(shelf));
}

TEST_F(IncomingTest, FirstFrameDrippedByteByByteEndsAtOneDeadlineForTheWholeFrame) {
    // Only the first frame gets this 600 ms budget; later frames use frameTimeout.
    options.firstFrameTimeout = 600ms;
    start();
    const auto started = tcp::Clock::now();
    // Each byte would meet a fresh per-read deadline; the whole frame has one.
    const Bytes frame = wire::frame(wire::pattern(40));
    for (std::uint8_t byte : frame) {
        // Stops dripping once the receiver has hung up, or once it has finished.
        if (!peer.trySend(std::span(&byte, 1)) ||
            result.wait_for(200ms) == std::future_status::ready) {
            break;
        }
    }
    EXPECT_EQ(ending(), Ending::nothing);
    EXPECT_LT(tcp::Clock::now() - started, 1500ms);
    EXPECT_FALSE(fs::exists(shelf));
}

TEST_F(IncomingTest, AdmissionIsAskedOnlyOnceTheFirstFrameOpens) {
    int asked = 0;
    // The admission callback refuses, and it counts how many times it was asked.
    options.admit = [&asked] {
        ++asked;
        return false;
    };
    start();
    peer.sendFrame(wire::sealBox(wire::pattern(32, 12), session->challenge(), 0,
                                 wire::bytesOf(fileHeader(1).dump())));
    EXPECT_EQ(ending(), Ending::cipher);
    EXPECT_EQ(asked, 0) << "a peer without the secret never takes a place";
}

TEST_F(IncomingTest, RefusedAdmissionEndsWithoutAReply) {
    bool asked = false;
    options.admit = [&asked] {
        asked = true;
        return false;
    };
    start();
    // This frame opens correctly, so admission is asked, and after a refusal the peer gets no
    // reply at all.
    send(fileHeader(5));
    EXPECT_EQ(ending(), Ending::nothing);
    EXPECT_TRUE(asked);
    EXPECT_TRUE(peer.endsWithoutMoreBytes());
    EXPECT_FALSE(fs::exists(shelf));
}

// --- Header ----------------------------------------------------------------------------------

struct HeaderCase {
    // Case label; PrintTo and the name generator below both use it.
    const char* name;
    // Plaintext of the first sealed frame, sent as is and not built from JSON, so it can be
    // malformed.
    std::string header;
    Ending ending;
    friend void PrintTo(const HeaderCase& c, std::ostream* out) { *out << c.name; }
};

class IncomingHeaderTest : public IncomingTest, public ::testing::WithParamInterface<HeaderCase> {};

// A header that is refused is answered with nothing but the end of the connection.
TEST_P(IncomingHeaderTest, RefusesWithoutReceipt) {
    start();
    // Sent as raw text so that non-JSON and malformed JSON reach the receiver unchanged.
    session->sendSealed(GetParam().header);
    EXPECT_EQ(ending(), GetParam().ending);
    EXPECT_TRUE(peer.endsWithoutMoreBytes());
    EXPECT_TRUE(placeCalls.empty());
    EXPECT_FALSE(fs::exists(shelf));
}

// Structural faults are decoding errors, while well-formed headers with bad values are invalid
// packets. A negative byteCount decodes in messages_test, yet here it is refused as invalidPacket.
// The limits sit just past the edge: 10'000'000'001 bytes, a 256-byte name, a zero timescale, a
// negative playback value, and playback on a folder.
INSTANTIATE_TEST_SUITE_P(
    Cases, IncomingHeaderTest,
    ::testing::Values(HeaderCase{"notJson", "not json", Ending::decoding},
                      HeaderCase{"missingName", R"({"byteCount":1,"edge":"left"})",
                                 Ending::decoding},
                      HeaderCase{"unknownEdge", R"({"name":"a","byteCount":1,"edge":"middle"})",
                                 Ending::decoding},
                      HeaderCase{"negativeSize", fileHeader(-1).dump(), Ending::invalidPacket},
                      HeaderCase{"sizeAboveTenGigabytes", fileHeader(10'000'000'001).dump(),
                                 Ending::invalidPacket},
                      HeaderCase{"name256Bytes", fileHeader(1, std::string(256, 'n')).dump(),
                                 Ending::invalidPacket},
                      HeaderCase{"folderWithPlayback",
                                 R"({"name":"a","byteCount":0,"edge":"left","folderEntryCount":0,
                       "playback":{"value":1,"timescale":600,"wasPlaying":true}})",
                                 Ending::invalidPacket},
                      HeaderCase{"zeroTimescale",
                                 R"({"name":"a","byteCount":1,"edge":"left",
                       "playback":{"value":1,"timescale":0,"wasPlaying":true}})",
                                 Ending::invalidPacket},
                      HeaderCase{"negativePosition",
                                 R"({"name":"a","byteCount":1,"edge":"left",
                       "playback":{"value":-1,"timescale":600,"wasPlaying":true}})",
                                 Ending::invalidPacket}),
    [](const auto& info) { return std::string(info.param.name); });

// The largest size and the longest name pass the header check: the transfer goes on to wait
// for data, and the peer leaving then is an interruption.
TEST_F(IncomingTest, LargestSizeAndLongestNamePassTheHeaderCheck) {
    start();
    // The name is 253 ASCII bytes plus é, which takes two bytes in UTF-8, giving 255 bytes, one
    // below the 256-byte case that is refused.
    session->sendSealed(fileHeader(10'000'000'000, std::string(253, 'n') + "\u00e9").dump());
    session->sendSealed(wire::pattern(1000));  // a chunk of the wrong size would be refused...
    EXPECT_EQ(ending(), Ending::invalidPacket);
    expectRefusalReceipt();  // ...with a receipt, which only comes after an accepted header
}

// --- After the header ------------------------------------------------------------------------

struct ScriptCase {
    const char* name;
    // First frame; built as JSON here, because every case in this suite needs a header that is
    // accepted.
    Json header;
    // Frames sent after the header, in order, each chunk with its own seed from sendAll.
    std::vector<Step> steps;
    Ending ending;
    friend void PrintTo(const ScriptCase& c, std::ostream* out) { *out << c.name; }
};

class IncomingScriptTest : public IncomingTest, public ::testing::WithParamInterface<ScriptCase> {};

// Every failure once the header is accepted is answered with the receipt {} and leaves nothing.
TEST_P(IncomingScriptTest, RefusesWithAnEmptyReceipt) {
    // Each case below gets past the header, so the refusal receipt must follow, and no placement
    // or staging may remain.
    start();
    send(GetParam().header);
    sendAll(GetParam().steps);
    EXPECT_EQ(ending(), GetParam().ending);
    expectRefusalReceipt();
    EXPECT_TRUE(placeCalls.empty());
    EXPECT_TRUE(noStagingLeft());
    EXPECT_FALSE(fs::exists(placed));
}

// depth copies of the component "d", used to go past the depth limit.
std::vector<std::string> deepPath(std::size_t depth) {
    return std::vector<std::string>(depth, "d");
}

// Each case sits one step past a rule. 50'001 entries and 129 path components are refused, and so
// are any "..", empty, "/" or slash-holding components, duplicate paths, and byte counts that miss
// the header total. In secondEntryBeyondTotal, 3 + 3 exceeds 5. For a 300'000-byte file the chunks
// must be 262'144 then 37'856, so 262'143 and 37'855 each fall one byte short. Missing parents
// split by kind: a file is destinationRejected and a folder is fileSystem.
INSTANTIATE_TEST_SUITE_P(
    Cases, IncomingScriptTest,
    ::testing::Values(
        ScriptCase{"entryCount50001", folderHeader(50'001, 0), {}, Ending::invalidPacket},
        ScriptCase{"negativeEntryCount", folderHeader(-1, 0), {}, Ending::invalidPacket},
        ScriptCase{"emptyFolderWithBytes", folderHeader(0, 1), {}, Ending::invalidPacket},
        ScriptCase{"parentComponent",
                   folderHeader(1, 0),
                   {folderEntry({"..", "x"})},
                   Ending::invalidPacket},
        ScriptCase{"onlyParent", folderHeader(1, 0), {fileEntry({".."}, 0)}, Ending::invalidPacket},
        ScriptCase{"emptyComponent",
                   folderHeader(2, 0),
                   {folderEntry({"a"}), folderEntry({"a", ""})},
                   Ending::invalidPacket},
        ScriptCase{
            "slashInComponent", folderHeader(1, 0), {fileEntry({"a/b"}, 0)}, Ending::invalidPacket},
        ScriptCase{
            "rootComponent", folderHeader(1, 0), {folderEntry({"/"})}, Ending::invalidPacket},
        ScriptCase{"emptyPath", folderHeader(1, 0), {folderEntry({})}, Ending::invalidPacket},
        ScriptCase{"path129Components",
                   folderHeader(1, 0),
                   {folderEntry(deepPath(129))},
                   Ending::invalidPacket},
        ScriptCase{"duplicateFolder",
                   folderHeader(2, 0),
                   {folderEntry({"a"}), folderEntry({"a"})},
                   Ending::invalidPacket},
        ScriptCase{"duplicateFile",
                   folderHeader(2, 0),
                   {fileEntry({"f"}, 0), fileEntry({"f"}, 0)},
                   Ending::invalidPacket},
        ScriptCase{"folderOverFile",
                   folderHeader(2, 0),
                   {fileEntry({"f"}, 0), folderEntry({"f"})},
                   Ending::invalidPacket},
        ScriptCase{"entryBiggerThanRemaining",
                   folderHeader(1, 5),
                   {fileEntry({"f"}, 6)},
                   Ending::invalidPacket},
        ScriptCase{
            "negativeEntry", folderHeader(1, 5), {fileEntry({"f"}, -1)}, Ending::invalidPacket},
        ScriptCase{"secondEntryBeyondTotal",
                   folderHeader(2, 5),
                   {fileEntry({"f"}, 3), std::size_t{3}, fileEntry({"g"}, 3)},
                   Ending::invalidPacket},
        ScriptCase{
            "shortChunk", fileHeader(300'000), {std::size_t{262'143}}, Ending::invalidPacket},
        ScriptCase{"shortLastChunk",
                   fileHeader(300'000),
                   {std::size_t{262'144}, std::size_t{37'855}},
                   Ending::invalidPacket},
        ScriptCase{"longChunk", fileHeader(10), {std::size_t{11}}, Ending::invalidPacket},
        ScriptCase{"entryChunkTooLong",
                   folderHeader(1, 4),
                   {fileEntry({"f"}, 4), std::size_t{5}},
                   Ending::invalidPacket},
        ScriptCase{"totalsShort",
                   folderHeader(1, 10),
                   {fileEntry({"f"}, 5), std::size_t{5}},
                   Ending::invalidPacket},
        ScriptCase{
            "totalsOnlyFolders", folderHeader(1, 1), {folderEntry({"a"})}, Ending::invalidPacket},
        ScriptCase{"fileWithoutParent",
                   folderHeader(1, 0),
                   {fileEntry({"missing", "f"}, 0)},
                   Ending::destinationRejected},
        ScriptCase{"fileUnderAFile",
                   folderHeader(2, 0),
                   {fileEntry({"f"}, 0), fileEntry({"f", "g"}, 0)},
                   Ending::destinationRejected},
        ScriptCase{"folderWithoutParent",
                   folderHeader(1, 0),
                   {folderEntry({"missing", "sub"})},
                   Ending::fileSystem},
        ScriptCase{"entryNotJson", folderHeader(1, 0), {Json("just a string")}, Ending::decoding},
        ScriptCase{
            "entryWithoutPath", folderHeader(1, 0), {Json{{"byteCount", 0}}}, Ending::decoding}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(IncomingTest, ForgedFrameAfterTheHeaderIsACipherErrorWithReceipt) {
    start();
    send(fileHeader(10));
    // The header already used position 0, and this chunk is sealed at 0 again, so it fails to open
    // even under the right key.
    peer.sendFrame(wire::sealBox(kSecret, session->challenge(), 0, wire::pattern(10)));
    EXPECT_EQ(ending(), Ending::cipher);
    // The refusal is sealed at the position the receiver counted to: 1, as the forged frame
    // did not count.
    EXPECT_EQ(Json::parse(session->receiveText()), Json::object());
    EXPECT_TRUE(noStagingLeft());
}

TEST_F(IncomingTest, PeerLeavingMidFileIsAnInterruption) {
    start();
    // 600'000 bytes need three chunks, so the transfer is still open after the first one.
    send(fileHeader(600'000));
    send(std::size_t{262'144});
    // Wait until the first chunk has reached the staging file, so that there is one to clean up.
    for (int i = 0; i < 200 && noStagingLeft(); ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_FALSE(noStagingLeft());
    // Closing only the peer's sending side leaves the read side open, so the refusal can still
    // arrive.
    peer.shutdownWrite();
    EXPECT_EQ(ending(), Ending::incomingInterrupted);
    expectRefusalReceipt();
    EXPECT_TRUE(noStagingLeft());
    EXPECT_TRUE(placeCalls.empty());
}

TEST_F(IncomingTest, PeerFallingSilentMidFolderIsAnInterruption) {
    options.frameTimeout = 300ms;
    start();
    // The header announces 3 bytes and the file entry claims them, but no chunk follows, so the
    // receiver times out waiting.
    send(folderHeader(2, 3));
    send(fileEntry({"f"}, 3));
    EXPECT_EQ(ending(), Ending::incomingInterrupted);
    // The connection timed out, so not even the refusal can be sent.
    EXPECT_TRUE(peer.endsWithoutMoreBytes());
    EXPECT_TRUE(noStagingLeft());
}

// The receiver service stops its transfers this way when it shuts down.
TEST_F(IncomingTest, StopMidFileIsAnInterruption) {
    std::stop_source stop;
    options.stop = stop.get_token();
    // Long enough that only the stop request, and not a timeout, can end the run within the 2 s
    // wait below.
    options.frameTimeout = 10s;
    start();
    send(fileHeader(600'000));
    send(std::size_t{262'144});
    for (int i = 0; i < 200 && noStagingLeft(); ++i)
        std::this_thread::sleep_for(10ms);
    stop.request_stop();
    ASSERT_EQ(result.wait_for(2s), std::future_status::ready);
    EXPECT_EQ(ending(), Ending::incomingInterrupted);
    // After a stop there is no receipt; the connection just ends.
    EXPECT_TRUE(peer.endsWithoutMoreBytes());
    EXPECT_TRUE(noStagingLeft());
}

TEST_F(IncomingTest, PlacementFailureIsAnsweredWithAnEmptyReceipt) {
    // place throws this error after the data has fully arrived; the test expects the same errno to
    // come out of result.
    placeFailure = std::make_exception_ptr(
        std::system_error(ENOSPC, std::generic_category(), "No room in the Shelf"));
    start();
    send(fileHeader(5));
    send(std::size_t{5});
    // Calls result.get() directly to check the errno, which classify would drop.
    try {
        result.get();
        ADD_FAILURE() << "succeeded although placing failed";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code().value(), ENOSPC);
    }
    expectRefusalReceipt();
    EXPECT_EQ(placeCalls.size(), 1u);
    EXPECT_TRUE(noStagingLeft());
}

// A disk that fills mid-item: every frame the peer sends is still read, so that the refusal
// opens where the peer expects the receipt (after its last frame), and the space goes back at
// once. RLIMIT_FSIZE stands in for the full disk here (EFBIG instead of ENOSPC).
struct FullDiskCase {
    const char* name;
    rlim_t fileSizeLimit;
    Json header;
    std::vector<Step> steps;
    friend void PrintTo(const FullDiskCase& c, std::ostream* out) { *out << c.name; }
};

class IncomingFullDiskTest : public IncomingTest,
                             public ::testing::WithParamInterface<FullDiskCase> {
protected:
    // SIGXFSZ is ignored so that writing past the limit fails with EFBIG instead of ending the
    // test process; the previous limit and handler are saved for TearDown.
    void SetUp() override {
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved_), 0);
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = saved_;
        limited.rlim_cur = GetParam().fileSizeLimit;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    }
    // The base TearDown runs first, then the saved file-size limit and signal handler are
    // restored.
    void TearDown() override {
        IncomingTest::TearDown();
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_);
    }

private:
    // Limits in force before SetUp, restored by TearDown.
    rlimit saved_{};
    void (*previous_)(int) = SIG_DFL;
};

TEST_P(IncomingFullDiskTest, ReadsTheRestAndRefusesAtTheReceiptPosition) {
    start();
    send(GetParam().header);
    sendAll(GetParam().steps);
    // PeerSession opens it only at the sequence after the last frame sent.
    expectRefusalReceipt();
    try {
        result.get();
        ADD_FAILURE() << "succeeded on a full disk";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code().value(), EFBIG) << e.what();
    }
    EXPECT_TRUE(placeCalls.empty());
    EXPECT_TRUE(noStagingLeft());
}

// The limit is below each item's size: 100'000 = one chunk, 1'000'000 = 3 × 262'144 + 213'568, and
// in the folder case, 300'010 = 262'144 + 37'856 + 10. The folder case goes on past the failed
// file to show that later entries are still read.
INSTANTIATE_TEST_SUITE_P(
    Cases, IncomingFullDiskTest,
    ::testing::Values(
        FullDiskCase{"fileOfOneChunk", 50'000, fileHeader(100'000), {std::size_t{100'000}}},
        FullDiskCase{"fileOfManyChunks",
                     300'000,
                     fileHeader(1'000'000),
                     {std::size_t{262'144}, std::size_t{262'144}, std::size_t{262'144},
                      std::size_t{213'568}}},
        FullDiskCase{"folderGoesOnAfterTheFailedFile",
                     100'000,
                     folderHeader(4, 300'010),
                     {fileEntry({"big"}, 300'000), std::size_t{262'144}, std::size_t{37'856},
                      folderEntry({"sub"}), fileEntry({"sub", "small"}, 10), std::size_t{10},
                      fileEntry({"empty"}, 0)}}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Success ---------------------------------------------------------------------------------

TEST_F(IncomingTest, ReceivesAFileInChunksAndConfirmsAtSequenceKPlusOne) {
    start();
    const Bytes content = wire::pattern(600'000, 5);
    // The escaped slash decodes to clip/1.mov; the unknown key is ignored, and the playback block
    // must reach the ReceivedFile.
    session->sendSealed(R"({"name":"clip\/1.mov","byteCount":600000,"edge":"top","playback":
        {"value":7325,"timescale":600,"wasPlaying":true},"unknown":1})");
    // The last chunk is 600'000 − 524'288 = 75'712 bytes.
    for (std::size_t offset : {0, 262'144, 524'288}) {
        const std::size_t n = std::min<std::size_t>(262'144, content.size() - offset);
        session->sendSealed(std::span(content).subspan(offset, n));
    }
    ASSERT_EQ(session->sequence(), 4u);
    // receiveSealed opens it at sequence 4 = k + 1 for k = 3 chunks.
    const Json receipt = Json::parse(session->receiveText());
    // The slash in the name is replaced, so the saved name cannot name a subfolder.
    EXPECT_EQ(receipt, (Json{{"savedName", "clip_1.mov"}}));
    EXPECT_TRUE(peer.endsWithoutMoreBytes());

    ASSERT_EQ(ending(), Ending::success);
    ASSERT_EQ(placeCalls.size(), 1u);
    const auto& [staged, asked] = placeCalls[0];
    EXPECT_EQ(staged.parent_path(), shelf);
    EXPECT_TRUE(staged.filename().string().starts_with(".zephlyn-"));
    EXPECT_TRUE(staged.filename().string().ends_with(".partial"));
    // The 9-byte ".zephlyn-" prefix and the 8-byte ".partial" suffix leave 36 characters between
    // them.
    EXPECT_EQ(staged.filename().string().size(), 9 + 36 + 8u);
    // place is given the shelf location it should use, while the file itself still sits in
    // staging.
    EXPECT_EQ(asked.url, shelf / "clip_1.mov");
    EXPECT_FALSE(asked.isFolder);
    EXPECT_EQ(asked.edge, SendEdge::top);
    EXPECT_EQ(asked.playback, (PlaybackPosition{7325, 600, true}));
    EXPECT_EQ(wire::readFile(placed / "clip_1.mov"), content);
    EXPECT_TRUE(noStagingLeft());
}

TEST_F(IncomingTest, ResultCarriesThePlacedLocation) {
    start();
    send(fileHeader(3, "a.txt"));
    session->sendSealed("abc");
    EXPECT_EQ(Json::parse(session->receiveText()), (Json{{"savedName", "a.txt"}}));
    auto file = result.get();
    ASSERT_TRUE(file);
    // The result holds the path that place returned, not the shelf path.
    EXPECT_EQ(file->url, placed / "a.txt");
    EXPECT_EQ(file->edge, SendEdge::right);
    EXPECT_EQ(file->playback, std::nullopt);
    EXPECT_EQ(wire::textOf(wire::readFile(file->url)), "abc");
}

TEST_F(IncomingTest, EmptyFileNeedsNoChunk) {
    start();
    // With byteCount 0 the receipt comes straight after the header, and no chunk is sent.
    send(fileHeader(0, "empty"));
    EXPECT_EQ(Json::parse(session->receiveText()), (Json{{"savedName", "empty"}}));
    ASSERT_EQ(ending(), Ending::success);
    EXPECT_TRUE(fs::is_regular_file(placed / "empty"));
    EXPECT_EQ(fs::file_size(placed / "empty"), 0u);
}

TEST_F(IncomingTest, EmptyFolderArrivesAsAFolder) {
    start();
    // Zero entries and zero bytes, so the folder header alone completes the item.
    send(folderHeader(0, 0, "Nothing"));
    EXPECT_EQ(Json::parse(session->receiveText()), (Json{{"savedName", "Nothing"}}));
    ASSERT_EQ(ending(), Ending::success);
    ASSERT_EQ(placeCalls.size(), 1u);
    EXPECT_TRUE(placeCalls[0].second.isFolder);
    EXPECT_TRUE(fs::is_directory(placed / "Nothing"));
    EXPECT_TRUE(fs::is_empty(placed / "Nothing"));
}

TEST_F(IncomingTest, FolderWithNestedFilesAndAnEmptySubfolder) {
    start();
    const Bytes big = wire::pattern(300'000, 21);
    // The 6 entries are docs, docs/a.bin, docs/deep, docs/deep/b.txt, empty and zero; 300'010 =
    // 300'000 + 10 bytes.
    send(folderHeader(6, 300'010, "Project"));
    send(folderEntry({"docs"}));
    send(fileEntry({"docs", "a.bin"}, 300'000));
    session->sendSealed(std::span(big).first(262'144));
    session->sendSealed(std::span(big).subspan(262'144));
    send(folderEntry({"docs", "deep"}));
    send(fileEntry({"docs", "deep", "b.txt"}, 10));
    session->sendSealed("0123456789");
    send(folderEntry({"empty"}));
    send(fileEntry({"zero"}, 0));
    EXPECT_EQ(Json::parse(session->receiveText()), (Json{{"savedName", "Project"}}));
    ASSERT_EQ(ending(), Ending::success);

    const fs::path root = placed / "Project";
    EXPECT_EQ(wire::readFile(root / "docs" / "a.bin"), big);
    EXPECT_EQ(wire::textOf(wire::readFile(root / "docs" / "deep" / "b.txt")), "0123456789");
    EXPECT_TRUE(fs::is_directory(root / "empty"));
    EXPECT_TRUE(fs::is_empty(root / "empty"));
    EXPECT_EQ(fs::file_size(root / "zero"), 0u);
    // The recursive count must match the 6 announced entries, so no stray file is left in the
    // tree.
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::recursive_directory_iterator(root))
        ++count;
    EXPECT_EQ(count, 6u);
}

TEST_F(IncomingTest, PeerLeavingBeforeTheReceiptStillStoresTheItem) {
    start();
    send(fileHeader(4, "kept"));
    session->sendSealed("data");
    // The peer closes instead of reading the receipt, and the item must still be placed.
    peer.close();
    EXPECT_EQ(ending(), Ending::success);
    EXPECT_EQ(wire::textOf(wire::readFile(placed / "kept")), "data");
}

// --- Hostile input ---------------------------------------------------------------------------

TEST_F(IncomingTest, NameThatClimbsOutIsRenamedInsideTheShelf) {
    start();
    send(fileHeader(1, "../../escape"));
    session->sendSealed("x");
    // The saved name holds no slash, so placement stays directly inside the shelf.
    EXPECT_EQ(Json::parse(session->receiveText()), (Json{{"savedName", "_.._escape"}}));
    ASSERT_EQ(ending(), Ending::success);
    EXPECT_EQ(placeCalls[0].second.url, shelf / "_.._escape");
    EXPECT_FALSE(fs::exists(temp.path().parent_path() / "escape"));
}

// Whatever appears inside the staging tree while a folder arrives, no write follows a link out.
TEST_F(IncomingTest, SymbolicLinkPlantedInTheStagingTreeIsNotFollowed) {
    const fs::path outside = temp.path() / "outside";
    fs::create_directories(outside);
    start();
    send(folderHeader(2, 5));
    send(folderEntry({"sub"}));

    // Polls for at most 2 s for the staging copy of "sub", which the receiver makes inside its own
    // directory under the shelf.
    fs::path sub;
    for (int i = 0; i < 200 && sub.empty(); ++i) {
        if (fs::exists(shelf)) {
            for (const auto& entry : fs::directory_iterator(shelf)) {
                if (fs::is_directory(entry.path() / "sub"))
                    sub = entry.path() / "sub";
            }
        }
        if (sub.empty())
            std::this_thread::sleep_for(10ms);
    }
    ASSERT_FALSE(sub.empty());
    // The real folder is swapped for a link to outside before the file entry under it arrives.
    fs::remove(sub);
    fs::create_directory_symlink(outside, sub);

    send(fileEntry({"sub", "evil"}, 5));
    // Sending may fail, because the receiver can close the connection before the chunk is written.
    try {
        session->sendSealed("evil!");
    } catch (const std::exception&) {
        // The receiver refuses at the entry and may have hung up before the chunk.
    }
    EXPECT_EQ(ending(), Ending::destinationRejected);
    // Nothing was written through the link.
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_TRUE(noStagingLeft());
    EXPECT_TRUE(fs::exists(outside));  // removing the staging tree did not follow the link
}

}  // namespace
}  // namespace zephlora::Transfer
