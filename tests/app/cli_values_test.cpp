/*
 * Tables of text inputs check the pure parsers the command line uses for playback positions,
 * network addresses, pasted codes and item ids given by prefix. Each parser returns an optional or
 * a variant, so bad input shows up as nullopt, NoMatch or Ambiguous and is never thrown. Every
 * loop attaches the input text to a failure so the failing row is named. The prefix length from
 * uniquePrefixLength is fed back into matchId to show the two agree.
 */
#include <gtest/gtest.h>

#include "app/cli_values.h"

namespace zephlora::cli::values {
namespace {

// Plain seconds and h:m:s forms are stored over a timescale of 600. So 12.5 becomes 7500, and
// 2:05.25 is 125.25 × 600 = 75150. A value/timescale pair is kept as given. A trailing /paused
// clears the playing flag, and any other suffix is rejected.
TEST(CliValues, PlaybackInSecondsOrValueOverTimescale) {
    const struct {
        const char* text;
        std::optional<PlaybackPosition> expected;
    } cases[] = {
        {"12.5", PlaybackPosition{7500, 600, true}},
        {"0", PlaybackPosition{0, 600, true}},
        {"1:02:05", PlaybackPosition{3725 * 600, 600, true}},
        {"2:05.25", PlaybackPosition{75150, 600, true}},
        {"12.5/paused", PlaybackPosition{7500, 600, false}},
        {"7325/600", PlaybackPosition{7325, 600, true}},
        {"7325/600/paused", PlaybackPosition{7325, 600, false}},
        {"1:60", std::nullopt},     // seconds past a minute
        {"1:60:00", std::nullopt},  // minutes past an hour
        {"-1", std::nullopt},
        {"-5/600", std::nullopt},
        {"5/0", std::nullopt},
        {"5/600/playing", std::nullopt},
        {"paused", std::nullopt},
        {"1.5/600", std::nullopt},
        {"", std::nullopt},
        {"1e3", std::nullopt},
        {"99999999999999999999", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parsePlayback(QString::fromUtf8(c.text)), c.expected) << c.text;
}

// Accepted ports run from 1 to 65535 and the host must not be empty. An IPv6 literal needs
// brackets, and the stored host is the part inside them.
TEST(CliValues, AddressesWithPorts) {
    EXPECT_EQ(parseAddress("192.168.1.20:52000"), (tcp::Endpoint{"192.168.1.20", 52000}));
    EXPECT_EQ(parseAddress("[::1]:5000"), (tcp::Endpoint{"::1", 5000}));
    EXPECT_EQ(parseAddress("studio.local:1"), (tcp::Endpoint{"studio.local", 1}));
    for (const char* bad : {"nonsense", "host:0", "host:65536", ":5000", "::1:5000", "host:"})
        EXPECT_FALSE(parseAddress(bad)) << bad;
}

// Whitespace inside the code is dropped as well as at its ends, so a code broken across lines
// joins back into one.
TEST(CliValues, CodesLoseEveryWhitespace) {
    EXPECT_EQ(compactCode("  ZEPHLYN1.abc\n  def\r\n\tghi \n"),
              QStringLiteral("ZEPHLYN1.abcdefghi"));
    EXPECT_EQ(compactCode("ZEPHLYN1.abc"), QStringLiteral("ZEPHLYN1.abc"));
}

// Matching ignores case and hyphens. A prefix shared by two ids gives Ambiguous, while empty text,
// non-hex text or text longer than any id gives NoMatch.
TEST(CliValues, IdsByUniquePrefix) {
    const Uuid a = *Uuid::parse("3F2504E0-4F89-41D3-9A0C-0305E82C3301");
    const Uuid b = *Uuid::parse("3F2504E0-AAAA-41D3-9A0C-0305E82C3301");
    const Uuid c = *Uuid::parse("77777777-0000-4000-8000-000000000000");
    const std::vector<Uuid> ids{a, b, c};
    const struct {
        const char* text;
        IdMatch expected;
    } cases[] = {
        {"7", c},
        {"3f2504e0-4", a},
        {"3F2504E04F89", a},  // hyphens optional
        {"3F2504E0-A", b},
        {"3F2504E0", Ambiguous{}},
        {"3f2504e0-4f89-41d3-9a0c-0305e82c3301", a},
        {"8", NoMatch{}},
        {"", NoMatch{}},
        {"XYZ", NoMatch{}},
        {"3F2504E0-4F89-41D3-9A0C-0305E82C33011", NoMatch{}},
    };
    for (const auto& c : cases) {
        const IdMatch got = matchId(ids, QString::fromUtf8(c.text));
        // The variant index is compared first, so Ambiguous and NoMatch need no equality of their
        // own; only a Uuid result is compared by value.
        EXPECT_EQ(got.index(), c.expected.index()) << c.text;
        if (const Uuid* id = std::get_if<Uuid>(&c.expected)) {
            ASSERT_TRUE(std::holds_alternative<Uuid>(got)) << c.text;
            EXPECT_EQ(std::get<Uuid>(got), *id) << c.text;
        }
    }
}

// The length never drops below 8, even with no ids. It counts characters of the hyphenated form,
// and a and b first differ in the 13th.
TEST(CliValues, ShortIdsTellItemsApart) {
    const Uuid a = *Uuid::parse("3F2504E0-4F89-41D3-9A0C-0305E82C3301");
    const Uuid b = *Uuid::parse("3F2504E0-4F8A-41D3-9A0C-0305E82C3301");
    const Uuid c = *Uuid::parse("77777777-0000-4000-8000-000000000000");
    EXPECT_EQ(uniquePrefixLength({}), 8);
    EXPECT_EQ(uniquePrefixLength({a, c}), 8);
    // "3F2504E0-4F8" is shared: 13 characters tell them apart.
    EXPECT_EQ(uniquePrefixLength({a, b, c}), 13);
    // Cutting a's upper-case text to that length must pick out a alone, which ties
    // uniquePrefixLength to matchId.
    const int length = uniquePrefixLength({a, b});
    EXPECT_TRUE(std::holds_alternative<Uuid>(
        matchId({a, b}, QString::fromStdString(a.upper()).left(length))));
}

}  // namespace
}  // namespace zephlora::cli::values
