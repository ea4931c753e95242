/*
 * Table-driven test that runs detectLinks on sample text with two allowed bare hosts. Each named
 * case lists the links expected, in the order they appear, and an empty list where none should be
 * found.
 */
#include "media/link_detector.h"

#include <array>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace zephlora {
namespace {

struct DetectCase {
    std::string label;
    std::string_view text;
    std::vector<std::string> links;
};

// Makes gtest print only the label when it shows a failing parameter, not the whole text.
void PrintTo(const DetectCase& c, std::ostream* out) {
    *out << c.label;
}

class DetectLinksTest : public ::testing::TestWithParam<DetectCase> {};

TEST_P(DetectLinksTest, FindsLinksInOrder) {
    // Text starting with these hosts counts as a link without a scheme, and the cases show the
    // host must be followed by a path and stand as a whole word.
    static constexpr std::array<std::string_view, 2> kBareHosts = {"example.com",
                                                                   "www.example.com"};
    EXPECT_EQ(detectLinks(GetParam().text, kBareHosts), GetParam().links);
}

// The last argument names each instance after its label, so labels must be unique and valid gtest
// names.
INSTANTIATE_TEST_SUITE_P(
    Cases, DetectLinksTest,
    ::testing::Values(
        DetectCase{"InOrder",
                   "b http://b.test/1 a HTTPS://a.test/2",
                   {"http://b.test/1", "HTTPS://a.test/2"}},
        DetectCase{"SentencePunctuationLeftOff",
                   "see https://a.test/x?y=1. Or https://b.test/!",
                   {"https://a.test/x?y=1", "https://b.test/"}},
        DetectCase{"UnmatchedParenthesisLeftOff",
                   "(https://a.test/x_(y)) [https://b.test/]",
                   {"https://a.test/x_(y)", "https://b.test/"}},
        DetectCase{"EndsAtForbiddenCharacters",
                   "<https://a.test/x>\"https://b.test/y\"",
                   {"https://a.test/x", "https://b.test/y"}},
        DetectCase{"EndsAtNonAscii", "https://a.test/x\u2026more", {"https://a.test/x"}},
        DetectCase{"SchemeInsideAWord", "xhttps://a.test/x", {}},
        DetectCase{"BareHostGetsScheme",
                   "go to www.example.com/watch now",
                   {"https://www.example.com/watch"}},
        DetectCase{"BareHostNeedsPath", "example.com and example.com?x", {}},
        DetectCase{"BareHostInsideAnotherHost", "notexample.com/x sub.example.com/x", {}},
        DetectCase{"NoLinks", "nothing here: http:/ https//", {}}),
    [](const auto& info) { return info.param.label; });

}  // namespace
}  // namespace zephlora
