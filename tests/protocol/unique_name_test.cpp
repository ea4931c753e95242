/*
 * Exercises moveToUniqueName, which moves a file or folder into a destination under the requested
 * name or, when that name is taken, under the first free candidate with a counter such as " (2)".
 * A parameterised suite fills a scratch destination with taken names and checks four things: the
 * chosen path, that the source is gone, that the moved content arrived, and that every taken entry
 * kept its own text. Further cases check that over-long UTF-8 names are shortened by whole
 * characters to stay under 256 bytes. They also check that a thousand taken candidates are refused
 * as a TransferError, and that other file-system errors surface as std::system_error with the
 * source left in place.
 */
#include "protocol/unique_name.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "protocol/transfer_error.h"
#include "support/scratch.h"

namespace zephlora {
namespace {

using zephlora::test_support::TempDir;

namespace fs = std::filesystem;

// Writes through a temporary stream, so the file is flushed and closed before the statement ends
// and the contents read back later are complete.
void writeText(const fs::path& path, const std::string& text) {
    std::ofstream(path) << text;
}

// Reads the whole file through its stream buffer; used only to compare the small marker texts
// these tests write.
std::string readText(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

// Checks only lead-byte shapes and continuation bits, not overlong forms or code-point ranges,
// which is enough to show that a name was not cut inside a character.
bool isValidUtf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        // The sequence length comes from the lead byte's high bits: below 0x80 is 1, c>>5 == 6 is
        // 2, c>>4 == 14 is 3, c>>3 == 30 is 4; for example, a lead of 0xE2 shifted right by 4
        // gives 14, so three bytes. Any other lead, including a stray continuation byte, gives 0.
        const std::size_t length = c < 0x80         ? 1
                                   : (c >> 5) == 6  ? 2
                                   : (c >> 4) == 14 ? 3
                                   : (c >> 3) == 30 ? 4
                                                    : 0;
        // Rejects a bad lead byte or a sequence that runs past the end, so a name cut
        // mid-character fails here.
        if (length == 0 || i + length > s.size())
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            // Every following byte must have the continuation form 10xxxxxx.
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
                return false;
        }
        i += length;
    }
    return true;
}

// One case: the requested name, whether the source is a folder, names already present in the
// destination, and the file name the move must produce.
struct NameCase {
    std::string name;
    bool isFolder;
    std::vector<std::string> taken;
    std::string expected;
};

// gtest calls this to print a readable case in failure messages instead of raw parameter bytes.
void PrintTo(const NameCase& c, std::ostream* os) {
    *os << (c.isFolder ? "folder " : "file ") << c.name << " -> " << c.expected;
}

class UniqueName : public testing::TestWithParam<NameCase> {};

TEST_P(UniqueName, TakesTheFirstFreeCandidateAndLeavesTakenOnesAlone) {
    const NameCase& c = GetParam();
    TempDir dir;
    const fs::path destination = dir.path() / "dest";
    fs::create_directory(destination);
    // Each taken entry holds text naming itself, so the final loop catches any overwrite by the
    // move.
    for (const auto& name : c.taken)
        writeText(destination / name, "taken " + name);

    const fs::path source = dir.path() / "incoming";
    if (c.isFolder) {
        fs::create_directory(source);
        // A folder source gets one file inside, so the test can check that the contents travel
        // with the folder.
        writeText(source / "inside", "new");
    } else {
        writeText(source, "new");
    }

    const fs::path result = moveToUniqueName(source, destination, c.name, c.isFolder);

    EXPECT_EQ(result, destination / c.expected);
    EXPECT_FALSE(fs::exists(source));
    EXPECT_EQ(readText(c.isFolder ? result / "inside" : result), "new");
    for (const auto& name : c.taken)
        EXPECT_EQ(readText(destination / name), "taken " + name);
}

// The cases show where the counter goes: for files it goes before the last dot ("archive.tar.gz"
// becomes "archive.tar (2).gz"); for folders, for a leading-dot name with no other dot, and for a
// name ending in a dot, it goes at the end.
INSTANTIATE_TEST_SUITE_P(
    Candidates, UniqueName,
    testing::Values(
        NameCase{"Report.pdf", false, {}, "Report.pdf"},
        NameCase{"Report.pdf", false, {"Report.pdf", "Report (2).pdf"}, "Report (3).pdf"},
        // A gap is used: candidates are tried in order, not counted.
        NameCase{"Report.pdf", false, {"Report.pdf", "Report (3).pdf"}, "Report (2).pdf"},
        NameCase{"Photos.2024", true, {"Photos.2024"}, "Photos.2024 (2)"},
        NameCase{"Photos.2024", false, {"Photos.2024"}, "Photos (2).2024"},
        NameCase{"Photos", true, {"Photos"}, "Photos (2)"},
        NameCase{".hidden", false, {".hidden"}, ".hidden (2)"},
        NameCase{"archive.tar.gz", false, {"archive.tar.gz"}, "archive.tar (2).gz"},
        NameCase{".config.json", false, {".config.json"}, ".config (2).json"},
        NameCase{"notes", false, {"notes"}, "notes (2)"},
        NameCase{"ends.", false, {"ends."}, "ends. (2)"}));

TEST(UniqueNameLength, LongMultiByteStemIsShortenedByWholeCharacters) {
    TempDir dir;
    // 84 three-byte characters (252 bytes) + ".txt" = 256 bytes: the first candidate loses one
    // character, the second and third (" (2)" adds 4 bytes) two.
    std::string stem;
    // 84 characters of three bytes each, so any shortening must remove whole three-byte steps.
    for (int i = 0; i < 84; ++i)
        stem += "\xE2\x82\xAC";  // €
    const std::string name = stem + ".txt";

    std::vector<fs::path> results;
    // Three moves of the same name into one directory: the first takes the shortened plain name,
    // so the second and third must fall to the " (2)" and " (3)" candidates.
    for (int i = 0; i < 3; ++i) {
        const fs::path source = dir.path() / ("in" + std::to_string(i));
        writeText(source, std::to_string(i));
        results.push_back(moveToUniqueName(source, dir.path(), name, false));
    }
    const std::string first = results[0].filename().string();
    const std::string second = results[1].filename().string();
    const std::string third = results[2].filename().string();
    EXPECT_EQ(first, stem.substr(0, 83 * 3) + ".txt");
    EXPECT_EQ(second, stem.substr(0, 82 * 3) + " (2).txt");
    EXPECT_EQ(third, stem.substr(0, 82 * 3) + " (3).txt");
    // Every saved name must stay below 256 bytes and still decode as UTF-8.
    for (const auto& saved : {first, second, third}) {
        EXPECT_LT(saved.size(), 256u);
        EXPECT_TRUE(isValidUtf8(saved)) << saved;
    }
}

TEST(UniqueNameLength, FourByteCharactersAreNeverSplit) {
    TempDir dir;
    std::string name;
    for (int i = 0; i < 63; ++i)
        name += "\xF0\x9F\x93\xB7";  // 📷, 252 bytes, a folder
    // The taken folder forces a " (2)" candidate, which can only fit by dropping one whole
    // four-byte character.
    fs::create_directory(dir.path() / name);
    fs::create_directory(dir.path() / "in");
    const fs::path result = moveToUniqueName(dir.path() / "in", dir.path(), name, true);
    // " (2)" needs 4 bytes: 252 + 4 = 256, so exactly one character goes.
    EXPECT_EQ(result.filename().string(), name.substr(0, 62 * 4) + " (2)");
    EXPECT_TRUE(isValidUtf8(result.filename().string()));
}

TEST(UniqueNameFailure, AllThousandCandidatesTakenIsDestinationRejected) {
    TempDir dir;
    const fs::path destination = dir.path() / "dest";
    fs::create_directory(destination);
    writeText(destination / "a.txt", "");
    // Together with a.txt these are 1000 taken names, so every candidate the function will try is
    // occupied.
    for (int n = 2; n <= 1000; ++n) {
        writeText(destination / ("a (" + std::to_string(n) + ").txt"), "");
    }
    writeText(dir.path() / "in", "new");
    try {
        moveToUniqueName(dir.path() / "in", destination, "a.txt", false);
        FAIL() << "no error";
    } catch (const TransferError& e) {
        EXPECT_EQ(e.kind(), TransferError::Kind::destinationRejected);
    }
    // After the refusal the source must still be in place, and no candidate beyond the limit may
    // have been created.
    EXPECT_EQ(readText(dir.path() / "in"), "new");
    EXPECT_FALSE(fs::exists(destination / "a (1001).txt"));
}

TEST(UniqueNameFailure, OtherErrorsAreThrownAtOnce) {
    TempDir dir;
    writeText(dir.path() / "in", "new");
    try {
        // The destination directory does not exist, so the move must fail with
        // no_such_file_or_directory as a std::system_error and leave the source untouched.
        moveToUniqueName(dir.path() / "in", dir.path() / "missing", "a.txt", false);
        FAIL() << "no error";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
    }
    EXPECT_EQ(readText(dir.path() / "in"), "new");
}

}  // namespace
}  // namespace zephlora
