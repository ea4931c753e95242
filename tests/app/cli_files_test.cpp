/*
 * Checks two filesystem helpers of the command line against real folders in a scratch directory.
 * findUnsendable walks a folder and returns the first entry that cannot be sent, giving its path
 * and a readable reason. saveFolderProblem checks a destination folder and returns either no
 * problem or a message. It creates a missing folder only when its second argument is true.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "app/save_folder.h"
#include "app/unsendable_entry.h"
#include "support/scratch.h"

namespace zephlora::cli {
namespace {

namespace fs = std::filesystem;

// A plain file deep in the tree passes. Then a link whose name sorts last and a pipe three levels
// down are added. The pipe is reported first, so a/deep/pipe comes before z-link in the walk, and
// the link is reported only once the pipe is gone.
TEST(UnsendableEntry, TheFirstInSendingOrderIsNamedWithItsReason) {
    test_support::TempDir temp;
    const fs::path folder = temp.path() / "Project";
    fs::create_directories(folder / "a" / "deep");
    std::ofstream(folder / "a" / "deep" / "file.txt") << "x";
    EXPECT_FALSE(findUnsendable(folder));

    fs::create_symlink("/etc/hostname", folder / "z-link");
    // mkfifo makes a named pipe, which counts as a special file; the assertion stops the test if
    // it cannot be made.
    ASSERT_EQ(::mkfifo((folder / "a" / "deep" / "pipe").c_str(), 0600), 0);
    const auto found = findUnsendable(folder);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->path, folder / "a" / "deep" / "pipe");
    EXPECT_EQ(found->reason, QStringLiteral("it is a special file (a device, socket or pipe)"));

    fs::remove(folder / "a" / "deep" / "pipe");
    const auto link = findUnsendable(folder);
    ASSERT_TRUE(link);
    EXPECT_EQ(link->path, folder / "z-link");
    EXPECT_EQ(link->reason, QStringLiteral("it is a symbolic link"));
}

// Each rejection comes back as text: the path itself is described, or, when an ancestor is a plain
// file, that ancestor's full path is named.
TEST(SaveFolder, ProblemsAreNamed) {
    test_support::TempDir temp;
    std::ofstream(temp.path() / "file") << "x";
    // The second argument copies the attributes of the scratch folder; the permissions then leave
    // read and search only, so nothing can be created inside.
    fs::create_directory(temp.path() / "locked", temp.path());
    fs::permissions(temp.path() / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    const bool root = ::geteuid() == 0;  // root writes anywhere

    EXPECT_EQ(saveFolderProblem(temp.path(), true), std::nullopt);
    EXPECT_EQ(saveFolderProblem("relative/path", true),
              QStringLiteral("it is not an absolute path"));
    EXPECT_EQ(saveFolderProblem(temp.path() / "file", true), QStringLiteral("it is not a folder"));
    EXPECT_EQ(saveFolderProblem(temp.path() / "file" / "below", true),
              QString::fromStdString((temp.path() / "file").string()) +
                  QStringLiteral(" is not a folder"));
    // The owner's permission bits do not hold for root, so these two checks are skipped when
    // running as root.
    if (!root) {
        EXPECT_EQ(saveFolderProblem(temp.path() / "locked", true),
                  QStringLiteral("Permission denied"));
        EXPECT_EQ(saveFolderProblem(temp.path() / "locked" / "new", true),
                  QStringLiteral("Permission denied"));
    }
    // A missing folder is made, with its parents, only when asked to.
    EXPECT_EQ(saveFolderProblem(temp.path() / "new" / "inner", false), std::nullopt);
    // With the flag false the missing path is still reported as no problem, yet nothing is created
    // on disk.
    EXPECT_FALSE(fs::exists(temp.path() / "new"));
    EXPECT_EQ(saveFolderProblem(temp.path() / "new" / "inner", true), std::nullopt);
    EXPECT_TRUE(fs::is_directory(temp.path() / "new" / "inner"));
    // Writable again, so the scratch folder can be removed after the test.
    fs::permissions(temp.path() / "locked", fs::perms::owner_all);
}

}  // namespace
}  // namespace zephlora::cli
