/*
 * Tests peer_pairing, which checks typed names and pairing codes before saving them. pairMac and
 * pairWindows parse the code, refuse this computer's own id, and only then write
 * mac-connections.json or windows.json. selectMac and forgetSelectedMac are pure functions that
 * return nullopt when there is nothing to save. Results carry a value or a message for the user.
 * Each fixture test gets its own empty data folder through XDG_DATA_HOME.
 */
#include "sender/peer_pairing.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "protocol/private_files.h"
#include "support/scratch.h"

namespace zephlora {
namespace {

namespace fs = std::filesystem;
using namespace peer_pairing;

// Joins count copies of piece; a count of zero or less gives an empty string.
std::string repeat(std::string_view piece, int count) {
    std::string out;
    for (int i = 0; i < count; ++i)
        out += piece;
    return out;
}

struct NameCase {
    const char* label;
    std::string name;
    std::optional<std::string> stored;  // nullopt: refused
};

class MacNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(MacNameTest, IsTrimmedAndCountedInUserPerceivedCharacters) {
    // The limit is 60 user-perceived characters. Multi-code-point clusters count as one each, so
    // byte length does not decide the result.
    EXPECT_EQ(validMacName(GetParam().name), GetParam().stored);
}

// A family (four people joined by zero-width joiners), a flag, and "e" with a combining acute:
// each one user-perceived character.
const std::string kFamily = "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466";
const std::string kFlag = "\U0001F1F3\U0001F1F4";
const std::string kAccented = "e\u0301";

// Each group checks that 60 is kept and 61 is refused. Surrounding whitespace, including no-break
// and ideographic spaces, is trimmed before counting.
INSTANTIATE_TEST_SUITE_P(
    Names, MacNameTest,
    ::testing::Values(
        NameCase{"plain", "Studio", "Studio"},
        NameCase{"surroundingWhiteSpace", " \t\nStudio Mac \r\n", "Studio Mac"},
        NameCase{"unicodeSpaces", "\u00A0Studio\u3000", "Studio"},
        NameCase{"sixtyCharacters", repeat("a", 60), repeat("a", 60)},
        NameCase{"sixtyAfterTrimming", "  " + repeat("a", 60) + "\n", repeat("a", 60)},
        NameCase{"sixtyOneCharacters", repeat("a", 61), std::nullopt},
        NameCase{"empty", "", std::nullopt}, NameCase{"onlySpaces", "    ", std::nullopt},
        NameCase{"onlyNewlines", "\n\r\n", std::nullopt}, NameCase{"oneEmoji", kFamily, kFamily},
        NameCase{"sixtyEmoji", repeat(kFamily, 60), repeat(kFamily, 60)},
        NameCase{"sixtyOneEmoji", repeat(kFamily, 61), std::nullopt},
        NameCase{"sixtyFlags", repeat(kFlag, 60), repeat(kFlag, 60)},
        NameCase{"sixtyOneFlags", repeat(kFlag, 61), std::nullopt},
        NameCase{"sixtyAccented", repeat(kAccented, 60), repeat(kAccented, 60)},
        NameCase{"sixtyOneAccented", repeat(kAccented, 61), std::nullopt}),
    [](const auto& info) { return std::string(info.param.label); });

// Same construction as in the connection tests: the seed fills both the id and the secret.
SavedMac savedMac(std::string name, std::uint8_t seed) {
    std::array<std::uint8_t, 16> id{};
    id.fill(seed);
    return SavedMac{std::move(name), ReceiverPairing{Uuid(id), crypto::Bytes(32, seed)}};
}

// Every test runs against its own empty data folder.
class PeerPairingTest : public ::testing::Test {
protected:
    test_support::TempDir folder_{"zephlora-peers"};
    // Must come after folder_ and before data_, because members are initialised in declaration
    // order.
    const fs::path& root_ = folder_.path();
    test_support::ScopedEnv data_{"XDG_DATA_HOME", root_.string()};

    fs::path file(std::string_view name) const { return root_ / "ZEPHLYN" / name; }

    // Creates the ZEPHLYN folder first and writes raw bytes, so tests can plant malformed files.
    void put(std::string_view name, std::string_view bytes) const {
        fs::create_directories(root_ / "ZEPHLYN");
        std::ofstream(file(name), std::ios::binary) << bytes;
    }
};

// Studio (seed 1) is first and selected; Laptop (seed 2) is second.
const MacConnections kTwoMacs{{savedMac("Studio", 1), savedMac("Laptop", 2)},
                              savedMac("", 1).pairing.id};

TEST_F(PeerPairingTest, PairMacRemembersTheComputerAndSavesIt) {
    const ReceiverPairing pairing = ReceiverPairing::generate();
    // Both the name and the code have surrounding whitespace, which is trimmed before they are
    // used.
    const auto outcome = pairMac(kTwoMacs, "  Attic \n", " " + pairing.code() + "\n");
    ASSERT_TRUE(outcome) << outcome.message;
    EXPECT_EQ(outcome.message, "");
    MacConnections expected = kTwoMacs;
    // The new computer goes in front of the two saved ones and becomes selected. The same value is
    // written to disk, as the file read below shows.
    expected.recent.insert(expected.recent.begin(), SavedMac{"Attic", pairing});
    expected.selectedID = pairing.id;
    EXPECT_EQ(*outcome.value, expected);
    EXPECT_EQ(readMacConnectionsFile(), expected);
}

TEST_F(PeerPairingTest, PairingASavedIdAgainReplacesItsEntry) {
    // This code carries Laptop's id with a new secret. It replaces Laptop's entry and moves it in
    // front of Studio, leaving two entries.
    ReceiverPairing again = savedMac("", 2).pairing;
    again.secret = crypto::Bytes(32, 0x7F);
    const auto outcome = pairMac(kTwoMacs, "New name", again.code());
    ASSERT_TRUE(outcome) << outcome.message;
    const MacConnections expected{{SavedMac{"New name", again}, savedMac("Studio", 1)}, again.id};
    EXPECT_EQ(*outcome.value, expected);
    EXPECT_EQ(readMacConnectionsFile(), expected);
}

struct RefusalCase {
    const char* label;
    std::string name;
    std::string code;
    std::string_view message;
};

class PairMacRefusalTest : public PeerPairingTest,
                           public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(PairMacRefusalTest, SavesNothing) {
    const auto outcome = pairMac(kTwoMacs, GetParam().name, GetParam().code);
    EXPECT_FALSE(outcome);
    EXPECT_EQ(outcome.message, GetParam().message);
    // A refused pairing must not create the connections file at all.
    EXPECT_FALSE(fs::exists(file("mac-connections.json")));
}

// A valid code from a fresh pairing, so each refusal comes only from the name or from the added
// suffix.
const std::string kGoodCode = ReceiverPairing::generate().code();

INSTANTIATE_TEST_SUITE_P(
    Inputs, PairMacRefusalTest,
    ::testing::Values(
        // The code is checked first, so a bad code with a bad name reports the code.
        RefusalCase{"badCodeAndName", "", "ZEPHLYN1.nothing", kBadMacCode},
        RefusalCase{"badCode", "Studio", kGoodCode + ".extra", kBadMacCode},
        RefusalCase{"emptyName", " \n", kGoodCode, kBadMacName},
        RefusalCase{"longName", repeat("x", 61), kGoodCode, kBadMacName}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(PeerPairingTest, OwnCodeIsRefusedInBothSheetsBeforeAnythingIsWritten) {
    // Creates or loads this computer's own pairing in the test's data folder.
    const ReceiverPairing own = private_files::loadOrCreateOwnPairing();
    // Even with another secret, the id alone identifies this computer.
    ReceiverPairing sameId = own;
    sameId.secret = crypto::Bytes(32, 0x42);
    // Both codes must be refused by both functions and write nothing, since the id alone decides
    // the refusal.
    for (const ReceiverPairing& pairing : {own, sameId}) {
        const auto mac = pairMac(kTwoMacs, "Me", pairing.code());
        EXPECT_FALSE(mac);
        EXPECT_EQ(mac.message, kOwnMacCode);
        const auto windows = pairWindows(pairing.code());
        EXPECT_FALSE(windows);
        EXPECT_EQ(windows.message, kOwnWindowsCode);
    }
    EXPECT_FALSE(fs::exists(file("mac-connections.json")));
    EXPECT_FALSE(fs::exists(file("windows.json")));
}

TEST_F(PeerPairingTest, UnreadableOwnPairingIsReportedAndNothingIsWritten) {
    // An own pairing file with no secret. Both functions must report the same load failure before
    // writing anything.
    put("receiver.json", R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F"})");
    const std::string code = ReceiverPairing::generate().code();

    const auto mac = pairMac(kTwoMacs, "Studio", code);
    EXPECT_FALSE(mac);
    EXPECT_THAT(mac.message, ::testing::HasSubstr("\u201csecret\u201d is missing"));
    const auto windows = pairWindows(code);
    EXPECT_FALSE(windows);
    EXPECT_EQ(windows.message, mac.message);

    EXPECT_FALSE(fs::exists(file("mac-connections.json")));
    EXPECT_FALSE(fs::exists(file("windows.json")));
}

TEST_F(PeerPairingTest, WriteFailuresAreReportedAndKeepThePreviousFile) {
    // A folder in the way of each file makes the atomic replace fail.
    fs::create_directories(file("mac-connections.json"));
    fs::create_directories(file("windows.json"));
    const std::string code = ReceiverPairing::generate().code();

    const auto mac = pairMac(kTwoMacs, "Studio", code);
    EXPECT_FALSE(mac);
    EXPECT_NE(mac.message, "");
    // saveConnections fails the same way with its own message.
    const auto saved = saveConnections(kTwoMacs);
    EXPECT_FALSE(saved);
    EXPECT_NE(saved.message, "");
    const auto windows = pairWindows(code);
    EXPECT_FALSE(windows);
    EXPECT_NE(windows.message, "");

    EXPECT_TRUE(fs::is_directory(file("mac-connections.json")));
    EXPECT_TRUE(fs::is_directory(file("windows.json")));
}

TEST_F(PeerPairingTest, PairWindowsSavesTheParsedPairing) {
    private_files::loadOrCreateOwnPairing();  // another computer's code is fine
    const ReceiverPairing pairing = ReceiverPairing::generate();
    // A trailing CR LF is accepted. The file holds the parsed pairing, and a second pairing
    // overwrites it.
    const auto outcome = pairWindows(pairing.code() + "\r\n");
    ASSERT_TRUE(outcome) << outcome.message;
    EXPECT_EQ(*outcome.value, pairing);
    EXPECT_EQ(private_files::readPairingFile(private_files::kWindowsFile), pairing);

    // Pairing again replaces it.
    const ReceiverPairing next = ReceiverPairing::generate();
    ASSERT_TRUE(pairWindows(next.code()));
    EXPECT_EQ(private_files::readPairingFile(private_files::kWindowsFile), next);
}

TEST_F(PeerPairingTest, PairWindowsRefusesWhatIsNotACode) {
    // Empty text, arbitrary text, and the good code with its first eight characters replaced by
    // "zephlyn1" all give kBadWindowsCode and no file.
    for (const std::string& text :
         {std::string(""), std::string("hello"), "zephlyn1" + kGoodCode.substr(8)}) {
        const auto outcome = pairWindows(text);
        EXPECT_FALSE(outcome);
        EXPECT_EQ(outcome.message, kBadWindowsCode) << text;
    }
    EXPECT_FALSE(fs::exists(file("windows.json")));
}

TEST_F(PeerPairingTest, LoadingMissingFilesGivesDefaults) {
    // Missing files count as success: empty connections and no Windows pairing.
    const auto connections = loadConnections();
    ASSERT_TRUE(connections);
    EXPECT_EQ(*connections.value, MacConnections{});
    const auto windows = loadWindowsPairing();
    ASSERT_TRUE(windows);
    EXPECT_EQ(*windows.value, std::nullopt);
}

TEST_F(PeerPairingTest, LoadingReadsSavedFilesAndReportsBadOnes) {
    ASSERT_TRUE(saveConnections(kTwoMacs));
    EXPECT_EQ(loadConnections().value, kTwoMacs);
    const ReceiverPairing windows = ReceiverPairing::generate();
    private_files::writePairingFile(private_files::kWindowsFile, windows);
    EXPECT_EQ(loadWindowsPairing().value, std::optional<ReceiverPairing>(windows));

    // Planted bad files make both loads fail with a message. The connections message names the
    // missing "recent" key.
    put("mac-connections.json", R"({"selectedID":null})");
    put("windows.json", "not json");
    const auto badConnections = loadConnections();
    EXPECT_FALSE(badConnections);
    EXPECT_THAT(badConnections.message, ::testing::HasSubstr("\u201crecent\u201d is missing"));
    const auto badWindows = loadWindowsPairing();
    EXPECT_FALSE(badWindows);
    EXPECT_NE(badWindows.message, "");
}

TEST(SelectMacTest, ChoosingAnotherSavedComputerMovesItFirst) {
    // Laptop is second and not selected, so the result moves it first and selects it.
    const auto next = selectMac(kTwoMacs, savedMac("", 2).pairing.id);
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(*next, (MacConnections{{savedMac("Laptop", 2), savedMac("Studio", 1)},
                                     savedMac("", 2).pairing.id}));
}

TEST(SelectMacTest, NothingToSaveForTheSelectedOrAnUnknownComputer) {
    // Nothing to save when the id is already selected or matches no saved computer.
    EXPECT_EQ(selectMac(kTwoMacs, savedMac("", 1).pairing.id), std::nullopt);
    EXPECT_EQ(selectMac(kTwoMacs, savedMac("", 9).pairing.id), std::nullopt);
    // The selected computer is left where it is, even when it is not first.
    const MacConnections secondSelected{kTwoMacs.recent, savedMac("", 2).pairing.id};
    // Laptop stays second here because it is already the selection.
    EXPECT_EQ(selectMac(secondSelected, savedMac("", 2).pairing.id), std::nullopt);
    // Choosing the second entry while nothing is selected still moves it.
    const MacConnections unselected{kTwoMacs.recent, std::nullopt};
    // Studio is already first, so the order stays the same. A result is still returned, because
    // the selection changes from none to Studio.
    EXPECT_EQ(selectMac(unselected, savedMac("", 1).pairing.id),
              (MacConnections{kTwoMacs.recent, savedMac("", 1).pairing.id}));
}

TEST(ForgetSelectedMacTest, RemovesTheSelectedComputer) {
    // Studio, the selected entry, is removed and the selection cleared. With no selection, or one
    // that matches no saved computer, there is nothing to save.
    EXPECT_EQ(forgetSelectedMac(kTwoMacs), (MacConnections{{savedMac("Laptop", 2)}, std::nullopt}));
    EXPECT_EQ(forgetSelectedMac(MacConnections{kTwoMacs.recent, std::nullopt}), std::nullopt);
    // A selection that matches no saved computer is no selection.
    EXPECT_EQ(forgetSelectedMac(MacConnections{kTwoMacs.recent, savedMac("", 9).pairing.id}),
              std::nullopt);
}

}  // namespace
}  // namespace zephlora
