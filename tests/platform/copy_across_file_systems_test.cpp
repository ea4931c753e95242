// copy_file_range refuses to copy between two file systems; copyItem then goes on another way
// (sendfile, else read and write). The snapshot of an item to send takes that road whenever the
// item and the temporary folder live on different file systems.

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "support/file_bytes.h"
#include "support/scratch.h"

namespace zephlora::files {
namespace {

TEST(CopyAcrossFileSystems, FileArrivesWholeWithItsMode) {
    test_support::TempDir target("zephlora-copy");
    test_support::OtherFileSystem source(target.path(), "zephlora-copy");
    if (source.path().empty())
        GTEST_SKIP() << "needs /dev/shm and a temporary folder on another file system";
    // Larger than one buffer of the read-and-write fallback, and not a multiple of a page.
    std::string content(3 * 1024 * 1024 + 4097, '\0');
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 131 + i / 4096);
    const fs::path from = source.path() / "movie.bin";
    std::ofstream(from, std::ios::binary)
        .write(content.data(), static_cast<std::streamsize>(content.size()));
    fs::permissions(from, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    copyItem(from, target.path() / "movie.bin");
    EXPECT_EQ(test_support::readAll(target.path() / "movie.bin"), content);
    EXPECT_EQ(fs::status(target.path() / "movie.bin").permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

}  // namespace
}  // namespace zephlora::files
