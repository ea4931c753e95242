/*
 * Exercises the zephlora::files helpers against real temporary folders on a POSIX system: atomic
 * writes with exact modes, reads that refuse FIFOs and endless devices, directory creation,
 * renames that never replace, tree copies that keep links as links, quiet recursive removal and
 * moving items to the Trash. Each test makes its own TempDir, so tests share no files. Small
 * helpers read modes back with lstat, list a folder's names in sorted order and turn a thrown
 * std::system_error into its error code. Umask and environment changes live in scoped objects that
 * restore the old value on destruction, so they must stay alive across the calls under test.
 */
#include "platform/files.h"
#include "support/scratch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace zephlora::files {
namespace {

using zephlora::test_support::ScopedEnv;
using zephlora::test_support::TempDir;

class ScopedUmask {
public:
    // ::umask installs the new mask and returns the previous one, which the destructor puts back.
    // The mask is process-wide, so it governs every file and folder created while this object
    // lives.
    explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(old_); }

private:
    mode_t old_;
};

// Uses lstat, so a symbolic link reports its own mode rather than its target's. The 07777 mask
// keeps the permission, setuid, setgid and sticky bits and drops the file-type bits, so an
// owner-only regular file gives 0600. On failure it returns 0xFFFF, which no masked mode can
// equal, so a missing path fails every mode expectation.
unsigned modeOf(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return 0xFFFF;
    return st.st_mode & 07777;
}

void writeText(const fs::path& path, const std::string& text) {
    // The unnamed stream is flushed and closed at the end of this statement, so the file is
    // complete before the caller goes on. It creates or truncates the file, with a mode shaped by
    // the current umask.
    std::ofstream(path) << text;
}

std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    // directory_iterator yields entries in no set order and skips "." and "..", so sorting makes
    // the result comparable with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

// Only std::system_error is caught; any other exception escapes and fails the test.
template <typename F>
std::error_code errorOf(F&& f) {
    try {
        f();
    } catch (const std::system_error& e) {
        return e.code();
    }
    // An empty error_code converts to false, so EXPECT_TRUE(errorOf(...)) checks only that some
    // system error was thrown.
    return {};
}

// --- writeFileAtomically -------------------------------------------------------------------

struct ModeCase {
    // Process umask in force during the write; mode is both the mode passed to writeFileAtomically
    // and the mode the file must end up with.
    mode_t umask;
    unsigned mode;
};

class AtomicWriteMode : public testing::TestWithParam<ModeCase> {};

TEST_P(AtomicWriteMode, FileGetsExactlyTheAskedModeWhateverTheUmask) {
    TempDir dir;
    ScopedUmask mask(GetParam().umask);
    const fs::path file = dir.path() / "receiver.json";
    // With umask 077 and mode 0644, plain creation would give 0600, yet the expectation below is
    // 0644, so the umask must not shape the result.
    writeFileAtomically(file, "{\"a\":1}", GetParam().mode);
    EXPECT_EQ(modeOf(file), GetParam().mode);
    EXPECT_EQ(readFile(file), "{\"a\":1}");
    // Only the target is left, so no temporary file remains beside it.
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"receiver.json"});
}

INSTANTIATE_TEST_SUITE_P(Umasks, AtomicWriteMode,
                         testing::Values(ModeCase{0, 0600}, ModeCase{022, 0600},
                                         ModeCase{077, 0600}, ModeCase{077, 0644},
                                         ModeCase{0, 0640}));

TEST(AtomicWrite, ReplacesAnExistingFileAndNarrowsItsMode) {
    TempDir dir;
    const fs::path file = dir.path() / "receiver.json";
    // The old contents are longer than the new, so any leftover bytes after "new" would show in
    // the read below.
    writeText(file, "old contents that are longer");
    fs::permissions(file, fs::perms(0666));
    writeFileAtomically(file, "new");
    EXPECT_EQ(readFile(file), "new");
    // No mode was passed, and the replaced file ends at 0600 even though the old one was 0666.
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"receiver.json"});
}

TEST(AtomicWrite, MissingFolderFailsWithThePathInTheMessage) {
    TempDir dir;
    const fs::path file = dir.path() / "missing" / "receiver.json";
    try {
        writeFileAtomically(file, "x");
        FAIL() << "no error";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
        // The message must name the full target path, not just carry the errno.
        EXPECT_NE(std::string(e.what()).find(file.string()), std::string::npos) << e.what();
    }
    EXPECT_TRUE(namesIn(dir.path()).empty());
}

TEST(AtomicWrite, FailedRenameLeavesNoTemporaryAndKeepsWhatWasThere) {
    TempDir dir;
    // A non-empty folder in the way: the temporary file is written, the rename over it fails.
    const fs::path target = dir.path() / "taken";
    // A directory holding a file cannot be replaced by rename(2), so the write itself succeeds and
    // only the final rename fails.
    fs::create_directory(target);
    writeText(target / "inside", "keep");
    EXPECT_TRUE(errorOf([&] { writeFileAtomically(target, "x"); }));
    // Only the folder is listed, so the temporary file written before the rename is gone.
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"taken"});
    EXPECT_EQ(readFile(target / "inside"), "keep");
}

// --- readFile ------------------------------------------------------------------------------

TEST(ReadFile, ReadsBytesAndReportsErrno) {
    TempDir dir;
    // The explicit length of 4 keeps the embedded NUL; built from the literal alone, the string
    // would end at it.
    const std::string bytes("a\0b\xff", 4);
    writeFileAtomically(dir.path() / "f", bytes);
    EXPECT_EQ(readFile(dir.path() / "f"), bytes);
    EXPECT_EQ(errorOf([&] { readFile(dir.path() / "none"); }),
              std::errc::no_such_file_or_directory);
    EXPECT_EQ(errorOf([&] { readFile(dir.path()); }), std::errc::is_a_directory);
    // Neither a FIFO nor an endless device may hang or exhaust the reader.
    ASSERT_EQ(::mkfifo((dir.path() / "pipe").c_str(), 0600), 0);
    // A FIFO with no writer would block a plain open or read; the reader must fail with EINVAL
    // instead.
    EXPECT_EQ(errorOf([&] { readFile(dir.path() / "pipe"); }), std::errc::invalid_argument);
    // Reached through a link, so the refusal applies to the device the link points at, not to the
    // link.
    fs::create_symlink("/dev/zero", dir.path() / "zero");
    EXPECT_EQ(errorOf([&] { readFile(dir.path() / "zero"); }), std::errc::invalid_argument);
}

// --- createDirectories / createDirectory --------------------------------------------------

TEST(CreateDirectories, CreatesEveryMissingLevelWithTheModeAndLeavesExistingOnes) {
    TempDir dir;
    // Under umask 022 a plain mkdir would give 0755, so the 0700 expected below comes from
    // createDirectories, not the umask.
    ScopedUmask mask(022);
    const fs::path existing = dir.path() / "existing";
    fs::create_directory(existing);
    fs::permissions(existing, fs::perms(0755));
    const fs::path deep = existing / "a" / "b";

    createDirectories(deep);
    // An existing level keeps its 0755; only the missing levels "a" and "b" get the mode.
    EXPECT_EQ(modeOf(existing), 0755u);
    EXPECT_EQ(modeOf(existing / "a"), 0700u);
    EXPECT_EQ(modeOf(deep), 0700u);

    createDirectories(deep, 0750);  // already there: untouched
    EXPECT_EQ(modeOf(deep), 0700u);

    // A trailing separator gives the path an empty last element; the folder "c" must still be
    // created, with exactly 0700 once the umask is 0.
    ScopedUmask wide(0);
    createDirectories(existing / "c/", 0700);
    EXPECT_EQ(modeOf(existing / "c"), 0700u);
}

TEST(CreateDirectories, RefusesAFileInTheWayAndMissingParentsWhenAskedNotToCreateThem) {
    TempDir dir;
    writeText(dir.path() / "file", "x");
    EXPECT_EQ(errorOf([&] { createDirectories(dir.path() / "file" / "sub"); }),
              std::errc::not_a_directory);
    // The false argument forbids creating parents, so the missing "x" gives ENOENT and, as checked
    // next, is not made either.
    EXPECT_EQ(errorOf([&] { createDirectories(dir.path() / "x" / "y", 0700, false); }),
              std::errc::no_such_file_or_directory);
    EXPECT_FALSE(fs::exists(dir.path() / "x"));
}

TEST(CreateDirectory, FailsWithEexistWhenAnythingIsThere) {
    TempDir dir;
    createDirectory(dir.path() / "one", 0700);
    EXPECT_EQ(modeOf(dir.path() / "one"), 0700u);
    // An existing folder is an error here, unlike createDirectories, which leaves it untouched.
    EXPECT_EQ(errorOf([&] { createDirectory(dir.path() / "one"); }), std::errc::file_exists);
    writeText(dir.path() / "file", "x");
    EXPECT_EQ(errorOf([&] { createDirectory(dir.path() / "file"); }), std::errc::file_exists);
    EXPECT_EQ(errorOf([&] { createDirectory(dir.path() / "no" / "parent"); }),
              std::errc::no_such_file_or_directory);
}

// --- renameNoReplace -----------------------------------------------------------------------

TEST(RenameNoReplace, MovesToAFreeName) {
    TempDir dir;
    writeText(dir.path() / "a", "A");
    renameNoReplace(dir.path() / "a", dir.path() / "b");
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"b"});
    EXPECT_EQ(readFile(dir.path() / "b"), "A");
}

TEST(RenameNoReplace, RefusesAnExistingFileAndLeavesBothUnchanged) {
    TempDir dir;
    writeText(dir.path() / "a", "A");
    writeText(dir.path() / "b", "B");
    EXPECT_EQ(errorOf([&] { renameNoReplace(dir.path() / "a", dir.path() / "b"); }),
              std::errc::file_exists);
    EXPECT_EQ(readFile(dir.path() / "a"), "A");
    EXPECT_EQ(readFile(dir.path() / "b"), "B");
}

TEST(RenameNoReplace, RefusesAnExistingEmptyFolderThatPlainRenameWouldReplace) {
    TempDir dir;
    fs::create_directory(dir.path() / "from");
    writeText(dir.path() / "from" / "f", "F");
    fs::create_directory(dir.path() / "to");
    // Plain rename(2) replaces an empty destination folder; renameNoReplace must refuse it and
    // leave both folders as they were.
    EXPECT_EQ(errorOf([&] { renameNoReplace(dir.path() / "from", dir.path() / "to"); }),
              std::errc::file_exists);
    EXPECT_EQ(readFile(dir.path() / "from" / "f"), "F");
    EXPECT_TRUE(fs::is_empty(dir.path() / "to"));
}

// --- copyItem ------------------------------------------------------------------------------

TEST(CopyItem, CopiesATreeWithEmptyFolderLinkAndPermissions) {
    TempDir dir;
    const fs::path from = dir.path() / "Photos";
    fs::create_directories(from / "empty");
    fs::create_directories(from / "sub" / "deeper");
    writeText(from / "a.txt", "alpha");
    // 3 << 20 is 3,145,728 bytes, so the copy handles a file of several megabytes rather than a
    // few bytes.
    writeText(from / "sub" / "deeper" / "b.bin", std::string(3 << 20, 'b'));
    fs::permissions(from / "a.txt", fs::perms(0640));
    fs::permissions(from / "sub", fs::perms(0750));
    fs::create_symlink("../a.txt", from / "sub" / "link");
    // An absolute link that points outside the tree; the copy must keep it as the same link text
    // rather than copy the target's contents.
    fs::create_symlink("/etc/passwd", from / "outside");

    const fs::path to = dir.path() / "Copy";
    copyItem(from, to);

    EXPECT_TRUE(fs::is_directory(to / "empty"));
    EXPECT_TRUE(fs::is_empty(to / "empty"));
    EXPECT_EQ(readFile(to / "a.txt"), "alpha");
    EXPECT_EQ(readFile(to / "sub" / "deeper" / "b.bin"), std::string(3 << 20, 'b'));
    EXPECT_EQ(modeOf(to / "a.txt"), 0640u);
    EXPECT_EQ(modeOf(to / "sub"), 0750u);
    // Links are copied as links, never followed.
    ASSERT_TRUE(fs::is_symlink(to / "sub" / "link"));
    EXPECT_EQ(fs::read_symlink(to / "sub" / "link"), "../a.txt");
    ASSERT_TRUE(fs::is_symlink(to / "outside"));
    EXPECT_EQ(fs::read_symlink(to / "outside"), "/etc/passwd");
    // The source is unchanged after the copy.
    EXPECT_EQ(readFile(from / "a.txt"), "alpha");
}

TEST(CopyItem, CopiesASingleFileAndAnEmptyOne) {
    TempDir dir;
    writeText(dir.path() / "Report.pdf", "%PDF");
    copyItem(dir.path() / "Report.pdf", dir.path() / "copy.pdf");
    EXPECT_EQ(readFile(dir.path() / "copy.pdf"), "%PDF");
    writeText(dir.path() / "empty", "");
    // An empty source and a destination name with a space still give an empty copy.
    copyItem(dir.path() / "empty", dir.path() / "empty copy");
    EXPECT_EQ(readFile(dir.path() / "empty copy"), "");
}

// A link given as the item itself is not followed either: the copy is the link.
TEST(CopyItem, LinkAtTheTopIsCopiedAsALink) {
    TempDir dir;
    fs::create_directory(dir.path() / "target");
    writeText(dir.path() / "target" / "secret", "s");
    fs::create_symlink(dir.path() / "target", dir.path() / "link");
    copyItem(dir.path() / "link", dir.path() / "copy");
    ASSERT_TRUE(fs::is_symlink(dir.path() / "copy"));
    // The copy stores the same absolute target text as the original link.
    EXPECT_EQ(fs::read_symlink(dir.path() / "copy"), dir.path() / "target");
}

TEST(CopyItem, RefusesAnExistingDestinationAndLeavesItAlone) {
    TempDir dir;
    writeText(dir.path() / "a", "A");
    writeText(dir.path() / "b", "B");
    EXPECT_EQ(errorOf([&] { copyItem(dir.path() / "a", dir.path() / "b"); }),
              std::errc::file_exists);
    EXPECT_EQ(readFile(dir.path() / "b"), "B");

    fs::create_directory(dir.path() / "tree");
    fs::create_directory(dir.path() / "taken");
    writeText(dir.path() / "taken" / "keep", "K");
    EXPECT_EQ(errorOf([&] { copyItem(dir.path() / "tree", dir.path() / "taken"); }),
              std::errc::file_exists);
    // The refused folder destination keeps exactly its old contents; nothing is merged into it.
    EXPECT_EQ(namesIn(dir.path() / "taken"), std::vector<std::string>{"keep"});
}

TEST(CopyItem, SpecialFileFailsAndTakesBackThePartialCopy) {
    TempDir dir;
    const fs::path from = dir.path() / "tree";
    fs::create_directory(from);
    writeText(from / "a", "A");
    ASSERT_EQ(::mkfifo((from / "pipe").c_str(), 0600), 0);
    // A FIFO inside the tree cannot be copied, so the copy of "a" already made is removed before
    // the error is thrown.
    EXPECT_EQ(errorOf([&] { copyItem(from, dir.path() / "copy"); }), std::errc::not_supported);
    // symlink_status does not follow links, so even a dangling link left at "copy" would count as
    // a leftover.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path() / "copy")));
    EXPECT_EQ(errorOf([&] { copyItem(dir.path() / "none", dir.path() / "copy"); }),
              std::errc::no_such_file_or_directory);
}

// --- removeAllQuietly ----------------------------------------------------------------------

TEST(RemoveAllQuietly, RemovesATreeButNotWhatItsLinksPointTo) {
    TempDir dir;
    fs::create_directories(dir.path() / "tree" / "sub");
    writeText(dir.path() / "tree" / "sub" / "f", "f");
    writeText(dir.path() / "kept", "k");
    fs::create_symlink(dir.path() / "kept", dir.path() / "tree" / "link");
    removeAllQuietly(dir.path() / "tree");
    // A path that does not exist must not throw; an exception here would fail the test.
    removeAllQuietly(dir.path() / "never existed");
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"kept"});
}

// --- moveToTrash ---------------------------------------------------------------------------

class MoveToTrash : public testing::Test {
protected:
    // Declared first, so it is built before the members below use its path and destroyed after
    // them, which restores the environment before the folder goes.
    TempDir dir;
    // HOME too, so that the item and "home" are on one volume and the home Trash is used.
    ScopedEnv home{"HOME", (dir.path() / "home").string()};
    // Not created beforehand: moveToTrash must make it rather than fall back to the cwd.
    ScopedEnv data{"XDG_DATA_HOME", (dir.path() / "home" / "data").string()};
    // The Trash lives under XDG_DATA_HOME, with the moved items in "files" and their records in
    // "info".
    fs::path trash = dir.path() / "home" / "data" / "Trash";

    // Only HOME exists beforehand; the data folder and the Trash inside it are left for
    // moveToTrash to create.
    void SetUp() override { fs::create_directory(dir.path() / "home"); }
};

TEST_F(MoveToTrash, FileLandsInTrashFilesWithItsTrashInfo) {
    writeText(dir.path() / "Report.pdf", "%PDF");
    moveToTrash(dir.path() / "Report.pdf");
    EXPECT_FALSE(fs::exists(dir.path() / "Report.pdf"));
    EXPECT_EQ(readFile(trash / "files" / "Report.pdf"), "%PDF");
    // The record is named after the item with ".trashinfo" appended.
    const std::string info = readFile(trash / "info" / "Report.pdf.trashinfo");
    EXPECT_NE(info.find("[Trash Info]"), std::string::npos);
    EXPECT_NE(info.find("Path="), std::string::npos);
}

TEST_F(MoveToTrash, FolderLandsInTrashFiles) {
    fs::create_directories(dir.path() / "Photos" / "empty");
    writeText(dir.path() / "Photos" / "a.jpg", "jpg");
    moveToTrash(dir.path() / "Photos");
    EXPECT_FALSE(fs::exists(dir.path() / "Photos"));
    EXPECT_EQ(readFile(trash / "files" / "Photos" / "a.jpg"), "jpg");
    EXPECT_TRUE(fs::is_directory(trash / "files" / "Photos" / "empty"));
    EXPECT_TRUE(fs::exists(trash / "info" / "Photos.trashinfo"));
}

TEST_F(MoveToTrash, MissingItemFailsWithEnoent) {
    EXPECT_EQ(errorOf([&] { moveToTrash(dir.path() / "none"); }),
              std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace zephlora::files
