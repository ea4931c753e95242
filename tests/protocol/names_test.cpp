/*
 * Checks the name rules in protocol/names through table-driven gtest suites. isValidName and
 * isValidPath accept or refuse item names and paths, safeItemName turns any name into one that can
 * be stored, and escapeControlCharacters renders a name as visible text. Each parameter struct
 * holds an input and its expected result. PrintTo and the name generators keep failing cases
 * readable.
 */
#include "protocol/names.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zephlora {
namespace {

using namespace std::string_literals;

struct NameCase {
    std::string name;
    bool valid;
    // Prints only the name, so gtest shows a failing case as its escaped text rather than a byte
    // dump of the whole struct.
    friend void PrintTo(const NameCase& c, std::ostream* out) {
        *out << ::testing::PrintToString(c.name);
    }
};

class ValidNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(ValidNameTest, Judges) {
    EXPECT_EQ(isValidName(GetParam().name), GetParam().valid) << GetParam().name;
}

// The 255 limit counts bytes, not characters. 127 + 2 bytes of é + 126 is 255 and passes, while
// 254 + 2 is 256 and fails like 256 plain bytes. A backslash is an ordinary character. A lone
// Latin-1 byte, a truncated lead byte and an encoded surrogate all fail as invalid UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Names, ValidNameTest,
    ::testing::Values(
        NameCase{"Report.pdf", true}, NameCase{".hidden", true}, NameCase{"...", true},
        NameCase{"a\\b", true}, NameCase{"é", true}, NameCase{std::string(255, 'x'), true},
        NameCase{std::string(127, 'x') + "\u00e9" + std::string(126, 'x'), true},
        NameCase{std::string(256, 'x'), false}, NameCase{std::string(254, 'x') + "\u00e9", false},
        NameCase{"", false}, NameCase{".", false}, NameCase{"..", false}, NameCase{"a/b", false},
        NameCase{"/", false}, NameCase{"a\0b"s, false},
        // Not text at all: such a name cannot travel in a JSON message.
        NameCase{"caf\xe9", false}, NameCase{"\xc3", false}, NameCase{"\xed\xa0\x80", false}));

// One bad component spoils the path wherever it stands.
TEST(ValidPath, TakesOneTo128ValidComponents) {
    EXPECT_FALSE(isValidPath({}));
    EXPECT_TRUE(isValidPath({"a"}));
    EXPECT_TRUE(isValidPath(std::vector<std::string>(128, "a")));
    EXPECT_FALSE(isValidPath(std::vector<std::string>(129, "a")));
    EXPECT_FALSE(isValidPath({"..", "a"}));
    EXPECT_FALSE(isValidPath({"a", ""}));
    EXPECT_FALSE(isValidPath({"a", "b/c"}));
    EXPECT_FALSE(isValidPath({"a", "."}));
}

struct SafeNameCase {
    std::string name;
    std::string safe;
    friend void PrintTo(const SafeNameCase& c, std::ostream* out) {
        *out << ::testing::PrintToString(c.name);
    }
};

class SafeItemNameTest : public ::testing::TestWithParam<SafeNameCase> {};

TEST_P(SafeItemNameTest, Replaces) {
    EXPECT_EQ(safeItemName(GetParam().name), GetParam().safe);
}

// Each separator or control character becomes one '_', even the two-byte U+0085. Surrounding
// spaces are dropped, so " x/ " gives "x_". An empty, "." or ".." name, or one of 300 bytes, falls
// back to "Item". Other leading dots, as in ".hidden" and "...", are kept.
INSTANTIATE_TEST_SUITE_P(
    Names, SafeItemNameTest,
    ::testing::Values(SafeNameCase{"Report.pdf", "Report.pdf"}, SafeNameCase{"a/b", "a_b"},
                      SafeNameCase{".", "Item"}, SafeNameCase{"..", "Item"},
                      SafeNameCase{"", "Item"}, SafeNameCase{".hidden", ".hidden"},
                      SafeNameCase{"...", "..."}, SafeNameCase{" x/ ", "x_"},
                      SafeNameCase{"../../etc/passwd", "_.._etc_passwd"},
                      SafeNameCase{"a\0b/c"s, "a_b_c"}, SafeNameCase{"tab\t/", "tab__"},
                      SafeNameCase{"c1\u0085/", "c1__"}, SafeNameCase{"/", "_"},
                      SafeNameCase{std::string(300, 'x'), "Item"}));

struct EscapeCase {
    const char* label;
    std::string text;
    std::string shown;
};

class EscapeControlCharactersTest : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(EscapeControlCharactersTest, ShowsControlsAsText) {
    EXPECT_EQ(escapeControlCharacters(GetParam().text), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Names, EscapeControlCharactersTest,
    ::testing::Values(
        EscapeCase{"plain", "Report.pdf", "Report.pdf"},
        // A name a peer chose to retitle the window, clear the screen and colour the terminal.
        EscapeCase{"titleClearColour", "\x1B]0;owned title\x07\x1B[2J\x1B[31m red.txt",
                   R"(\x1B]0;owned title\x07\x1B[2J\x1B[31m red.txt)"},
        EscapeCase{"lineBreaksNulDel", "tab\tline\r\nnul\0del\x7F"s,
                   R"(tab\x09line\x0D\x0Anul\x00del\x7F)"},
        EscapeCase{"c1InUtf8", "csi\u009B31m nel\u0085", R"(csi\u009B31m nel\u0085)"},
        EscapeCase{"strayBytes",
                   "stray\x9B"
                   "31m \xFF \xC2",
                   R"(stray\x9B31m \xFF \xC2)"},
        // A name that would show as "evilexe.txt", and every other reordering control.
        EscapeCase{"bidiControls",
                   "evil\u202Etxt.exe \u202A\u202B\u202C\u202D \u2066\u2067\u2068\u2069 "
                   "\u200E\u200F\u061C",
                   R"(evil\u202Etxt.exe \u202A\u202B\u202C\u202D \u2066\u2067\u2068\u2069 )"
                   R"(\u200E\u200F\u061C)"},
        // Spaces, letters and symbols beyond ASCII, and text that only looks like an escape.
        EscapeCase{"printableKept", "\u00A0caf\u00E9 \u2028 \U0001F600 \\x1B",
                   "\u00A0caf\u00E9 \u2028 \U0001F600 \\x1B"}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace zephlora
