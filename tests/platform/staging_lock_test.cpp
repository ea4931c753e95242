// Hidden work entries are locked by their owner; a sweep removes only those nobody holds.
#include "platform/staging_lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <set>
#include <string>

#include "support/scratch.h"

namespace zephlora::files {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

bool isWork(std::string_view name) {
    return name.starts_with(".work-");
}

std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

void writeText(const fs::path& path, const std::string& text) {
    std::ofstream(path) << text;
}

class StagingLockTest : public ::testing::Test {
protected:
    TempDir temp;
    fs::path folder() const { return temp.path(); }
};

TEST_F(StagingLockTest, SweepRemovesOnlyUnheldWorkEntries) {
    // Left by processes that died: a file, and a folder with a read-only one inside.
    writeText(folder() / ".work-file", "left");
    fs::create_directories(folder() / ".work-tree/inner");
    writeText(folder() / ".work-tree/inner/a", "left");
    fs::permissions(folder() / ".work-tree/inner", fs::perms(0500));
    // A lock file whose process died, with its entry.
    writeText(folder() / ".work-stale", "left");
    writeText(folder() / ".work-stale.lock", "");
    // Not work entries at all.
    writeText(folder() / "Report.pdf", "mine");
    writeText(folder() / ".hidden", "mine");
    // Work in progress in this process.
    const StagingLock held(folder() / ".work-live");
    writeText(folder() / ".work-live", "busy");

    EXPECT_EQ(sweepLeftovers(folder(), isWork), 3);
    EXPECT_EQ(namesIn(folder()),
              (std::set<std::string>{"Report.pdf", ".hidden", ".work-live", ".work-live.lock"}));
}

TEST_F(StagingLockTest, LockFileGoesWithItsOwnerAndNamesTheEntry) {
    std::optional<StagingLock> lock(std::in_place, folder() / ".work-a");
    std::ifstream in(folder() / ".work-a.lock");
    std::string named;
    std::getline(in, named);
    EXPECT_EQ(named, (folder() / ".work-a").string());
    lock.reset();
    EXPECT_TRUE(namesIn(folder()).empty());
}

TEST_F(StagingLockTest, EntryElsewhereIsFoundThroughItsLock) {
    const fs::path registry = folder() / "registry";
    const fs::path elsewhere = folder() / "beside";
    fs::create_directories(registry);
    fs::create_directories(elsewhere / ".work-x");
    writeText(elsewhere / "item.txt", "mine");
    std::optional<StagingLock> lock(std::in_place, elsewhere / ".work-x",
                                    registry / ".work-x.lock");
    EXPECT_EQ(sweepLeftovers(registry, isWork), 0);
    EXPECT_TRUE(fs::exists(elsewhere / ".work-x"));

    // Its owner gone without removing it: a stale lock file naming the entry.
    const fs::path stale = registry / ".work-y.lock";
    fs::create_directories(elsewhere / ".work-y");
    writeText(stale, (elsewhere / ".work-y").string());
    // A lock naming an entry whose name does not match it is never followed.
    writeText(registry / ".work-z.lock", (elsewhere / "item.txt").string());
    EXPECT_EQ(sweepLeftovers(registry, isWork), 1);
    EXPECT_FALSE(fs::exists(elsewhere / ".work-y"));
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(elsewhere / "item.txt"));
    EXPECT_TRUE(fs::exists(elsewhere / ".work-x"));
}

TEST_F(StagingLockTest, AKilledOwnersEntryIsSweptOnlyAfterItsDeath) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The owner: locks, makes its entry, says so, and waits to be killed.
        const StagingLock lock(folder() / ".work-owned");
        writeText(folder() / ".work-owned", "partial");
        const char byte = 1;
        (void)!::write(ready[1], &byte, 1);
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);

    EXPECT_EQ(sweepLeftovers(folder(), isWork), 0);
    EXPECT_TRUE(fs::exists(folder() / ".work-owned"));

    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(sweepLeftovers(folder(), isWork), 1);
    EXPECT_TRUE(namesIn(folder()).empty());
}

}  // namespace
}  // namespace zephlora::files
