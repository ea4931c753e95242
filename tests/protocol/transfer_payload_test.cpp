/*
 * Tests the payload functions: buildPayload describes an item where it lies, stageItem copies it
 * into a private staging folder, discard removes that folder again, and sweepStagingFolders clears
 * snapshots whose lock nobody holds. Each test runs in its own mkdtemp folder, with TMPDIR and
 * XDG_CACHE_HOME pointed inside it so that any staging folder or lock left behind shows up in
 * tmpContents. Parameterized suites cover layouts, refusals, names and discard cases, and each
 * payload that a test stages is passed to discard before the test ends. Tests that need an
 * unprivileged user, root, or a second file system skip themselves when that is not available.
 */
#include "protocol/transfer_payload.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/transfer_error.h"
#include "protocol/uuid.h"
#include "support/scratch.h"

namespace zephlora {
namespace {

namespace fs = std::filesystem;
using Entry = TransferPayload::Entry;
using Kind = TransferError::Kind;

// Decimal gigabytes, not 2^30; the folder cases add six and four of them and expect the sum to
// equal kMaxItemBytes exactly.
constexpr std::int64_t kGigabyte = 1'000'000'000;

void check(bool ok, const fs::path& path) {
    // errno must still hold the failing call's error here, so callers check straight after the
    // call that set it.
    if (!ok)
        throw std::system_error(errno, std::generic_category(), path.string());
}

// A file of `size` zero bytes; sparse, so that sizes of many gigabytes take no disk space.
void makeFile(const fs::path& path, std::int64_t size = 0) {
    // Parents are created so that callers can name deep paths such as "item/a/b/file" in one step.
    fs::create_directories(path.parent_path());
    // O_TRUNC already leaves the file empty, so a size of zero needs no further call.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    check(fd >= 0, path);
    // ftruncate only extends the file with holes, which is why a 10 GB item costs no disk blocks.
    const bool sized = size == 0 || ::ftruncate(fd, size) == 0;
    ::close(fd);
    // The check comes after close so that the descriptor is released even when ftruncate failed.
    check(sized, path);
}

void writeText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    // The temporary stream is flushed and closed at the end of the statement; binary mode keeps
    // the bytes as given.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // Reads the whole file byte for byte; if the file cannot be opened, the filebuf yields end of
    // file at once and the result is empty.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void makeLink(const fs::path& path, const fs::path& target) {
    fs::create_directories(path.parent_path());
    // create_symlink does not require the target to exist, which lets the refusal cases make
    // dangling links.
    fs::create_symlink(target, path);
}

void makeFifo(const fs::path& path) {
    fs::create_directories(path.parent_path());
    // mkfifo only creates the node and never opens it, so making a pipe does not block.
    check(::mkfifo(path.c_str(), 0600) == 0, path);
}

void makeSocket(const fs::path& path) {
    fs::create_directories(path.parent_path());
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path has a fixed size and strcpy also writes the terminating NUL, hence the strict
    // less-than; on failure the ASSERT returns from this void helper.
    ASSERT_LT(path.native().size(), sizeof(address.sun_path));
    std::strcpy(address.sun_path, path.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    check(fd >= 0, path);
    // A successful bind creates the socket entry on disk at sun_path.
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);  // the socket file stays
    // Closing the descriptor does not unlink the entry, so the item keeps a socket-type file
    // inside it.
    check(bound, path);
}

// The kind of TransferError `action` throws; nullopt when it succeeds. Other errors pass through.
template <typename Action>
std::optional<Kind> refusalOf(Action&& action) {
    // Only TransferError is caught, so a system_error reaches gtest as an unexpected exception
    // instead of reading as a refusal.
    try {
        action();
    } catch (const TransferError& error) {
        return error.kind();
    }
    // Comparing this nullopt with an expected Kind makes EXPECT_EQ fail when the action succeeded.
    return std::nullopt;
}

// An entry with no size marks a folder; the path is a list of name components relative to the
// item.
Entry folderEntry(std::vector<std::string> path) {
    return {std::move(path), std::nullopt};
}
// A file entry carries its byte size; the path components are relative to the item, as for
// folders.
Entry fileEntry(std::vector<std::string> path, std::int64_t size) {
    return {std::move(path), size};
}

// Every test gets its own folder: `work` holds the items, `tmp` is TMPDIR and `cache` is
// XDG_CACHE_HOME, so that every staging folder made during the test shows up in one of them.
class TransferPayloadTest : public ::testing::Test {
protected:
    // The previous values are saved before anything changes so that TearDown can restore or unset
    // them.
    void SetUp() override {
        if (const char* previous = std::getenv("TMPDIR"))
            savedTmpdir_ = previous;
        if (const char* previous = std::getenv("XDG_CACHE_HOME"))
            savedCache_ = previous;
        // The root is made under the old temporary folder, because temp_directory_path reads
        // TMPDIR and setenv below changes it; mkdtemp fills in the XXXXXX in place.
        std::string pattern = (fs::temp_directory_path() / "zephlora-payload-XXXXXX").string();
        // If this fails, SetUp stops with root_ still empty, which TearDown takes as the sign to
        // change nothing.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr) << std::strerror(errno);
        root_ = pattern;
        work_ = root_ / "work";
        tmp_ = root_ / "tmp";
        fs::create_directory(work_);
        fs::create_directory(tmp_);
        ::setenv("TMPDIR", tmp_.c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (root_ / "cache").c_str(), 1);
        // The cache folder itself is not created; tmpContents skips the snapshots folder while it
        // does not exist.
        snapshots_ = root_ / "cache/zephlora/Snapshots";
    }

    // The environment is restored before the folder goes, so later tests never see paths inside a
    // deleted root.
    void TearDown() override {
        if (root_.empty())
            return;  // skipped or failed before TMPDIR was changed
        if (savedTmpdir_) {
            ::setenv("TMPDIR", savedTmpdir_->c_str(), 1);
        } else {
            ::unsetenv("TMPDIR");
        }
        if (savedCache_) {
            ::setenv("XDG_CACHE_HOME", savedCache_->c_str(), 1);
        } else {
            ::unsetenv("XDG_CACHE_HOME");
        }
        // Tests set modes such as none or 0555, under which remove_all could neither list nor
        // delete entries, so write and search access is given back first.
        makeRemovable(root_);
        fs::remove_all(root_);
    }

    // What is in TMPDIR and the snapshots folder: staging folders (or their locks) that were
    // left behind.
    std::vector<fs::path> tmpContents() const {
        std::vector<fs::path> found;
        // Both places are listed because a snapshot may sit in TMPDIR or in the cache, and lock
        // files in the snapshots folder count as leftovers too.
        for (const fs::path& folder : {tmp_, snapshots_}) {
            if (!fs::exists(folder))
                continue;
            for (const auto& entry : fs::directory_iterator(folder))
                found.push_back(entry.path());
        }
        return found;
    }

    // root_ is the mkdtemp folder; work_ and tmp_ are created below it, and snapshots_ is only a
    // path until something creates it.
    fs::path root_, work_, tmp_, snapshots_;

private:
    // Tests that run unprivileged take permissions away; give them back so the folder can go.
    static void makeRemovable(const fs::path& path) {
        std::error_code ignored;
        // symlink_status does not follow links, so a link inside the tree never leads the walk to
        // change modes outside root_.
        if (!fs::is_directory(fs::symlink_status(path)))
            return;
        // Access is added before listing, since reading a folder with mode none needs read and
        // search permission; errors are ignored so that the cleanup goes as far as it can.
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ignored);
        // With an error code, a folder that still cannot be opened gives an empty range instead of
        // throwing.
        for (const auto& entry : fs::directory_iterator(path, ignored)) {
            makeRemovable(entry.path());
        }
    }

    // nullopt means the variable was unset before the test, and TearDown then unsets it instead of
    // setting it to an empty value.
    std::optional<std::string> savedTmpdir_;
    std::optional<std::string> savedCache_;
};

// --- buildPayload: what it describes ---------------------------------------------------------

struct Node {
    std::string path;                  // relative to the work folder
    std::optional<std::int64_t> size;  // absent: a folder
};

struct DescribeCase {
    std::string name;
    // Nodes are made in order, and makeFile and create_directories add any missing parents, so
    // "top/a/c/d" works without listing "top/a" first.
    std::vector<Node> layout;  // the first node is the item
    // The expected total of all file sizes below the item, or the file's own size.
    std::int64_t byteCount;
    // nullopt when the item is a file; otherwise the expected pre-order list of everything below
    // the folder.
    std::optional<std::vector<Entry>> entries;
};

class PayloadDescribeTest : public TransferPayloadTest,
                            public ::testing::WithParamInterface<DescribeCase> {};

TEST_P(PayloadDescribeTest, DescribesTheItemInPlace) {
    const auto& param = GetParam();
    for (const auto& node : param.layout) {
        if (node.size) {
            makeFile(work_ / node.path, *node.size);
        } else {
            fs::create_directories(work_ / node.path);
        }
    }
    // The first node's path names the item that buildPayload is given.
    const fs::path item = work_ / param.layout.front().path;

    const TransferPayload payload = buildPayload(item);

    EXPECT_EQ(payload.url, item);
    EXPECT_EQ(payload.byteCount, param.byteCount);
    // isFolder is expected to hold exactly when the payload has an entry list, even an empty one.
    EXPECT_EQ(payload.isFolder(), param.entries.has_value());
    EXPECT_EQ(payload.entries, param.entries);
    // buildPayload describes without copying, so TMPDIR and the snapshots folder must stay empty.
    EXPECT_TRUE(tmpContents().empty()) << "buildPayload copies nothing";
}

// NestedTree adds up as 3 + 5 + 0 + 7 + 1 = 16, and the folders add nothing; the two ten-gigabyte
// cases, 10e9 as one file and 6e9 + 4e9 as a folder, show that reaching kMaxItemBytes exactly is
// still accepted.
INSTANTIATE_TEST_SUITE_P(
    Items, PayloadDescribeTest,
    ::testing::Values(
        DescribeCase{"File", {{"notes.txt", 1534}}, 1534, std::nullopt},
        DescribeCase{"EmptyFile", {{"empty", 0}}, 0, std::nullopt},
        DescribeCase{
            "FileOfExactlyTenGigabytes", {{"big.bin", kMaxItemBytes}}, kMaxItemBytes, std::nullopt},
        DescribeCase{"EmptyFolder", {{"folder", {}}}, 0, std::vector<Entry>{}},
        DescribeCase{"FolderWithOneEmptySubfolder",
                     {{"folder", {}}, {"folder/sub", {}}},
                     0,
                     std::vector<Entry>{folderEntry({"sub"})}},
        // Pre-order, names sorted bytewise: ".hidden" < "B" < "a" < "b.txt".
        DescribeCase{
            "NestedTree",
            {{"top", {}},
             {"top/b.txt", 3},
             {"top/a/z.bin", 5},
             {"top/a/c/d", 0},
             {"top/B", 7},
             {"top/.hidden", 1}},
            16,
            std::vector<Entry>{fileEntry({".hidden"}, 1), fileEntry({"B"}, 7), folderEntry({"a"}),
                               folderEntry({"a", "c"}), fileEntry({"a", "c", "d"}, 0),
                               fileEntry({"a", "z.bin"}, 5), fileEntry({"b.txt"}, 3)}},
        DescribeCase{"FolderOfExactlyTenGigabytes",
                     {{"videos", {}}, {"videos/one", 6 * kGigabyte}, {"videos/two", 4 * kGigabyte}},
                     kMaxItemBytes,
                     std::vector<Entry>{fileEntry({"one"}, 6 * kGigabyte),
                                        fileEntry({"two"}, 4 * kGigabyte)}}),
    [](const auto& info) { return info.param.name; });

// Redundant trailing slashes must not leave an empty last name, so the url and its filename still
// name the folder.
TEST_F(TransferPayloadTest, TrailingSlashNamesTheFolderItself) {
    makeFile(work_ / "folder/file", 2);
    // The path is built as a string because fs::path operator/ would not keep the doubled trailing
    // slash.
    const TransferPayload payload = buildPayload(work_.native() + "/folder//");
    EXPECT_EQ(payload.url, work_ / "folder");
    EXPECT_EQ(payload.url.filename(), "folder");
    EXPECT_EQ(payload.entries, std::vector<Entry>{fileEntry({"file"}, 2)});
}

// --- buildPayload and stageItem: what they refuse -------------------------------------------

struct RefusalCase {
    std::string name;
    // Builds the item below the given work folder and returns the path that both functions are
    // handed.
    std::function<fs::path(const fs::path& work)> make;  // makes the item, returns its path
    Kind kind;
};

class PayloadRefusalTest : public TransferPayloadTest,
                           public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(PayloadRefusalTest, RefusesTheItemAndLeavesNoStagingFolder) {
    // Each case makes its own item below the fixture's work folder.
    const fs::path item = GetParam().make(work_);

    EXPECT_EQ(refusalOf([&] { buildPayload(item); }), GetParam().kind);
    // stageItem must refuse with the same kind as buildPayload, and before it creates a staging
    // folder, which the check below confirms.
    EXPECT_EQ(refusalOf([&] { stageItem(item); }), GetParam().kind);
    EXPECT_TRUE(tmpContents().empty());
}

// Links, pipes, sockets and devices anywhere in the item are expected as unsupportedItem, while
// sizes of even one byte over kMaxItemBytes are expected as tooLarge.
INSTANTIATE_TEST_SUITE_P(
    Items, PayloadRefusalTest,
    ::testing::Values(RefusalCase{"SymlinkAtTop",
                                  [](const fs::path& work) {
                                      makeFile(work / "target", 10);
                                      makeLink(work / "link", work / "target");
                                      return work / "link";
                                  },
                                  Kind::unsupportedItem},
                      RefusalCase{"SymlinkToFolderGivenWithTrailingSlash",
                                  [](const fs::path& work) {
                                      makeFile(work / "target/file", 10);
                                      makeLink(work / "link", work / "target");
                                      // With the trailing slash, path lookup would follow the link
                                      // into the target folder, and the item must still be
                                      // refused.
                                      return fs::path(work.native() + "/link/");
                                  },
                                  Kind::unsupportedItem},
                      RefusalCase{"SymlinkDeepInside",
                                  [](const fs::path& work) {
                                      makeFile(work / "item/a/b/file", 1);
                                      makeFile(work / "outside", 1);
                                      makeLink(work / "item/a/b/link", work / "outside");
                                      return work / "item";
                                  },
                                  Kind::unsupportedItem},
                      RefusalCase{"DanglingSymlinkInside",
                                  [](const fs::path& work) {
                                      // The link's target does not exist, so only the link itself
                                      // can be examined.
                                      makeLink(work / "item/zz", "/nonexistent/zephlora");
                                      return work / "item";
                                  },
                                  Kind::unsupportedItem},
                      RefusalCase{"SymlinkToFolderInside",
                                  [](const fs::path& work) {
                                      makeFile(work / "elsewhere/secret", 1);
                                      makeLink(work / "item/sub", work / "elsewhere");
                                      return work / "item";
                                  },
                                  Kind::unsupportedItem},
                      RefusalCase{"FifoAtTop",
                                  [](const fs::path& work) {
                                      makeFifo(work / "pipe");
                                      return work / "pipe";
                                  },
                                  Kind::unsupportedItem},
                      RefusalCase{"FifoInside",
                                  [](const fs::path& work) {
                                      makeFile(work / "item/a", 1);
                                      makeFifo(work / "item/sub/pipe");
                                      return work / "item";
                                  },
                                  Kind::unsupportedItem},
                      RefusalCase{"SocketInside",
                                  [](const fs::path& work) {
                                      makeSocket(work / "item/sock");
                                      return work / "item";
                                  },
                                  Kind::unsupportedItem},
                      RefusalCase{"CharacterDevice",
                                  [](const fs::path&) { return fs::path("/dev/null"); },
                                  Kind::unsupportedItem},
                      RefusalCase{"FileOverTenGigabytes",
                                  [](const fs::path& work) {
                                      // kMaxItemBytes + 1 is the smallest size over the limit; the
                                      // file is sparse, so it takes no space.
                                      makeFile(work / "huge.bin", kMaxItemBytes + 1);
                                      return work / "huge.bin";
                                  },
                                  Kind::tooLarge},
                      RefusalCase{"FolderOverTenGigabytes",
                                  [](const fs::path& work) {
                                      makeFile(work / "item/one", 6 * kGigabyte);
                                      // 6e9 + (4e9 + 1) is one byte over the limit, counted across
                                      // a subfolder.
                                      makeFile(work / "item/sub/two", 4 * kGigabyte + 1);
                                      return work / "item";
                                  },
                                  Kind::tooLarge},
                      // The walk ends where the limit is passed; "b" after it is never looked at.
                      RefusalCase{"SizeLimitPassedBeforeALaterLink",
                                  [](const fs::path& work) {
                                      makeFile(work / "item/a", kMaxItemBytes + 1);
                                      // In bytewise order "a" comes before "b", so the oversized
                                      // file is met first and the kind is tooLarge rather than
                                      // unsupportedItem.
                                      makeLink(work / "item/b", "/nonexistent/zephlora");
                                      return work / "item";
                                  },
                                  Kind::tooLarge}),
    [](const auto& info) { return info.param.name; });

class PayloadDepthTest : public TransferPayloadTest, public ::testing::WithParamInterface<int> {};

TEST_P(PayloadDepthTest, FoldersNestUpTo128Levels) {
    const int depth = GetParam();
    fs::path deepest = work_ / "item";
    // Each level adds one folder named "d", so depth 128 gives item/d/.../d with 128 of them below
    // the item.
    for (int level = 0; level < depth; ++level)
        deepest /= "d";
    fs::create_directories(deepest);

    // 128 levels are accepted and 129 are refused as unsupportedItem, not tooLarge.
    if (depth <= 128) {
        const TransferPayload payload = buildPayload(work_ / "item");
        ASSERT_TRUE(payload.entries);
        // The item itself is not an entry, so the count equals the number of nested folders.
        ASSERT_EQ(payload.entries->size(), static_cast<std::size_t>(depth));
        // In pre-order the deepest folder comes last, and its path repeats "d" depth times.
        EXPECT_EQ(payload.entries->back(),
                  folderEntry(std::vector<std::string>(static_cast<std::size_t>(depth), "d")));
    } else {
        EXPECT_EQ(refusalOf([&] { buildPayload(work_ / "item"); }), Kind::unsupportedItem);
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, PayloadDepthTest, ::testing::Values(128, 129),
                         [](const auto& info) { return "Depth" + std::to_string(info.param); });

TEST_F(TransferPayloadTest, AtMost50000FilesAndSubfolders) {
    const fs::path item = work_ / "many";
    fs::create_directories(item / "sub");
    // The subfolder plus kMaxEntries - 1 files make exactly kMaxEntries entries; writing i + 1 <
    // kMaxEntries avoids the unsigned wrap that kMaxEntries - 1 would give at zero.
    for (std::size_t i = 0; i + 1 < kMaxEntries; ++i) {
        const fs::path file = item / std::string("f").append(std::to_string(i));
        // A bare open skips the create_directories call that makeFile would make for each of these
        // files.
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        check(fd >= 0, file);
        ::close(fd);
    }

    const TransferPayload payload = buildPayload(item);
    ASSERT_TRUE(payload.entries);
    EXPECT_EQ(payload.entries->size(), kMaxEntries);
    // Every file is empty, so the total is zero even at the entry limit.
    EXPECT_EQ(payload.byteCount, 0);

    // One more file, placed inside the subfolder, still counts toward the limit and makes it
    // kMaxEntries + 1.
    makeFile(item / "sub/one-more");
    EXPECT_EQ(refusalOf([&] { buildPayload(item); }), Kind::tooLarge);
}

TEST_F(TransferPayloadTest, MissingItemIsAFileSystemError) {
    // Both functions go into one list so that the same checks run for each.
    for (const auto& action : {std::function<void()>([&] { buildPayload(work_ / "absent"); }),
                               std::function<void()>([&] { stageItem(work_ / "absent"); })}) {
        // TransferError is caught first so that a refusal is reported as a failure instead of
        // being taken for the file system error that is expected.
        try {
            action();
            ADD_FAILURE() << "no error";
        } catch (const TransferError& error) {
            ADD_FAILURE() << "TransferError " << error.what();
        } catch (const std::system_error& error) {
            EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
        }
    }
    // A stageItem that fails on a missing item must not have made a staging folder.
    EXPECT_TRUE(tmpContents().empty());
}

// Permissions do not stop root; these run when the tests run unprivileged.
class PayloadUnprivilegedTest : public TransferPayloadTest {
protected:
    // Skipping before the base SetUp leaves root_ empty, so TearDown restores nothing and deletes
    // nothing.
    void SetUp() override {
        if (::geteuid() == 0)
            GTEST_SKIP() << "permissions do not apply to root";
        TransferPayloadTest::SetUp();
    }
};

// When the item itself cannot be opened, the kind expected is missingFile; compare the subfolder
// case below, which expects a plain system_error.
TEST_F(PayloadUnprivilegedTest, FolderThatCannotBeOpenedIsMissingFile) {
    makeFile(work_ / "locked/file", 1);
    fs::permissions(work_ / "locked", fs::perms::none);
    EXPECT_EQ(refusalOf([&] { buildPayload(work_ / "locked"); }), Kind::missingFile);
}

TEST_F(PayloadUnprivilegedTest, UnreadableSubfolderIsAFileSystemError) {
    makeFile(work_ / "item/locked/file", 1);
    // Only a folder below the item is locked, and listing it fails with EACCES, which must reach
    // the caller as system_error.
    fs::permissions(work_ / "item/locked", fs::perms::none);
    try {
        buildPayload(work_ / "item");
        ADD_FAILURE() << "no error";
    } catch (const TransferError& error) {
        ADD_FAILURE() << "TransferError " << error.what();
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), std::errc::permission_denied);
    }
}

// Describing only needs the folder listed, but copying must open each file, so only stageItem
// fails here.
TEST_F(PayloadUnprivilegedTest, FailedCopyLeavesNoStagingFolder) {
    makeFile(work_ / "item/readable", 1);
    makeFile(work_ / "item/unreadable", 1);
    fs::permissions(work_ / "item/unreadable", fs::perms::none);
    ASSERT_NO_THROW(buildPayload(work_ / "item"));  // describing needs no read access to files

    EXPECT_THROW(stageItem(work_ / "item"), std::system_error);
    // The half-made staging folder must be gone after the failure.
    EXPECT_TRUE(tmpContents().empty());
}

TEST_F(PayloadUnprivilegedTest, ReadOnlyFolderIsStagedAndDiscarded) {
    // The file is written before the modes change, since 0555 forbids creating entries; inner is
    // changed first, though search permission on item would also allow the other order.
    writeText(work_ / "item/inner/file", "data");
    fs::permissions(work_ / "item/inner", fs::perms(0555));
    fs::permissions(work_ / "item", fs::perms(0555));

    // Reading suffices for copying; the test then expects discard to remove the snapshot whatever
    // modes the copy ended up with.
    const TransferPayload staged = stageItem(work_ / "item");
    EXPECT_EQ(staged.entries,
              (std::vector<Entry>{folderEntry({"inner"}), fileEntry({"inner", "file"}, 4)}));
    EXPECT_EQ(readText(staged.url / "inner/file"), "data");

    discard(staged);
    EXPECT_TRUE(tmpContents().empty());
}

// --- stageItem -------------------------------------------------------------------------------

struct NameCase {
    std::string name;
    std::string url;  // below the work folder unless absolute
};

class StageItemNameTest : public TransferPayloadTest,
                          public ::testing::WithParamInterface<NameCase> {};

TEST_P(StageItemNameTest, IsRefusedBeforeAnythingIsCreated) {
    const std::string& url = GetParam().url;
    // Relative names are joined as text so that "." and ".." reach stageItem as written, while
    // absolute ones such as "/" are used unchanged.
    const fs::path item =
        url.starts_with("/") ? fs::path(url) : fs::path(work_.native() + "/" + url);
    EXPECT_EQ(refusalOf([&] { stageItem(item); }), Kind::unsupportedItem);
    EXPECT_TRUE(tmpContents().empty());
}

// The Nul case passes the length 3 so that the string keeps its embedded NUL, and Name256Bytes is
// one byte longer than the 255-byte name limit of common Linux file systems.
INSTANTIATE_TEST_SUITE_P(Names, StageItemNameTest,
                         ::testing::Values(NameCase{"DotDot", ".."},
                                           NameCase{"DotDotAfterFolder", "folder/.."},
                                           NameCase{"Dot", "."}, NameCase{"Root", "/"},
                                           NameCase{"Nul", std::string("a\0b", 3)},
                                           NameCase{"Name256Bytes", std::string(256, 'n')}),
                         [](const auto& info) { return info.param.name; });

// The staging folder holding a staged payload, after checking it is a private ZEPHLYN-<UUID>
// folder in `parent`.
fs::path expectStagingFolder(const TransferPayload& payload, const fs::path& tmp) {
    // The url is the copied item, so its parent is the staging folder, which must lie directly in
    // the folder passed as tmp.
    const fs::path folder = payload.url.parent_path();
    EXPECT_EQ(folder.parent_path(), tmp);
    const std::string name = folder.filename().native();
    EXPECT_TRUE(name.starts_with("ZEPHLYN-")) << name;
    // "ZEPHLYN-" is 8 characters; taking min with the size keeps substr from throwing on a shorter
    // name and yields an empty string that cannot parse.
    const auto id = Uuid::parse(name.substr(std::min<std::size_t>(name.size(), 8)));
    // The && keeps substr(8) from running when parsing failed, and comparing with upper() rejects
    // any other spelling of the same UUID.
    EXPECT_TRUE(id && id->upper() == name.substr(8)) << name;
    // Masking with perms::all drops the special bits, leaving the expected 0700.
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
    return folder;
}

TEST_F(TransferPayloadTest, StagedFolderIsASnapshot) {
    const fs::path original = work_ / "Photos";
    writeText(original / "a.txt", "one");
    writeText(original / "sub/b.txt", "two");
    fs::create_directories(original / "empty");
    const TransferPayload described = buildPayload(original);

    // The trailing slash is given on purpose; the snapshot must still be named "Photos" inside its
    // staging folder.
    const TransferPayload staged = stageItem(work_.native() + "/Photos/");

    const fs::path folder = expectStagingFolder(staged, snapshots_);
    EXPECT_EQ(staged.url, folder / "Photos");
    // "one" and "two" are 3 bytes each, so 6 in total.
    EXPECT_EQ(staged.byteCount, 6);
    EXPECT_EQ(staged.entries, described.entries);

    // The original is changed after staging so that the checks below can show the snapshot did not
    // follow it.
    writeText(original / "a.txt", "changed");
    fs::remove(original / "sub/b.txt");
    writeText(original / "new.txt", "new");
    EXPECT_EQ(readText(staged.url / "a.txt"), "one");
    EXPECT_EQ(readText(staged.url / "sub/b.txt"), "two");
    // Describing the snapshot again still yields the old listing: b.txt is still there and new.txt
    // is absent.
    EXPECT_EQ(buildPayload(staged.url).entries, described.entries);

    discard(staged);
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_TRUE(tmpContents().empty());
    // Discarding removes only the snapshot, so the original keeps its later change.
    EXPECT_EQ(readText(original / "a.txt"), "changed") << "the original is left alone";
}

TEST_F(TransferPayloadTest, EachStagedFileGetsItsOwnFolder) {
    writeText(work_ / "note.txt", "hello");

    const TransferPayload first = stageItem(work_ / "note.txt");
    // Staging the same file twice must give two separate staging folders.
    const TransferPayload second = stageItem(work_ / "note.txt");

    const fs::path firstFolder = expectStagingFolder(first, snapshots_);
    const fs::path secondFolder = expectStagingFolder(second, snapshots_);
    EXPECT_NE(firstFolder, secondFolder);
    EXPECT_EQ(first.url.filename(), "note.txt");
    // "hello" is 5 bytes; a file payload has no entries, so isFolder is false.
    EXPECT_EQ(first.byteCount, 5);
    EXPECT_FALSE(first.isFolder());
    writeText(work_ / "note.txt", "changed");
    EXPECT_EQ(readText(first.url), "hello");

    discard(first);
    EXPECT_FALSE(fs::exists(firstFolder));
    // Discarding the first payload leaves the second staging folder in place.
    EXPECT_TRUE(fs::exists(second.url)) << "only the payload's own folder goes";
    discard(second);
    EXPECT_TRUE(tmpContents().empty());
}

// --- discard ---------------------------------------------------------------------------------

struct KeepCase {
    std::string name;
    // Builds the files under the given work or temporary folder and returns the url of the payload
    // to discard.
    std::function<fs::path(const fs::path& work, const fs::path& tmp)> make;  // returns the url
};

class DiscardKeepsTest : public TransferPayloadTest,
                         public ::testing::WithParamInterface<KeepCase> {};

TEST_P(DiscardKeepsTest, DeletesNothingButAStagingFolder) {
    const fs::path url = GetParam().make(work_, tmp_);
    ASSERT_TRUE(fs::exists(url));
    // Only files are described with buildPayload; a folder url keeps this hand-made payload, with
    // no size and no entries.
    TransferPayload payload{url, 0, std::nullopt};
    if (fs::is_regular_file(url))
        payload = buildPayload(url);

    discard(payload);

    EXPECT_TRUE(fs::exists(url));
    // other.txt sits beside the url, so this also shows that discard did not remove the url's
    // parent folder.
    EXPECT_TRUE(fs::exists(url.parent_path() / "other.txt"));
}

const std::string kSomeUuid = "0F8FAD5B-D9CB-469F-A165-70867728950E";

// Each case fails one of the conditions that the staging cases meet: a folder in TMPDIR or the
// snapshots folder, named ZEPHLYN- plus an upper-case UUID, containing the url.
INSTANTIATE_TEST_SUITE_P(
    Payloads, DiscardKeepsTest,
    ::testing::Values(KeepCase{"UsersOwnFile",
                               [](const fs::path& work, const fs::path&) {
                                   writeText(work / "Documents/other.txt", "keep");
                                   writeText(work / "Documents/report.txt", "mine");
                                   return work / "Documents/report.txt";
                               }},
                      KeepCase{"StagingNameOutsideTheTemporaryFolder",
                               [](const fs::path& work, const fs::path&) {
                                   const fs::path folder = work / ("ZEPHLYN-" + kSomeUuid);
                                   writeText(folder / "other.txt", "keep");
                                   writeText(folder / "item", "mine");
                                   return folder / "item";
                               }},
                      KeepCase{"TemporaryFolderWithoutUuid",
                               [](const fs::path&, const fs::path& tmp) {
                                   writeText(tmp / "ZEPHLYN-notes/other.txt", "keep");
                                   writeText(tmp / "ZEPHLYN-notes/item", "mine");
                                   return tmp / "ZEPHLYN-notes/item";
                               }},
                      KeepCase{"TemporaryFolderWithLowerCaseUuid",
                               [](const fs::path&, const fs::path& tmp) {
                                   const fs::path folder =
                                       tmp / ("ZEPHLYN-" + Uuid::parse(kSomeUuid)->lower());
                                   writeText(folder / "other.txt", "keep");
                                   writeText(folder / "item", "mine");
                                   return folder / "item";
                               }},
                      KeepCase{"UrlIsTheStagingFolderItself",
                               [](const fs::path&, const fs::path&) {
                                   // A real staging folder is made here, but the url names the
                                   // folder itself rather than an item inside it, and the test
                                   // expects it to be kept.
                                   const fs::path folder = makeStagingFolder();
                                   writeText(folder.parent_path() / "other.txt", "keep");
                                   writeText(folder / "item", "mine");
                                   return folder;
                               }},
                      KeepCase{"OtherFolderInTheTemporaryFolder",
                               [](const fs::path&, const fs::path& tmp) {
                                   writeText(tmp / "project/other.txt", "keep");
                                   writeText(tmp / "project/item", "mine");
                                   return tmp / "project/item";
                               }}),
    [](const auto& info) { return info.param.name; });

TEST_F(TransferPayloadTest, DiscardIgnoresPayloadsThatAreGone) {
    writeText(work_ / "note.txt", "hello");
    const TransferPayload staged = stageItem(work_ / "note.txt");
    discard(staged);
    // A second discard of a payload that is already gone, and one of a default payload, must
    // return without throwing.
    discard(staged);
    discard(TransferPayload{});
    EXPECT_TRUE(tmpContents().empty());
}

TEST_F(TransferPayloadTest, DiscardRemovesAStagingFolderNamedThroughAnotherPath) {
    writeText(work_ / "note.txt", "hello");
    const TransferPayload staged = stageItem(work_ / "note.txt");
    // The same folder, reached through "Snapshots/../Snapshots": still our staging folder.
    const fs::path detour = snapshots_ / ".." / snapshots_.filename() /
                            staged.url.parent_path().filename() / staged.url.filename();
    discard(TransferPayload{detour, staged.byteCount, std::nullopt});
    EXPECT_TRUE(tmpContents().empty());
}

// --- where the snapshot goes ------------------------------------------------------------------

TEST_F(TransferPayloadTest, SnapshotIsBesideTheItemWhenTheCacheIsOnAnotherFileSystem) {
    // Per the skip message, this needs a tmpfs at /dev/shm that is not the work folder's file
    // system; an empty path means none is available.
    const test_support::OtherFileSystem other(work_, "zephlora-cache");
    if (other.path().empty())
        GTEST_SKIP() << "needs a tmpfs at /dev/shm apart from the work folder";
    const fs::path& cache = other.path();
    ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    writeText(work_ / "Movies/clip.mov", "frames");

    const TransferPayload staged = stageItem(work_ / "Movies/clip.mov");

    // Hidden, private, on the item's own file system, and never on the tmpfs.
    const fs::path folder = staged.url.parent_path();
    // With the cache on another file system, the snapshot is expected beside the item instead, as
    // a hidden folder named with a leading dot.
    EXPECT_EQ(folder.parent_path(), work_ / "Movies");
    EXPECT_TRUE(folder.filename().string().starts_with(".ZEPHLYN-")) << folder;
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(readText(staged.url), "frames");
    // Its lock is kept with the others, where the sweep looks.
    const fs::path lock = cache / "zephlora/Snapshots" / (folder.filename().string() + ".lock");
    EXPECT_TRUE(fs::exists(lock));
    // sweepStagingFolders returns how many snapshots it removed; the lock of this one is still
    // held, so none go.
    EXPECT_EQ(sweepStagingFolders(), 0) << "a live snapshot is left alone";

    discard(staged);
    EXPECT_FALSE(fs::exists(folder));
    // discard removes the lock file as well as the folder.
    EXPECT_FALSE(fs::exists(lock));
    EXPECT_TRUE(fs::exists(work_ / "Movies/clip.mov"));
}

TEST_F(TransferPayloadTest, MissingTemporaryFolderIsNoObstacle) {
    ::setenv("TMPDIR", (root_ / "absent").c_str(), 1);
    writeText(work_ / "note.txt", "hello");
    const TransferPayload staged = stageItem(work_ / "note.txt");
    EXPECT_EQ(readText(staged.url), "hello");
    discard(staged);
    EXPECT_TRUE(tmpContents().empty());
}

TEST_F(TransferPayloadTest, ProgressCountsEveryByteOnce) {
    // 3 << 20 is 3,145,728 bytes, and with b.bin's 5 the total is 3,145,733; the empty folder adds
    // nothing.
    writeText(work_ / "item/a.bin", std::string(3 << 20, 'a'));
    writeText(work_ / "item/sub/b.bin", std::string(5, 'b'));
    fs::create_directories(work_ / "item/empty");
    std::vector<std::pair<std::int64_t, std::int64_t>> seen;
    const TransferPayload staged = stageItem(
        work_ / "item",
        [&](std::int64_t copied, std::int64_t total) { seen.emplace_back(copied, total); });
    ASSERT_FALSE(seen.empty());
    const std::int64_t total = (3 << 20) + 5;
    EXPECT_EQ(seen.back().first, total);
    EXPECT_EQ(seen.back().second, total);
    // Pairs compare by copied first, and the total is the same in every report, so sorted means
    // the copied count never goes down.
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    discard(staged);
}

TEST_F(TransferPayloadTest, ProgressThatThrowsAbandonsTheSnapshot) {
    writeText(work_ / "item/a.bin", std::string(1 << 20, 'a'));
    // The callback's exception must come out of stageItem unchanged, and the partial snapshot must
    // be removed.
    EXPECT_THROW(stageItem(work_ / "item",
                           [](std::int64_t, std::int64_t) { throw std::runtime_error("stop"); }),
                 std::runtime_error);
    EXPECT_TRUE(tmpContents().empty());
}

TEST_F(TransferPayloadTest, SweepRemovesSnapshotsWhoseSenderDied) {
    // What a killed sender leaves: a snapshot beside an item and one in the cache, each with a
    // lock file that nobody holds any more.
    fs::create_directories(snapshots_);
    const std::string besideName = ".ZEPHLYN-" + kSomeUuid;
    const std::string cacheName = "ZEPHLYN-" + Uuid::random().upper();
    writeText(work_ / besideName / "clip.mov", "frames");
    // Each lock file holds the path of its snapshot, which may lie beside an item rather than in
    // the cache.
    writeText(snapshots_ / (besideName + ".lock"), (work_ / besideName).string());
    writeText(snapshots_ / cacheName / "note.txt", "hello");
    writeText(snapshots_ / (cacheName + ".lock"), (snapshots_ / cacheName).string());
    // A file without a lock in the snapshots folder must be left alone by the sweep.
    writeText(snapshots_ / "unrelated.txt", "keep");
    // And one that is alive.
    writeText(work_ / "note.txt", "hello");
    const TransferPayload live = stageItem(work_ / "note.txt");

    // Only the two snapshots whose locks nobody holds count; the live one and unrelated.txt stay.
    EXPECT_EQ(sweepStagingFolders(), 2);
    EXPECT_FALSE(fs::exists(work_ / besideName));
    EXPECT_FALSE(fs::exists(snapshots_ / cacheName));
    EXPECT_TRUE(fs::exists(snapshots_ / "unrelated.txt"));
    EXPECT_EQ(readText(live.url), "hello");
    discard(live);
}

TEST_F(TransferPayloadTest, RunningOutOfSpaceSaysWhere) {
    // A file system of 1 MiB holding an item of 600 kB: its snapshot, beside it, cannot fit.
    // Mounting it needs root; the mount namespace keeps it from everyone else.
    if (::geteuid() != 0 || ::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        GTEST_SKIP() << "needs root to mount a small file system";
    }
    const fs::path small = root_ / "small";
    fs::create_directories(small);
    // A 1 MiB tmpfs holds one 600 kB file, but not the second copy that a snapshot beside it would
    // need.
    ASSERT_EQ(::mount("zephlora-test", small.c_str(), "tmpfs", 0, "size=1m"), 0)
        << std::strerror(errno);
    // The guard detaches the mount at the end of the test body, even after an ASSERT returns, and
    // so before TearDown deletes the folder beneath it.
    struct Unmount {
        fs::path path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{small};
    writeText(small / "clip.mov", std::string(600 * 1000, 'x'));

    try {
        stageItem(small / "clip.mov");
        ADD_FAILURE() << "no error";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), std::errc::no_space_on_device);
        // The message must name the full folder in curly quotes, so the user can see which file
        // system is full.
        EXPECT_NE(std::string(error.what()).find("\u201c" + small.string() + "\u201d"),
                  std::string::npos)
            << error.what();
    }
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(small))
        left.push_back(entry.path().filename().string());
    // Only the original is left on the small file system, so the partial copy and its staging
    // folder were removed.
    EXPECT_EQ(left, std::vector<std::string>{"clip.mov"}) << "the failed copy is removed";
    EXPECT_TRUE(tmpContents().empty());
}

}  // namespace
}  // namespace zephlora
