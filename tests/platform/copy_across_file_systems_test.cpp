// copy_file_range refuses to copy between two file systems; copyItem then goes on another way
// (sendfile, else read and write). The snapshot of an item to send takes that road whenever the
// item and the temporary folder live on different file systems.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/files.h"

namespace zephlora::files {
namespace {

class Folder {
public:
    explicit Folder(const fs::path& parent) {
        std::string pattern = (parent / "zephlora-copy-XXXXXX").string();
        if (::mkdtemp(pattern.data()))
            path_ = pattern;
    }
    ~Folder() {
        if (!path_.empty())
            fs::remove_all(path_);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(CopyAcrossFileSystems, FileArrivesWholeWithItsMode) {
    Folder source("/dev/shm");
    Folder target(fs::temp_directory_path());
    struct stat a {
    }, b{};
    if (source.path().empty() || target.path().empty() || ::stat(source.path().c_str(), &a) != 0 ||
        ::stat(target.path().c_str(), &b) != 0 || a.st_dev == b.st_dev) {
        GTEST_SKIP() << "needs /dev/shm and a temporary folder on another file system";
    }
    // Larger than one buffer of the read-and-write fallback, and not a multiple of a page.
    std::string content(3 * 1024 * 1024 + 4097, '\0');
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 131 + i / 4096);
    const fs::path from = source.path() / "movie.bin";
    std::ofstream(from, std::ios::binary)
        .write(content.data(), static_cast<std::streamsize>(content.size()));
    fs::permissions(from, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    copyItem(from, target.path() / "movie.bin");
    EXPECT_EQ(readAll(target.path() / "movie.bin"), content);
    EXPECT_EQ(fs::status(target.path() / "movie.bin").permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

}  // namespace
}  // namespace zephlora::files
