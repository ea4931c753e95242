/*
 * Tests how ShelfStorage keeps received items as UUID-named folders, each holding a receipt and a
 * payload, and how load, add, remove, trash, saveCopy, exportItem, copyOut and sweepLeftovers
 * behave, failures included. The ShelfTest fixture gives each test a fresh temporary folder with
 * the Shelf root at data/Shelf and receipts named receipt.json. Helpers either write item folders
 * directly, as another writer would leave them, or stage a file in the root and pass it through
 * add. No state is shared between tests. ShelfSaveTest runs each copy-out test twice, once on the
 * same file system and once on another, skipping the second where no separate tmpfs exists.
 */
#include "shelf/shelf_storage.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "platform/files.h"
#include "platform/staging_lock.h"
#include "protocol/messages.h"
#include "support/scratch.h"

namespace zephlora {
namespace {

using zephlora::test_support::OtherFileSystem;
using zephlora::test_support::ScopedEnv;
using zephlora::test_support::TempDir;

namespace fs = std::filesystem;

// When the items added in these tests arrive: a fixed instant, so a receipt's date is exact.
constexpr std::chrono::system_clock::time_point kArrival{std::chrono::seconds(1700000000)};

// Truncates and writes in text mode; if the open fails nothing is written, so the failure shows up
// in a later assertion rather than here.
void writeText(const fs::path& path, const std::string& text) {
    std::ofstream(path) << text;
}

// Returns the whole file as one string; an unreadable or missing file gives back no content, so a
// comparison with expected text fails.
std::string readText(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

// Uses lstat, so a symlink reports its own mode rather than its target's, and keeps only the
// permission, setuid, setgid and sticky bits so results compare directly with values like 0700.
unsigned modeOf(const fs::path& path) {
    struct stat st {};
    // On failure the function returns 0xFFFF, which is above the largest masked mode 07777
    // (0xFFF), so a missing path never matches any expected mode.
    if (::lstat(path.c_str(), &st) != 0)
        return 0xFFFF;
    return st.st_mode & 07777;
}

// Lists one level only, hidden entries included, so staged files, locks and pending folders are
// visible to the assertions.
std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    // Sorting makes comparisons independent of the order in which the directory returns its
    // entries.
    std::sort(names.begin(), names.end());
    return names;
}

// Fixed folder names in UUID form for items written directly; kId2 also names the bad or leftover
// entry in the skip and sweep tests.
constexpr const char* kId1 = "0B7E5C8A-1D2F-4E3A-9B8C-7D6E5F4A3B21";
constexpr const char* kId2 = "5F2C9D1E-3A4B-4C5D-8E6F-7A8B9C0D1E2F";
constexpr const char* kId3 = "9A8B7C6D-5E4F-4A3B-8C2D-1E0F9A8B7C6D";

// Members initialize in declaration order, so temp exists before storage builds its root from
// temp.path().
class ShelfTest : public testing::Test {
public:
    TempDir temp;
    // The root is not created here; load, addFile or the test itself creates it when needed.
    ShelfStorage storage{temp.path() / "data" / "Shelf", "receipt.json"};

    // An item folder as another writer would have left it: `receipt` written as given and,
    // when `content` is set, a payload file of that name.
    fs::path makeEntry(const std::string& folder, const std::string& receipt,
                       std::optional<std::string> content = std::nullopt) {
        // The folder name is used as given, so tests can place names that are not UUIDs, hidden,
        // or lower case.
        const fs::path directory = storage.root / folder;
        // The payload folder is created even without content, so the missing-content case has an
        // empty payload folder rather than none.
        fs::create_directories(directory / "payload");
        // The receipt text is written verbatim, which lets tests place malformed JSON that add
        // itself would never produce.
        writeText(directory / storage.receiptName, receipt);
        if (content)
            writeText(directory / "payload" / *content, "content");
        return directory;
    }

    // receivedAt is seconds since the reference date, given directly, so ordering tests can use
    // plain values like 100, 200 and 300; the payload file carries the item's name so the item
    // loads.
    fs::path makeItem(const std::string& folder, const std::string& name, double receivedAt) {
        ShelfItem::Receipt receipt{name, receivedAt, false, std::nullopt};
        return makeEntry(folder, receipt.encode(), name);
    }

    // Stages a file in the root as an incoming transfer does and adds it.
    fs::path addFile(const std::string& name, const std::string& content,
                     std::optional<PlaybackPosition> playback = std::nullopt) {
        // The staged file lives in the root, so the root must exist before it is written.
        fs::create_directories(storage.root);
        // This staged name is not a UUID, so load never lists it as an item.
        const fs::path staged = storage.root / ".zephlyn-staged.partial";
        writeText(staged, content);
        // The item's name comes from this path's file name, as the add test checks with Clip.mov.
        ReceivedFile file{storage.root / name, SendEdge::left, false, playback};
        // Each arrives a second after the one before, so that newest-first has one answer.
        lastArrival += std::chrono::seconds(1);
        // add moves the staged file into a new item and returns it; its payloadURL is where the
        // content now lives.
        return storage.add(staged, file, lastArrival).payloadURL();
    }

    // Starts at kArrival and is advanced before each add, so the first addFile arrives at kArrival
    // plus one second.
    std::chrono::system_clock::time_point lastArrival = kArrival;

    // Throws instead of asserting so it can be used inside expressions; googletest reports the
    // exception as a failure.
    ShelfItem onlyItem() {
        const auto items = storage.load();
        if (items.size() != 1)
            throw std::runtime_error("expected one item");
        return items.front();
    }
};

// --- receipt -------------------------------------------------------------------------------

TEST(ShelfReceipt, EncodesKeysInOrderAndLeavesOutAMissingPosition) {
    // Fields are name, receivedAt, isFolder and playback, and encode writes compact JSON in that
    // same order.
    ShelfItem::Receipt receipt{"Clip.mov", 756000000.5, false, PlaybackPosition{1200, 600, true}};
    EXPECT_EQ(receipt.encode(), R"({"name":"Clip.mov","receivedAt":756000000.5,"isFolder":false,)"
                                R"("playback":{"value":1200,"timescale":600,"wasPlaying":true}})");
    // With playback reset the key is left out entirely rather than written as null.
    receipt.playback.reset();
    receipt.isFolder = true;
    EXPECT_EQ(receipt.encode(), R"({"name":"Clip.mov","receivedAt":756000000.5,"isFolder":true})");
}

// Key order does not matter and an unknown key such as extra is ignored; an absent or null
// playback both decode to nullopt.
TEST(ShelfReceipt, DecodesAnyOrderAndMissingOrNullPosition) {
    const auto decoded = ShelfItem::Receipt::decode(
        R"({"playback":{"wasPlaying":false,"timescale":30,"value":90},"isFolder":false,)"
        R"("receivedAt":12.25,"name":"a.mp4","extra":1})");
    EXPECT_EQ(decoded,
              (ShelfItem::Receipt{"a.mp4", 12.25, false, PlaybackPosition{90, 30, false}}));
    EXPECT_FALSE(
        ShelfItem::Receipt::decode(R"({"name":"a","receivedAt":1,"isFolder":true})").playback);
    EXPECT_FALSE(
        ShelfItem::Receipt::decode(R"({"name":"a","receivedAt":1,"isFolder":true,"playback":null})")
            .playback);
    // Whole seconds written as an integer are a date too.
    EXPECT_EQ(
        ShelfItem::Receipt::decode(R"({"name":"a","receivedAt":7,"isFolder":true})").receivedAt,
        7.0);
}

TEST(ShelfReceipt, ReferenceDateIsTheStartOf2001) {
    using namespace std::chrono;
    // 978307200 Unix seconds maps to 0.0, and 978307201500 milliseconds, 1.5 s later, maps to 1.5,
    // so fractions of a second survive.
    EXPECT_EQ(secondsSinceReferenceDate(system_clock::time_point(seconds(978307200))), 0.0);
    EXPECT_EQ(secondsSinceReferenceDate(system_clock::time_point(milliseconds(978307201500))), 1.5);
    const double now = secondsSinceReferenceDate(system_clock::now());
    EXPECT_GT(now, 7.0e8);  // later than 2023
}

// --- load ----------------------------------------------------------------------------------

TEST_F(ShelfTest, LoadOfMissingRootCreatesItPrivateAndEmpty) {
    // The first load creates the missing root and reports no items.
    EXPECT_TRUE(storage.load().empty());
    EXPECT_TRUE(fs::is_directory(storage.root));
    // The root is created with owner-only permissions, 0700.
    EXPECT_EQ(modeOf(storage.root), 0700u);
    // A second load on the existing empty root also succeeds with no items.
    EXPECT_TRUE(storage.load().empty());
}

TEST_F(ShelfTest, LoadFailsWhenTheRootCannotBeCreated) {
    fs::create_directories(temp.path() / "data");
    // A regular file where the root should be makes creation fail, and load reports that by
    // throwing rather than returning an empty list.
    writeText(storage.root, "a file where the Shelf should be");
    EXPECT_THROW(storage.load(), std::system_error);
}

// what labels the case in test output; make builds the bad entry inside the running fixture.
struct BadEntry {
    const char* what;
    std::function<void(ShelfTest&)> make;
};

// googletest prints parameters through this overload, so a failing case shows its label rather
// than raw bytes.
void PrintTo(const BadEntry& entry, std::ostream* os) {
    *os << entry.what;
}

// A receipt that is valid on its own, used where something else about the entry is wrong, so the
// receipt is never the reason for the skip.
const std::string kGoodReceipt = R"({"name":"a.txt","receivedAt":10,"isFolder":false})";

std::string receiptNamed(const std::string& name) {
    return ShelfItem::Receipt{name, 10, false, std::nullopt}.encode();
}

class ShelfSkips : public ShelfTest, public testing::WithParamInterface<BadEntry> {};

TEST_P(ShelfSkips, EntryIsSkippedAndLeftOnDisk) {
    makeItem(kId1, "good.txt", 5);  // the one item that must still load
    GetParam().make(*this);
    // Taken after the bad entry exists, so the final comparison shows that load deleted, renamed
    // or created nothing in the root.
    const auto before = namesIn(storage.root);

    const auto items = storage.load();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].receipt.name, "good.txt");
    EXPECT_EQ(namesIn(storage.root), before);
}

INSTANTIATE_TEST_SUITE_P(
    Entries, ShelfSkips,
    testing::Values(
        BadEntry{"not a UUID", [](ShelfTest& t) { t.makeEntry("Photos", kGoodReceipt, "a.txt"); }},
        BadEntry{"UUID with a suffix",
                 [](ShelfTest& t) { t.makeEntry(std::string(kId2) + "x", kGoodReceipt, "a.txt"); }},
        BadEntry{"hidden UUID",
                 [](ShelfTest& t) { t.makeEntry(std::string(".") + kId2, kGoodReceipt, "a.txt"); }},
        BadEntry{"leftover pending",
                 [](ShelfTest& t) {
                     // A pending folder is never listed as an item; removing it is left to
                     // sweepLeftovers.
                     t.makeEntry(std::string(".pending-") + kId2, kGoodReceipt, "a.txt");
                 }},
        BadEntry{"a file named like an item",
                 [](ShelfTest& t) { writeText(t.storage.root / kId2, kGoodReceipt); }},
        BadEntry{"missing receipt",
                 [](ShelfTest& t) {
                     // The folder name and content are valid, but without a receipt the entry is
                     // skipped.
                     fs::create_directories(t.storage.root / kId2 / "payload");
                     writeText(t.storage.root / kId2 / "payload" / "a.txt", "x");
                 }},
        BadEntry{"malformed receipt",
                 [](ShelfTest& t) { t.makeEntry(kId2, R"({"name":"a.txt",)", "a.txt"); }},
        BadEntry{"receipt not an object",
                 [](ShelfTest& t) { t.makeEntry(kId2, R"(["a.txt"])", "a.txt"); }},
        BadEntry{"receipt without isFolder",
                 [](ShelfTest& t) {
                     // Every key except playback is required; a receipt lacking isFolder is
                     // skipped.
                     t.makeEntry(kId2, R"({"name":"a.txt","receivedAt":10})", "a.txt");
                 }},
        BadEntry{"receipt with a string date",
                 [](ShelfTest& t) {
                     // receivedAt must be a number; a string date makes the whole entry skip.
                     t.makeEntry(kId2, R"({"name":"a.txt","receivedAt":"today","isFolder":false})",
                                 "a.txt");
                 }},
        BadEntry{"receipt with a broken position",
                 [](ShelfTest& t) {
                     // A playback object lacking timescale and wasPlaying counts as broken, unlike
                     // an absent or null playback, which loads.
                     t.makeEntry(kId2,
                                 R"({"name":"a.txt","receivedAt":1,"isFolder":false,)"
                                 R"("playback":{"value":1}})",
                                 "a.txt");
                 }},
        BadEntry{"name ..",
                 [](ShelfTest& t) {
                     // payload/.. resolves to the item folder, which exists, so a content check
                     // alone would pass; the name itself must be refused.
                     t.makeEntry(kId2, receiptNamed(".."));
                     fs::create_directories(t.storage.root / kId2 / "payload" / "..");
                 }},
        BadEntry{"name with a slash",
                 [](ShelfTest& t) {
                     // Content does exist at payload/a/b, yet the entry is skipped, so a name must
                     // be a single path component.
                     t.makeEntry(kId2, receiptNamed("a/b"));
                     fs::create_directories(t.storage.root / kId2 / "payload" / "a");
                     writeText(t.storage.root / kId2 / "payload" / "a" / "b", "x");
                 }},
        BadEntry{"empty name", [](ShelfTest& t) { t.makeEntry(kId2, receiptNamed("")); }},
        // No file system holds such a name, so its content is missing as well.
        BadEntry{"name of 256 bytes",
                 [](ShelfTest& t) { t.makeEntry(kId2, receiptNamed(std::string(256, 'n'))); }},
        BadEntry{"missing content", [](ShelfTest& t) { t.makeEntry(kId2, kGoodReceipt); }}));

TEST_F(ShelfTest, LoadReadsEitherLetterCaseAndEveryField) {
    // A lower-case folder name loads; the id equals the parsed upper-case form while directory
    // keeps the name as it is on disk.
    const std::string lower = "5f2c9d1e-3a4b-4c5d-8e6f-7a8b9c0d1e2f";
    makeEntry(lower,
              R"({"isFolder":false,"name":"Clip.mov","receivedAt":100.5,)"
              R"("playback":{"value":1200,"timescale":600,"wasPlaying":true}})",
              "Clip.mov");
    const ShelfItem item = onlyItem();
    EXPECT_EQ(item.id, *Uuid::parse(kId2));
    EXPECT_EQ(item.directory, storage.root / lower);
    EXPECT_EQ(item.receipt,
              (ShelfItem::Receipt{"Clip.mov", 100.5, false, PlaybackPosition{1200, 600, true}}));
    // The payload path is the item directory, then payload, then the receipt's name.
    EXPECT_EQ(item.payloadURL(), storage.root / lower / "payload" / "Clip.mov");
}

// Items are ordered by receivedAt, largest first: 300, 200, 100.
TEST_F(ShelfTest, LoadListsNewestFirst) {
    makeItem(kId1, "old.txt", 100);
    makeItem(kId2, "newest.txt", 300);
    makeItem(kId3, "middle.txt", 200);
    std::vector<std::string> names;
    for (const auto& item : storage.load())
        names.push_back(item.receipt.name);
    EXPECT_EQ(names, (std::vector<std::string>{"newest.txt", "middle.txt", "old.txt"}));
}

// Equal times keep both items; their relative order is not checked.
TEST_F(ShelfTest, LoadListsItemsWithEqualTimes) {
    makeItem(kId1, "a.txt", 100);
    makeItem(kId2, "b.txt", 100);
    EXPECT_EQ(storage.load().size(), 2u);
}

// --- add -----------------------------------------------------------------------------------

TEST_F(ShelfTest, AddOfAFilePublishesACompletePrivateItem) {
    // The playback position given with the file is stored in the receipt.
    const fs::path url = addFile("Clip.mov", "movie", PlaybackPosition{1200, 600, true});

    const ShelfItem item = onlyItem();
    EXPECT_EQ(url, item.payloadURL());
    // The folder is named by the upper-case form of the id.
    EXPECT_EQ(item.directory.filename().string(), item.id.upper());
    EXPECT_EQ(readText(url), "movie");
    // The item folder is owner-only (0700) and its receipt owner read-write (0600).
    EXPECT_EQ(modeOf(item.directory), 0700u);
    EXPECT_EQ(modeOf(item.directory / "receipt.json"), 0600u);
    EXPECT_EQ(namesIn(item.directory), (std::vector<std::string>{"payload", "receipt.json"}));
    EXPECT_EQ(namesIn(item.directory / "payload"), std::vector<std::string>{"Clip.mov"});
    // Nothing but the item is left in the root: not the staged file, not a pending folder.
    EXPECT_EQ(namesIn(storage.root), std::vector<std::string>{item.id.upper()});

    EXPECT_EQ(item.receipt.name, "Clip.mov");
    EXPECT_FALSE(item.receipt.isFolder);
    EXPECT_EQ(item.receipt.playback, (PlaybackPosition{1200, 600, true}));
    // receivedAt is derived from the arrival passed to add, here kArrival plus one second.
    EXPECT_EQ(item.receipt.receivedAt, secondsSinceReferenceDate(lastArrival));

    // The file on disk is exactly the compact encoding, keys in writing order.
    const std::string text = readText(item.directory / "receipt.json");
    // ordered_json keeps the keys in the order they appear in the text, which is what this check
    // needs.
    const auto object = nlohmann::ordered_json::parse(text);
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "receivedAt", "isFolder", "playback"}));
    // The text on disk is byte for byte encode(), with no added whitespace.
    EXPECT_EQ(text, item.receipt.encode());
}

TEST_F(ShelfTest, AddOfAFolderMovesTheWholeTree) {
    fs::create_directories(storage.root);
    const fs::path staged = storage.root / ".zephlyn-staged.partial";
    // The staged folder holds an empty subfolder and a nested file, so the test shows both survive
    // the move.
    fs::create_directories(staged / "empty");
    fs::create_directories(staged / "sub");
    writeText(staged / "sub" / "b.txt", "bee");
    ReceivedFile file{storage.root / "Photos", SendEdge::top, true, std::nullopt};

    // The same staged path serves as a folder here; isFolder is taken from the ReceivedFile.
    const ShelfItem added = storage.add(staged, file, kArrival);

    // The item returned is the one the next load finds.
    const ShelfItem item = onlyItem();
    EXPECT_EQ(added.id, item.id);
    EXPECT_EQ(added.directory, item.directory);
    EXPECT_EQ(added.receipt, item.receipt);
    const fs::path url = item.payloadURL();
    EXPECT_TRUE(item.receipt.isFolder);
    EXPECT_FALSE(item.receipt.playback);
    EXPECT_TRUE(fs::is_directory(url / "empty"));
    EXPECT_EQ(readText(url / "sub" / "b.txt"), "bee");
    // The staged folder is gone, so add moved the tree rather than copying it.
    EXPECT_FALSE(fs::exists(staged));
    EXPECT_NE(readText(item.directory / "receipt.json").find(R"("isFolder":true)"),
              std::string::npos);
}

TEST_F(ShelfTest, AddFailureLeavesNoItemAndNoPendingFolder) {
    fs::create_directories(storage.root);
    // The staged item is missing: the move in fails after the pending folder was built.
    ReceivedFile file{storage.root / "a.txt", SendEdge::right, false, std::nullopt};
    // This staged path was never created, so moving it in fails.
    EXPECT_THROW(storage.add(storage.root / ".zephlyn-none.partial", file, kArrival),
                 std::system_error);
    // The pending folder add had built is removed again, leaving the root empty.
    EXPECT_TRUE(namesIn(storage.root).empty());
    EXPECT_TRUE(storage.load().empty());
}

TEST_F(ShelfTest, AddFailureWritingTheReceiptLeavesTheStagedItemForItsOwner) {
    // The receipt name points into a folder that does not exist, so writing the receipt fails.
    storage.receiptName = "no-such-folder/receipt.json";
    fs::create_directories(storage.root);
    const fs::path staged = storage.root / ".zephlyn-staged.partial";
    writeText(staged, "x");
    ReceivedFile file{storage.root / "a.txt", SendEdge::right, false, std::nullopt};
    EXPECT_THROW(storage.add(staged, file, kArrival), std::system_error);
    // The staged file is left in place and no pending folder remains, so cleaning up the staged
    // file stays with whoever staged it.
    EXPECT_EQ(namesIn(storage.root), std::vector<std::string>{".zephlyn-staged.partial"});
}

TEST_F(ShelfTest, AddRefusesANameThatCouldNeverLoad) {
    fs::create_directories(storage.root);
    const fs::path staged = storage.root / ".zephlyn-staged.partial";
    writeText(staged, "x");
    // A name of .. is refused before anything moves, since load would skip such an item.
    ReceivedFile file{storage.root / "..", SendEdge::right, false, std::nullopt};
    EXPECT_THROW(storage.add(staged, file, kArrival), std::system_error);
    EXPECT_EQ(namesIn(storage.root), std::vector<std::string>{".zephlyn-staged.partial"});
}

TEST_F(ShelfTest, TwoAddsOfTheSameNameAreTwoItems) {
    // A second apart: items of equal arrival times may list in either order.
    for (const auto& [content, arrival] :
         {std::pair{"one", kArrival}, std::pair{"two", kArrival + std::chrono::seconds(1)}}) {
        const fs::path staged = storage.root / ".zephlyn-staged.partial";
        fs::create_directories(storage.root);
        writeText(staged, content);
        storage.add(staged, ReceivedFile{storage.root / "a.txt", SendEdge::left, false, {}},
                    arrival);
    }
    const auto items = storage.load();
    ASSERT_EQ(items.size(), 2u);
    // Two adds under one name get distinct ids and folders; neither replaces the other.
    EXPECT_NE(items[0].id, items[1].id);
    EXPECT_EQ(readText(items[0].payloadURL()), "two");  // newest first
    EXPECT_EQ(readText(items[1].payloadURL()), "one");
}

// --- remove, trash -------------------------------------------------------------------------

TEST_F(ShelfTest, RemoveDeletesTheItemDirectory) {
    addFile("a.txt", "x");
    // remove deletes the whole item folder, leaving the root empty.
    storage.remove(onlyItem());
    EXPECT_TRUE(namesIn(storage.root).empty());
}

TEST_F(ShelfTest, TrashMovesTheContentToTheTrashAndDeletesTheItem) {
    // Both variables point into the temporary folder, so the trash lands in temp/data/Trash for
    // the life of these scoped settings.
    ScopedEnv home("HOME", temp.path().string());
    ScopedEnv data("XDG_DATA_HOME", (temp.path() / "data").string());
    addFile("Report.pdf", "%PDF");
    storage.trash(onlyItem());
    const fs::path trash = temp.path() / "data" / "Trash";
    // The trash follows the freedesktop layout: content in files, and a .trashinfo record in info.
    EXPECT_EQ(readText(trash / "files" / "Report.pdf"), "%PDF");
    EXPECT_TRUE(fs::exists(trash / "info" / "Report.pdf.trashinfo"));
    EXPECT_TRUE(namesIn(storage.root).empty());
}

TEST_F(ShelfTest, TrashFailureLeavesTheItemUntouched) {
    makeItem(kId1, "a.txt", 1);
    ShelfItem item = onlyItem();
    // The changed name points at a payload that does not exist, so trash throws; reloading shows
    // the item on disk is untouched.
    item.receipt.name = "not-there.txt";
    EXPECT_THROW(storage.trash(item), std::system_error);
    EXPECT_EQ(onlyItem().receipt.name, "a.txt");
}

// --- copying out ---------------------------------------------------------------------------

enum class SaveFolder { sameFileSystem, otherFileSystem };

// Parameterized so every copy-out test runs both where a rename can move the content and where it
// must be copied.
class ShelfSaveTest : public ShelfTest, public testing::WithParamInterface<SaveFolder> {
public:
    void SetUp() override {
        fs::create_directories(storage.root);
        if (GetParam() == SaveFolder::sameFileSystem) {
            // Under the temporary folder, hence on the same file system as the Shelf; the folder
            // is not created here.
            base = temp.path() / "Downloads";
        } else {
            // An empty path from OtherFileSystem means no separate file system was found.
            other.emplace(temp.path());
            if (other->path().empty())
                GTEST_SKIP() << "needs a tmpfs at /dev/shm apart from the temporary folder";
            base = other->path();
        }
    }
    std::optional<OtherFileSystem> other;
    fs::path base;
};

TEST_P(ShelfSaveTest, SaveNumbersTheNameAndLeavesTakenFilesAlone) {
    addFile("Report.pdf", "new report");
    const fs::path folder = base / "zephlora";
    fs::create_directories(folder);
    writeText(folder / "Report.pdf", "first");
    writeText(folder / "Report (2).pdf", "second");
    const ShelfItem item = onlyItem();

    // Report.pdf and Report (2).pdf are taken, so the first free name is Report (3).pdf, the
    // number going before the extension.
    const fs::path saved = storage.saveCopy(item, folder);

    EXPECT_EQ(saved, folder / "Report (3).pdf");
    EXPECT_EQ(readText(saved), "new report");
    EXPECT_EQ(readText(folder / "Report.pdf"), "first");
    EXPECT_EQ(readText(folder / "Report (2).pdf"), "second");
    EXPECT_EQ(namesIn(folder).size(), 3u);  // no temporary copy or lock left
    // On one file system the content moved; across two it was copied. Either way the item's
    // directory is what the caller removes next.
    EXPECT_EQ(fs::exists(item.payloadURL()), GetParam() == SaveFolder::otherFileSystem);
}

TEST_P(ShelfSaveTest, SaveOfAFolderBesideOneOfItsNameMakesPhotos2) {
    const fs::path staged = storage.root / ".zephlyn-staged.partial";
    fs::create_directories(staged / "empty");
    writeText(staged / "a.jpg", "jpg");
    // The empty subfolder is made read and search only, so the test shows modes inside a saved
    // tree are kept.
    fs::permissions(staged / "empty", fs::perms(0500));
    storage.add(staged, ReceivedFile{storage.root / "Photos", SendEdge::top, true, std::nullopt},
                kArrival);
    const fs::path folder = base / "not yet there";
    // This also creates the destination folder, and Photos there is taken, so the save picks
    // Photos (2).
    fs::create_directories(folder / "Photos");

    EXPECT_EQ(storage.saveCopy(onlyItem(), folder), folder / "Photos (2)");
    EXPECT_EQ(readText(folder / "Photos (2)" / "a.jpg"), "jpg");
    EXPECT_TRUE(fs::is_directory(folder / "Photos (2)" / "empty"));
    // The subfolder keeps the 0500 it had on the Shelf.
    EXPECT_EQ(modeOf(folder / "Photos (2)" / "empty"), 0500u);
    EXPECT_EQ(namesIn(folder), (std::vector<std::string>{"Photos", "Photos (2)"}));
    // Write permission is restored so the temporary folder can be deleted afterwards.
    fs::permissions(folder / "Photos (2)" / "empty", fs::perms(0700));
}

TEST_F(ShelfTest, SavedFolderGetsTheUmaskModeAtEveryLevelWhileTheShelfStaysPrivate) {
    // The incoming transfer stages a folder item's top 0700 and its subfolders by the umask.
    fs::create_directories(storage.root);
    const fs::path folder = temp.path() / "out";
    fs::create_directories(folder);
    // Each umask runs a full add, export, save and remove cycle on one item.
    for (const unsigned mask : {022u, 027u, 077u}) {
        SCOPED_TRACE(mask);
        const fs::path staged = storage.root / ".zephlyn-staged.partial";
        // mkdir with explicit modes: the top is 0700, while sub gets 0777 less the umask in force
        // at this point.
        ASSERT_EQ(::mkdir(staged.c_str(), 0700), 0);
        ASSERT_EQ(::mkdir((staged / "sub").c_str(), 0777), 0);
        writeText(staged / "sub" / "a.txt", "a");
        storage.add(staged, ReceivedFile{storage.root / "Tree", SendEdge::top, true, std::nullopt},
                    kArrival);
        const ShelfItem item = onlyItem();
        EXPECT_EQ(modeOf(item.payloadURL()), 0700u);
        // The subfolder mode as stored on the Shelf, which every copy must keep.
        const unsigned subMode = modeOf(item.payloadURL() / "sub");

        // The new umask holds only around the export and save; the previous mask is restored right
        // after.
        const mode_t previous = ::umask(mask);
        const fs::path exported = folder / ("exported " + std::to_string(mask));
        storage.exportItem(item, exported);                     // a copy
        const fs::path saved = storage.saveCopy(item, folder);  // moved: one file system
        // ordinaryMode(false) follows the umask: with 027 it is 0640.
        EXPECT_EQ(files::ordinaryMode(false), 0666u & ~mask);
        ::umask(previous);
        for (const fs::path& copy : {saved, exported}) {
            SCOPED_TRACE(copy.string());
            // The top of each copy gets 0777 less the mask, 0755 for 022, rather than the 0700 it
            // had on the Shelf.
            EXPECT_EQ(modeOf(copy), 0777u & ~mask);
            EXPECT_EQ(modeOf(copy / "sub"), subMode);
        }
        // Removing the item lets onlyItem find exactly one item in the next round.
        storage.remove(item);
    }
}

TEST_P(ShelfSaveTest, SaveRemovesCopiesThatAKilledSaveLeftInTheFolder) {
    addFile("a.txt", "x");
    const fs::path folder = base / "out";
    // A partial folder for kId1 and a partial file for kId2 with a lock file that no process
    // holds: all three go.
    fs::create_directories(folder / (".zephlyn-" + std::string(kId1) + ".partial"));
    writeText(folder / (".zephlyn-" + std::string(kId1) + ".partial") / "big", "partial");
    writeText(folder / (".zephlyn-" + std::string(kId2) + ".partial"), "partial");
    writeText(folder / (".zephlyn-" + std::string(kId2) + ".partial.lock"), "");
    // The name is not a UUID, so the save leaves it alone.
    writeText(folder / ".zephlyn-notes.partial", "not ours");

    storage.saveCopy(onlyItem(), folder);
    EXPECT_EQ(namesIn(folder), (std::vector<std::string>{".zephlyn-notes.partial", "a.txt"}));
}

INSTANTIATE_TEST_SUITE_P(Folders, ShelfSaveTest,
                         testing::Values(SaveFolder::sameFileSystem, SaveFolder::otherFileSystem),
                         [](const auto& info) {
                             // Names the two instantiations in test output instead of by index.
                             return info.param == SaveFolder::sameFileSystem ? "SameFileSystem"
                                                                             : "OtherFileSystem";
                         });

TEST_F(ShelfTest, FailedCopyLeavesNoPartialEntry) {
    OtherFileSystem other(temp.path());
    if (other.path().empty())
        GTEST_SKIP() << "needs a tmpfs at /dev/shm apart from the temporary folder";
    // A folder item with a FIFO inside cannot be copied: the copy starts, then fails.
    fs::create_directories(storage.root);
    const fs::path staged = storage.root / ".zephlyn-staged.partial";
    fs::create_directories(staged);
    writeText(staged / "a.txt", "a");
    // A FIFO in the tree makes a cross-file-system copy fail partway through.
    ASSERT_EQ(::mkfifo((staged / "pipe").c_str(), 0600), 0);
    storage.add(staged, ReceivedFile{storage.root / "Tree", SendEdge::top, true, std::nullopt},
                kArrival);
    const fs::path folder = other.path() / "out";

    EXPECT_THROW(storage.saveCopy(onlyItem(), folder), std::system_error);
    // The save created the destination folder and then left nothing in it, not even a partial
    // copy.
    EXPECT_TRUE(namesIn(folder).empty());
    EXPECT_TRUE(fs::exists(onlyItem().payloadURL() / "a.txt")) << "the item stays whole";
}

TEST_F(ShelfTest, SweepRemovesWhatKilledTransfersLeftAndNothingElse) {
    fs::create_directories(storage.root);
    const fs::path item = makeItem(kId3, "kept.txt", 1);
    const std::string partial = ".zephlyn-" + std::string(kId1) + ".partial";
    const std::string pending = ".pending-" + std::string(kId2);
    writeText(storage.root / partial, "half a file");
    fs::create_directories(storage.root / pending / "payload");
    writeText(storage.root / pending / "payload" / "x", "whole but unpublished");
    writeText(storage.root / ".DS_Store", "not ours");
    // A transfer of this process, still running.
    const std::string live = ".zephlyn-" + Uuid::random().upper() + ".partial";
    {
        // Holding the lock marks this staged file as belonging to a live transfer, so the sweep
        // must not touch it or its lock file.
        const files::StagingLock lock(storage.root / live);
        writeText(storage.root / live, "busy");
        // Only the stale partial file and the pending folder are removed, hence the count of 2.
        EXPECT_EQ(storage.sweepLeftovers(), 2);
        EXPECT_EQ(namesIn(storage.root),
                  (std::vector<std::string>{".DS_Store", live, live + ".lock", kId3}));
        fs::remove(storage.root / live);
    }
    EXPECT_EQ(onlyItem().directory, item);
}

TEST_F(ShelfTest, CopyOutRemovesTheTemporaryCopyWhenPlacementFails) {
    addFile("a.txt", "x");
    const fs::path folder = temp.path() / "out";
    fs::create_directories(folder);
    fs::path seen;
    // copyOut makes a temporary copy in the folder and hands its path to the placement callback,
    // which decides the final name.
    EXPECT_THROW(storage.copyOut(onlyItem(), folder,
                                 [&](const fs::path& temp) -> fs::path {
                                     seen = temp;
                                     throw std::runtime_error("placement refused");
                                 }),
                 std::runtime_error);
    // The temporary copy uses the .zephlyn-...partial form that a later save sweeps away if a
    // process is killed.
    EXPECT_TRUE(seen.filename().string().starts_with(".zephlyn-"));
    EXPECT_TRUE(seen.filename().string().ends_with(".partial"));
    EXPECT_EQ(seen.parent_path(), folder);
    // When placement throws, the temporary copy is removed and the exception reaches the caller
    // unchanged.
    EXPECT_TRUE(namesIn(folder).empty());
}

TEST_F(ShelfTest, ExportWritesExactlyTheGivenPath) {
    addFile("Report.pdf", "%PDF");
    const fs::path folder = temp.path() / "drop";
    fs::create_directories(folder);
    // exportItem writes to exactly the given path, with no numbering and no extra entries.
    storage.exportItem(onlyItem(), folder / "Report.pdf");
    EXPECT_EQ(readText(folder / "Report.pdf"), "%PDF");
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{"Report.pdf"});
}

TEST_F(ShelfTest, ExportRefusesAnExistingTargetAndLeavesItUnchanged) {
    addFile("Report.pdf", "%PDF");
    const fs::path folder = temp.path() / "drop";
    fs::create_directories(folder);
    writeText(folder / "Report.pdf", "theirs");
    try {
        // An existing target is refused with file_exists instead of being replaced.
        storage.exportItem(onlyItem(), folder / "Report.pdf");
        // Reaching this line means no error was thrown, which fails the test.
        FAIL() << "no error";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), std::errc::file_exists);
    }
    EXPECT_EQ(readText(folder / "Report.pdf"), "theirs");
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{"Report.pdf"});
}

}  // namespace
}  // namespace zephlora
