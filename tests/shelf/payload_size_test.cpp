// What an item on the Shelf weighs, for its row and for `shelf list`.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "shelf/shelf_item.h"
#include "support/scratch.h"

namespace zephlora {
namespace {

namespace fs = std::filesystem;

void writeFile(const fs::path& path, std::size_t bytes) {
    std::ofstream(path, std::ios::binary) << std::string(bytes, 'x');
}

TEST(PayloadSize, CountsEveryFileAtEveryDepthButNoLinks) {
    test_support::TempDir temp;
    const fs::path tree = temp.path() / "tree";
    fs::create_directories(tree / "a" / "b" / "c");
    fs::create_directories(tree / "empty");
    writeFile(tree / "top.txt", 1000);
    writeFile(tree / "a" / "mid.bin", 200);
    writeFile(tree / "a" / "b" / "c" / "deep.bin", 30);
    writeFile(tree / "a" / "b" / "none.txt", 0);
    // Links to content outside the folder add nothing, whether to a file or a folder.
    writeFile(temp.path() / "outside.bin", 50000);
    fs::create_symlink(temp.path() / "outside.bin", tree / "link.bin");
    fs::create_directory_symlink(temp.path(), tree / "a" / "loop");
    EXPECT_EQ(payloadSize(tree), 1230);
    EXPECT_EQ(payloadSize(tree / "empty"), 0);
    EXPECT_EQ(payloadSize(tree / "top.txt"), 1000);
    EXPECT_THROW(payloadSize(temp.path() / "missing"), fs::filesystem_error);
}

}  // namespace
}  // namespace zephlora
