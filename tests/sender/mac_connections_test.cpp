/*
 * Tests MacConnections, the ordered list of saved computers plus an optional selected id. It
 * covers how selected, remember, select and forgetSelected change that list, what JSON it encodes
 * to and accepts, and how it is read from and written to the data folder. Each fixture computer is
 * built from a single seed byte, so every one has its own id and secret. The file tests point
 * XDG_DATA_HOME at a fresh temporary folder.
 */
#include "sender/mac_connections.h"
#include "support/scratch.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zephlora {
namespace {

namespace fs = std::filesystem;

// Fills both the 16-byte id and the 32-byte secret with seed, so the id depends only on the seed.
// For example, mac("", 1) has the same pairing.id as mac("Studio", 1), which lets tests name an id
// without building the full entry.
SavedMac mac(std::string name, std::uint8_t seed) {
    std::array<std::uint8_t, 16> id{};
    id.fill(seed);
    return SavedMac{std::move(name), ReceiverPairing{Uuid(id), crypto::Bytes(32, seed)}};
}

// Seeds 1, 2 and 3 give three different ids. Attic is also used as an id that is missing from
// lists holding only Studio and Laptop.
const SavedMac kStudio = mac("Studio", 1);
const SavedMac kLaptop = mac("Laptop", 2);
const SavedMac kAttic = mac("Attic", 3);

// Collects names in list order, so order checks can be written as plain names.
std::vector<std::string> namesOf(const MacConnections& connections) {
    std::vector<std::string> names;
    for (const SavedMac& saved : connections.recent)
        names.push_back(saved.name);
    return names;
}

TEST(MacConnectionsTest, SelectedIsTheFirstEntryWithTheSelectedId) {
    MacConnections connections{{kStudio, kLaptop}, std::nullopt};
    // With no selection, selected() gives nullptr. An id that matches no entry gives nullptr as
    // well.
    EXPECT_EQ(connections.selected(), nullptr);
    connections.selectedID = kAttic.pairing.id;
    EXPECT_EQ(connections.selected(), nullptr);
    connections.selectedID = kLaptop.pairing.id;
    ASSERT_NE(connections.selected(), nullptr);
    EXPECT_EQ(*connections.selected(), kLaptop);
}

TEST(MacConnectionsTest, RememberPutsTheComputerFirstAndSelectsIt) {
    MacConnections connections{{kStudio, kLaptop, kAttic}, kStudio.pairing.id};
    // A new id goes in front, the others keep their order, and the new id becomes the selection.
    // Calling mac("Other", 9) again yields the same id because the seed fixes it.
    connections.remember(mac("Other", 9));
    EXPECT_THAT(namesOf(connections), ::testing::ElementsAre("Other", "Studio", "Laptop", "Attic"));
    EXPECT_EQ(connections.selectedID, mac("Other", 9).pairing.id);
}

TEST(MacConnectionsTest, RememberingASavedIdReplacesItsEntry) {
    MacConnections connections{{kStudio, kLaptop, kAttic}, kStudio.pairing.id};
    // The copy keeps Laptop's id, so remember treats it as the same computer even though the name
    // and secret differ.
    SavedMac renamed = kLaptop;
    renamed.name = "Renamed";
    renamed.pairing.secret = crypto::Bytes(32, 0xAA);
    connections.remember(renamed);
    // Laptop's old middle slot is gone and the updated entry is first, so the list is still three
    // long. The selection moves to it, away from Studio.
    EXPECT_EQ(connections.recent, (std::vector<SavedMac>{renamed, kStudio, kAttic}));
    EXPECT_EQ(connections.selectedID, kLaptop.pairing.id);
}

TEST(MacConnectionsTest, SelectMovesASavedComputerToTheFront) {
    MacConnections connections{{kStudio, kLaptop, kAttic}, kStudio.pairing.id};
    connections.select(kAttic.pairing.id);
    // {Studio, Laptop, Attic} becomes {Attic, Studio, Laptop}: only the chosen entry moves, and
    // the selection follows it.
    EXPECT_EQ(connections, (MacConnections{{kAttic, kStudio, kLaptop}, kAttic.pairing.id}));

    const MacConnections before = connections;
    // Seed 9 matches no saved entry, so neither the order nor the selection changes.
    connections.select(mac("Unknown", 9).pairing.id);
    EXPECT_EQ(connections, before);
}

TEST(MacConnectionsTest, ForgetSelectedRemovesItAndClearsTheSelection) {
    MacConnections connections{{kStudio, kLaptop}, kLaptop.pairing.id};
    connections.forgetSelected();
    // Laptop is removed and the selection becomes empty, not the next entry.
    EXPECT_EQ(connections, (MacConnections{{kStudio}, std::nullopt}));

    // A selection that matches nothing is only cleared.
    MacConnections dangling{{kStudio}, kAttic.pairing.id};
    dangling.forgetSelected();
    EXPECT_EQ(dangling, (MacConnections{{kStudio}, std::nullopt}));

    MacConnections none{{kStudio}, std::nullopt};
    none.forgetSelected();
    // With nothing selected, forgetSelected changes nothing.
    EXPECT_EQ(none, (MacConnections{{kStudio}, std::nullopt}));
}

TEST(MacConnectionsTest, EqualityComparesEveryFieldAndTheOrder) {
    const MacConnections base{{kStudio, kLaptop}, kStudio.pairing.id};
    SavedMac otherSecret = kStudio;
    // Flipping one bit of one secret byte must be enough to make two connections unequal.
    otherSecret.pairing.secret[0] ^= 1;
    EXPECT_EQ(base, (MacConnections{{kStudio, kLaptop}, kStudio.pairing.id}));
    EXPECT_NE(base, (MacConnections{{kLaptop, kStudio}, kStudio.pairing.id}));
    EXPECT_NE(base, (MacConnections{{kStudio, kLaptop}, std::nullopt}));
    EXPECT_NE(base, (MacConnections{{otherSecret, kLaptop}, kStudio.pairing.id}));
    // mac("Renamed", 1) has kStudio's exact pairing, so only the name differs here.
    EXPECT_NE(base, (MacConnections{{mac("Renamed", 1), kLaptop}, kStudio.pairing.id}));
}

TEST(MacConnectionsJsonTest, EncodesRecentThenSelectedId) {
    const MacConnections connections{{mac("Studio \u201cA\u201d", 0x11)}, mac("", 0x11).pairing.id};
    EXPECT_EQ(json::encode(connections),
              R"({"recent":[{"name":"Studio “A”","pairing":{"id":"11111111-1111-1111-1111-)"
              R"(111111111111","secret":"ERERERERERERERERERERERERERERERERERERERERERE="}}],)"
              R"("selectedID":"11111111-1111-1111-1111-111111111111"})");
    // An empty selection leaves out the selectedID key entirely instead of writing null.
    EXPECT_EQ(json::encode(MacConnections{}), R"({"recent":[]})");
}

TEST(MacConnectionsJsonTest, RoundTrips) {
    for (const MacConnections& connections :
         {MacConnections{}, MacConnections{{kStudio, kLaptop}, kLaptop.pairing.id},
          MacConnections{{kStudio}, std::nullopt}, MacConnections{{}, kAttic.pairing.id}}) {
        EXPECT_EQ(json::decodeMacConnections(json::encode(connections)), connections);
    }
}

TEST(MacConnectionsJsonTest, AcceptsAnyKeyOrderAndAMissingOrNullSelection) {
    const std::string entry =
        R"({"pairing":{"secret":"AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE=",)"
        R"("id":"01010101-0101-0101-0101-010101010101"},"name":"Studio"})";
    // selectedID comes before recent, and the pairing keys are reversed. The entry must decode to
    // kStudio's pairing for the comparison to hold.
    EXPECT_EQ(json::decodeMacConnections(R"({"selectedID":"01010101-0101-0101-0101-010101010101",)"
                                         R"("recent":[)" +
                                         entry + "]}"),
              (MacConnections{{kStudio}, kStudio.pairing.id}));
    EXPECT_EQ(json::decodeMacConnections(R"({"recent":[)" + entry + "]}"),
              (MacConnections{{kStudio}, std::nullopt}));
    // A null selectedID decodes the same as a missing one.
    EXPECT_EQ(json::decodeMacConnections(R"({"recent":[],"selectedID":null})"), MacConnections{});
}

class BadMacConnectionsJsonTest : public ::testing::TestWithParam<const char*> {};

TEST_P(BadMacConnectionsJsonTest, IsADecodeError) {
    EXPECT_THROW(json::decodeMacConnections(GetParam()), JsonDecodeError);
}

// Every string must throw JsonDecodeError: empty text, a non-object, a missing or non-array
// recent, incomplete entries, and a selectedID that is not UUID text or is a number.
INSTANTIATE_TEST_SUITE_P(
    Documents, BadMacConnectionsJsonTest,
    ::testing::Values("", "[]", "{}", R"({"selectedID":"01010101-0101-0101-0101-010101010101"})",
                      R"({"recent":null})", R"({"recent":{}})", R"({"recent":[{"name":"A"}]})",
                      R"({"recent":[{"pairing":{"id":"01010101-0101-0101-0101-010101010101",)"
                      R"("secret":""}}]})",
                      R"({"recent":[],"selectedID":"not-a-uuid"})",
                      R"({"recent":[],"selectedID":5})"));

// Members are initialised in declaration order. root_ reads folder_ and data_ reads root_, so
// these three lines must keep this order.
class MacConnectionsFileTest : public ::testing::Test {
protected:
    test_support::TempDir folder_{"zephlora-macs"};
    const fs::path& root_ = folder_.path();
    test_support::ScopedEnv data_{"XDG_DATA_HOME", root_.string()};
};

TEST_F(MacConnectionsFileTest, MissingFileGivesTheDefaults) {
    // A missing file is not an error: it reads as the empty defaults.
    EXPECT_EQ(readMacConnectionsFile(), MacConnections{});
}

TEST_F(MacConnectionsFileTest, WrittenConnectionsReadBack) {
    const MacConnections connections{{kStudio, kLaptop}, kLaptop.pairing.id};
    writeMacConnectionsFile(connections);
    EXPECT_EQ(readMacConnectionsFile(), connections);
}

TEST_F(MacConnectionsFileTest, UndecodableFileIsAnError) {
    fs::create_directories(root_ / "ZEPHLYN");
    // Writes straight to ZEPHLYN/mac-connections.json under XDG_DATA_HOME. Because recent is
    // missing, reading throws instead of falling back to defaults.
    std::ofstream(root_ / "ZEPHLYN" / "mac-connections.json") << R"({"selectedID":null})";
    EXPECT_THROW(readMacConnectionsFile(), JsonDecodeError);
}

}  // namespace
}  // namespace zephlora
