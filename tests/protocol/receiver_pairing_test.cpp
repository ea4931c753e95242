/*
 * Tests ReceiverPairing: generating a fresh id and 32-byte secret, printing them as a pairing code
 * made of a prefix, the upper-case id and the padded base64 secret, and parsing such codes back.
 * Parsing tolerates surrounding white space, repeated dots and a lower-case id. The JSON form used
 * for storage is tested as well. A fixed fixture with a known id and the secret bytes 0 to 31
 * anchors the expected strings, and round trips cover generated pairings. Parsed codes must carry
 * exactly 32 secret bytes, while JSON decoding accepts any length.
 */
#include "protocol/receiver_pairing.h"

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zephlora {
namespace {

constexpr std::string_view kId = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
// The secret bytes 0, 1, ..., 31.
constexpr std::string_view kSecret = "AAUIAtANDqtOTPzRFC1OWrPPAwXKESOQNOeeKrhjHt1=";
// The expected code for fixture(): the prefix, id and secret joined by dots.
const std::string kCode = "ZEPHLYN1." + std::string(kId) + "." + std::string(kSecret);

ReceiverPairing fixture() {
    // parse returns an optional, dereferenced here because kId is well formed; the secret starts
    // empty and is filled below.
    ReceiverPairing pairing{*Uuid::parse(kId), {}};
    for (std::uint8_t i = 0; i < 32; ++i)
        pairing.secret.push_back(i);
    return pairing;
}

TEST(ReceiverPairingTest, GenerateMakesARandomVersion4IdAnd32Bytes) {
    const ReceiverPairing a = ReceiverPairing::generate();
    const ReceiverPairing b = ReceiverPairing::generate();
    EXPECT_EQ(a.secret.size(), 32u);
    // In the hyphenated form, index 14 is the first character of the third group (8 hex, hyphen, 4
    // hex, hyphen), which holds the version digit.
    EXPECT_EQ(a.id.upper()[14], '4');
    // The two generations differ, so neither part is a fixed value.
    EXPECT_NE(a.id, b.id);
    EXPECT_NE(a.secret, b.secret);
}

TEST(ReceiverPairingTest, CodeIsPrefixUpperCaseIdAndPaddedBase64) {
    EXPECT_EQ(fixture().code(), kCode);
    // 90 = 9 for the prefix, 36 for the hyphenated id, 1 for the dot and 44 for 32 bytes in padded
    // base64.
    EXPECT_EQ(kCode.size(), 90u);

    const ReceiverPairing generated = ReceiverPairing::generate();
    const std::string code = generated.code();
    EXPECT_EQ(code.size(), 90u);
    EXPECT_EQ(code.substr(0, 9), "ZEPHLYN1.");
    // 32 bytes leave 2 over after ten 3-byte groups, so the padded base64 ends in one '='.
    EXPECT_EQ(code.back(), '=');
    EXPECT_EQ(ReceiverPairing::parse(code), generated);
}

TEST(ReceiverPairingTest, ServiceNameIsTheLowerCaseId) {
    EXPECT_EQ(fixture().serviceName(), "e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
}

// Flipping only the last secret bit, or replacing only the id, breaks equality, so both fields
// take part in it.
TEST(ReceiverPairingTest, EqualityComparesIdAndSecret) {
    const ReceiverPairing base = fixture();
    ReceiverPairing otherSecret = base;
    otherSecret.secret.back() ^= 1;
    ReceiverPairing otherId = base;
    otherId.id = Uuid::random();
    EXPECT_EQ(base, fixture());
    EXPECT_NE(base, otherSecret);
    EXPECT_NE(base, otherId);
}

struct ParseCase {
    const char* label;
    std::string text;
};

class AcceptedCodeTest : public ::testing::TestWithParam<ParseCase> {};

// Each accepted variant decodes to the fixture and prints back as the canonical kCode.
TEST_P(AcceptedCodeTest, ParsesToTheSamePairing) {
    const auto parsed = ReceiverPairing::parse(GetParam().text);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(*parsed, fixture());
    // Whatever case the id came in, it is printed upper-case again.
    EXPECT_EQ(parsed->code(), kCode);
}

const std::string kLowerId = "e621e1f8-c36c-495a-93fc-0c247a3e6e5f";

// Accepted: ASCII and Unicode white space around the code, empty pieces from extra dots, and a
// lower-case id.
INSTANTIATE_TEST_SUITE_P(
    Codes, AcceptedCodeTest,
    ::testing::Values(
        ParseCase{"bare", kCode}, ParseCase{"leadingSpaceTrailingNewline", " " + kCode + "\n"},
        ParseCase{"tabsAndCrLf", "\t \r\n" + kCode + "\r\n\t"},
        ParseCase{"unicodeSpaces", "\u00A0" + kCode + "\u2028\u3000"},
        ParseCase{"doubledFirstDot", "ZEPHLYN1.." + std::string(kId) + "." + std::string(kSecret)},
        ParseCase{"leadingAndTrailingDots", "." + kCode + ".."},
        ParseCase{"lowerCaseId", "ZEPHLYN1." + kLowerId + "." + std::string(kSecret)}),
    [](const auto& info) { return std::string(info.param.label); });

class RefusedCodeTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(RefusedCodeTest, GivesNone) {
    EXPECT_EQ(ReceiverPairing::parse(GetParam().text), std::nullopt);
}

// Builds a code with a valid prefix and id, so only the secret decides acceptance.
std::string withSecret(std::string_view secret) {
    return "ZEPHLYN1." + std::string(kId) + "." + std::string(secret);
}

// Refused: the wrong piece count, prefix case or version, an id not in plain hyphenated form, and
// a secret that is unpadded, the wrong length, split by a line break or in the URL-safe alphabet.
// White space inside the code and malformed UTF-8 next to it are refused too.
INSTANTIATE_TEST_SUITE_P(
    Codes, RefusedCodeTest,
    ::testing::Values(
        ParseCase{"empty", ""}, ParseCase{"onlyWhiteSpace", " \n\t"},
        ParseCase{"fourthPiece", kCode + ".AAAA"},
        ParseCase{"twoPieces", "ZEPHLYN1." + std::string(kId)},
        ParseCase{"lowerCasePrefix", "zephlyn1." + std::string(kId) + "." + std::string(kSecret)},
        ParseCase{"otherVersion", "ZEPHLYN2." + std::string(kId) + "." + std::string(kSecret)},
        ParseCase{"idWithoutHyphens",
                  "ZEPHLYN1.E621E1F8C36C495A93FC0C247A3E6E5F." + std::string(kSecret)},
        ParseCase{"idInBraces", "ZEPHLYN1.{" + std::string(kId) + "}." + std::string(kSecret)},
        ParseCase{"unpadded43Chars", withSecret(kSecret.substr(0, 43))},
        ParseCase{"secretOf31Bytes", withSecret("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHg==")},
        ParseCase{"secretOf33Bytes", withSecret("AANCHuHRBdwMWTyNGV5FImUXTkXKLWTRILvdCajaDi0y")},
        ParseCase{"lineBreakInSecret",
                  withSecret("AAUIAtANDqtOTPzRFC1OWrPP\nAwXKESOQNOeeKrhjHt1=")},
        ParseCase{"urlSafeAlphabet", withSecret("-_OWOhGOFojPGBdMDJ6HDvRSYsRPDNMOUXoiLqpbLo7=")},
        ParseCase{"spaceInsideCode", "ZEPHLYN1. " + std::string(kId) + "." + std::string(kSecret)},
        // Malformed UTF-8 around the code is never white space: overlong spaces and no-break
        // spaces, a cut-off sequence.
        ParseCase{"overlongSpaceInFront", "\xC0\xA0" + kCode},
        ParseCase{"overlongSpaceBehind", kCode + "\xC0\xA0"},
        ParseCase{"threeByteOverlongNoBreakSpace", "\xE0\x82\xA0" + kCode},
        ParseCase{"threeByteOverlongSpaceBehind", kCode + "\xE0\x80\xA0"},
        ParseCase{"truncatedNoBreakSpace", "\xC2" + kCode}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(ReceiverPairingJsonTest, EncodesUpperCaseIdAndPaddedBase64) {
    EXPECT_EQ(json::encode(fixture()),
              R"({"id":")" + std::string(kId) + R"(","secret":")" + std::string(kSecret) + R"("})");
}

// Keys may come in either order, the id may be lower case, and an unknown extra key is ignored.
TEST(ReceiverPairingJsonTest, DecodesInAnyKeyOrderAndEitherCase) {
    EXPECT_EQ(json::decodePairing(json::encode(fixture())), fixture());
    EXPECT_EQ(json::decodePairing(R"({"secret":")" + std::string(kSecret) + R"(","id":")" +
                                  kLowerId + R"(","extra":1})"),
              fixture());
}

// Unlike parse, decoding does not require 32 secret bytes; "AAEC" yields three.
TEST(ReceiverPairingJsonTest, DecodingLeavesTheSecretLengthAlone) {
    const ReceiverPairing pairing =
        json::decodePairing(R"({"id":")" + std::string(kId) + R"(","secret":"AAEC"})");
    EXPECT_EQ(pairing.secret, (crypto::Bytes{0, 1, 2}));
}

class BadPairingJsonTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(BadPairingJsonTest, IsADecodeError) {
    EXPECT_THROW(json::decodePairing(GetParam().text), JsonDecodeError);
}

INSTANTIATE_TEST_SUITE_P(
    Documents, BadPairingJsonTest,
    ::testing::Values(
        ParseCase{"notJson", "{"}, ParseCase{"array", "[]"},
        ParseCase{"missingId", R"({"secret":"AAEC"})"},
        ParseCase{"missingSecret", R"({"id":")" + std::string(kId) + R"("})"},
        ParseCase{"nullSecret", R"({"id":")" + std::string(kId) + R"(","secret":null})"},
        ParseCase{"idNotAUuid", R"({"id":"mac","secret":"AAEC"})"},
        ParseCase{"idNotAString", R"({"id":7,"secret":"AAEC"})"},
        ParseCase{"secretNotBase64", R"({"id":")" + std::string(kId) + R"(","secret":"AA EC"})"}),
    [](const auto& info) { return std::string(info.param.label); });

// Checking a short prefix of the encoded secret as well catches a printer that shows only part of
// it.
TEST(ReceiverPairingTest, TestPrinterShowsTheIdButNeverTheSecret) {
    const std::string printed = ::testing::PrintToString(fixture());
    EXPECT_THAT(printed, ::testing::HasSubstr(std::string(kId)));
    EXPECT_THAT(printed, ::testing::Not(::testing::HasSubstr(std::string(kSecret))));
    EXPECT_THAT(printed, ::testing::Not(::testing::HasSubstr("AAECAwQF")));
}

}  // namespace
}  // namespace zephlora
