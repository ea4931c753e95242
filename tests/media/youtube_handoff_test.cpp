/*
 * Tests YouTubeHandoff across its uses: reading a video identifier and optional start time from a
 * URL, a time string or pasted text cut at a character limit; start labels, link-file names and
 * the canonical watch link; writing and reading property-list link files that carry a marker key;
 * and staging such a file into a fresh folder under the cache. Links in the cases name hosts by
 * role, and expand fills in the names from youtube_hosts at run time. The file tests each run in a
 * private folder that also serves as TMPDIR and the XDG cache root.
 */
#include "media/youtube_handoff.h"

#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>
#include <QString>

#include "media/youtube_hosts.h"
#include "protocol/uuid.h"
#include "support/scratch.h"

namespace zephlora {

// Lets gtest print a handoff as "(id, seconds)" or "(id, no start)" in failure messages. It lives
// in the type's own namespace so that argument-dependent lookup finds it.
void PrintTo(const YouTubeHandoff& handoff, std::ostream* out) {
    *out << "(" << handoff.videoID << ", ";
    if (handoff.seconds) {
        *out << *handoff.seconds;
    } else {
        *out << "no start";
    }
    *out << ")";
}

namespace {

namespace fs = std::filesystem;
using Handoff = YouTubeHandoff;

// The 11-character identifier used by every case. Cases a character shorter or longer are refused.
constexpr std::string_view kID = "dQw4w9WgXcQ";

// Test links name hosts by role, so that they hold for whatever names the build configures:
// {main}, {www}, {mobile}, {music}, {short}, and {WWW} for the www host in capitals; {id} is kID.
std::string expand(std::string_view pattern) {
    // Each placeholder is paired with the configured host name, or with kID, that replaces it.
    static const std::pair<std::string_view, std::string_view> kPlaceholders[] = {
        {"{main}", youtube_hosts::mainDomain},     {"{www}", youtube_hosts::wwwHost},
        {"{mobile}", youtube_hosts::mobileHost},   {"{music}", youtube_hosts::musicHost},
        {"{short}", youtube_hosts::shortLinkHost}, {"{id}", kID},
    };
    // An upper-case copy of the www host, used to show that host matching ignores case.
    std::string upperWww(youtube_hosts::wwwHost);
    for (char& c : upperWww)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string text(pattern);
    // Handled apart from the table because it needs the upper-cased copy rather than a configured
    // constant.
    for (std::size_t at = text.find("{WWW}"); at != std::string::npos; at = text.find("{WWW}"))
        text.replace(at, 5, upperWww);
    for (const auto& [placeholder, value] : kPlaceholders) {
        // The next search starts after the inserted value, so a value that happened to contain its
        // own placeholder would not be expanded again without end.
        for (std::size_t at = text.find(placeholder); at != std::string::npos;
             at = text.find(placeholder, at + value.size()))
            text.replace(at, placeholder.size(), value);
    }
    return text;
}

// The expected parse result for kID with an optional start. It is wrapped in optional so it
// compares directly with what the parsers return.
std::optional<Handoff> video(std::optional<int> seconds = std::nullopt) {
    return Handoff{std::string(kID), seconds};
}

// Names a parameterised case by its label, in test names and in messages.
template <typename Case>
std::string caseName(const ::testing::TestParamInfo<Case>& info) {
    // gtest accepts only letters, digits and underscores in test names, so every label is written
    // as a single CamelCase word.
    return info.param.label;
}

// Any case type with a label member prints as that label, so failure messages name the case
// instead of dumping its bytes.
template <typename Case>
requires requires(const Case& c) {
    c.label;
}
void PrintTo(const Case& c, std::ostream* out) {
    *out << c.label;
}

// --- parseURL ---------------------------------------------------------------------------------

struct URLCase {
    std::string label;
    // A view of a literal that expand turns into the real link before parsing.
    std::string_view url;  // with placeholders
    // std::nullopt means the link must be refused.
    std::optional<Handoff> expected;
};

class ParseURLTest : public ::testing::TestWithParam<URLCase> {};

TEST_P(ParseURLTest, Parses) {
    const std::string url = expand(GetParam().url);
    // The expanded URL is streamed on failure, so the message shows the real host names.
    EXPECT_EQ(Handoff::parseURL(url), GetParam().expected) << url;
}

// Accepted forms are watch?v= on any of the four hosts, /shorts/, /live/ and /embed/ paths, and a
// bare identifier on the short host. Scheme and host compare without case, empty path segments are
// skipped, and the first v item decides. A percent escape inside the identifier is decoded and
// must still produce kID.
INSTANTIATE_TEST_SUITE_P(
    Forms, ParseURLTest,
    ::testing::Values(
        URLCase{"WatchOnWww", "https://{www}/watch?v={id}", video()},
        URLCase{"WatchOnMainDomain", "https://{main}/watch?v={id}", video()},
        URLCase{"WatchOnMobile", "https://{mobile}/watch?v={id}", video()},
        URLCase{"WatchOnMusic", "https://{music}/watch?v={id}", video()},
        URLCase{"PlainHttp", "http://{www}/watch?v={id}", video()},
        URLCase{"Shorts", "https://{www}/shorts/{id}", video()},
        URLCase{"Live", "https://{mobile}/live/{id}", video()},
        URLCase{"Embed", "https://{main}/embed/{id}", video()},
        URLCase{"ShortLink", "https://{short}/{id}", video()},
        URLCase{"SchemeAndHostInCapitals", "HTTPS://{WWW}/watch?v={id}", video()},
        URLCase{"EmptySegmentsDropped", "https://{www}//watch/?v={id}", video()},
        URLCase{"OtherQueryItemsFirst", "https://{www}/watch?feature=share&v={id}&list=x", video()},
        URLCase{"FirstVWins", "https://{www}/watch?v={id}&v=aaaaaaaaaaa", video()},
        URLCase{"EscapedIdentifierIsDecoded", "https://{www}/watch?v=dQw4w9WgXc%51", video()}),
    caseName<URLCase>);

// The short host takes only a single identifier segment. Hosts must match exactly, with no suffix,
// prefix, other subdomain or trailing dot. Path words and query names are case-sensitive. Any user
// info or port, a scheme other than http or https, a missing "//", an identifier that is not 11
// allowed characters, a bad escape, a space, or a second fragment each refuse the whole link. An
// invalid first v refuses instead of falling back to a later one.
INSTANTIATE_TEST_SUITE_P(
    Refused, ParseURLTest,
    ::testing::Values(
        URLCase{"ShortLinkWithTwoSegments", "https://{short}/{id}/x", std::nullopt},
        URLCase{"ShortLinkWatchForm", "https://{short}/watch?v={id}", std::nullopt},
        URLCase{"ShortsOnShortLinkHost", "https://{short}/shorts/{id}", std::nullopt},
        URLCase{"OtherHost", "https://video.example/watch?v={id}", std::nullopt},
        URLCase{"LookAlikeSuffix", "https://{www}.evil.example/watch?v={id}", std::nullopt},
        URLCase{"LookAlikePrefix", "https://evil{main}/watch?v={id}", std::nullopt},
        URLCase{"OtherSubdomain", "https://gaming.{main}/watch?v={id}", std::nullopt},
        URLCase{"HostWithTrailingDot", "https://{www}./watch?v={id}", std::nullopt},
        URLCase{"SegmentNameInCapitals", "https://{www}/Shorts/{id}", std::nullopt},
        URLCase{"WatchInCapitals", "https://{www}/WATCH?v={id}", std::nullopt},
        URLCase{"QueryNameInCapitals", "https://{www}/watch?V={id}", std::nullopt},
        URLCase{"ShortsWithoutIdentifier", "https://{www}/shorts/", std::nullopt},
        URLCase{"ShortsWithExtraSegment", "https://{www}/shorts/{id}/x", std::nullopt},
        URLCase{"UnknownForm", "https://{www}/clip/{id}", std::nullopt},
        URLCase{"WatchWithoutV", "https://{www}/watch?t=5", std::nullopt},
        URLCase{"VWithoutValue", "https://{www}/watch?v&v={id}", std::nullopt},
        URLCase{"FirstVInvalid", "https://{www}/watch?v=short&v={id}", std::nullopt},
        URLCase{"UserName", "https://someone@{www}/watch?v={id}", std::nullopt},
        URLCase{"UserAndPassword", "https://someone:secret@{www}/watch?v={id}", std::nullopt},
        URLCase{"EmptyUserInfo", "https://@{www}/watch?v={id}", std::nullopt},
        URLCase{"Port", "https://{www}:443/watch?v={id}", std::nullopt},
        URLCase{"EmptyPort", "https://{www}:/watch?v={id}", std::nullopt},
        URLCase{"OtherScheme", "ftp://{www}/watch?v={id}", std::nullopt},
        URLCase{"ScriptScheme", "javascript://{www}/watch?v={id}", std::nullopt},
        URLCase{"NoAuthority", "https:{www}/watch?v={id}", std::nullopt},
        URLCase{"NoScheme", "{www}/watch?v={id}", std::nullopt},
        URLCase{"IdentifierOf10", "https://{short}/dQw4w9WgXc", std::nullopt},
        URLCase{"IdentifierOf12", "https://{short}/dQw4w9WgXcQQ", std::nullopt},
        URLCase{"IdentifierWithDot", "https://{www}/watch?v=dQw4w9WgX.Q", std::nullopt},
        URLCase{"IdentifierWithPercent", "https://{www}/watch?v=dQw4w9WgX%25", std::nullopt},
        URLCase{"IdentifierWithSlash", "https://{www}/watch?v=dQw4w9/gXcQ", std::nullopt},
        URLCase{"MalformedEscape", "https://{www}/watch?v={id}&x=%zz", std::nullopt},
        URLCase{"Space", "https://{www}/watch?v={id} ", std::nullopt},
        URLCase{"TwoFragments", "https://{www}/watch?v={id}#t=1#t=2", std::nullopt},
        URLCase{"Empty", "", std::nullopt}),
    caseName<URLCase>);

// A fragment t overrides the query, and an empty fragment t gives way to it. Only the first query
// t is looked at: a malformed or empty one gives way to start, but never to a later t. Times above
// 604800 or below zero drop the start but keep the link. Escapes are decoded before the time is
// read, so "1%6D" reads as a minutes form worth 60.
INSTANTIATE_TEST_SUITE_P(
    StartTime, ParseURLTest,
    ::testing::Values(
        URLCase{"QueryT", "https://{www}/watch?v={id}&t=1m30s", video(90)},
        URLCase{"FragmentWinsOverQuery", "https://{www}/watch?v={id}&t=1m30s#t=45", video(45)},
        URLCase{"ShortLinkQueryT", "https://{short}/{id}?t=90", video(90)},
        URLCase{"Start", "https://{www}/embed/{id}?start=30", video(30)},
        URLCase{"TimeContinue", "https://{www}/watch?v={id}&time_continue=12", video(12)},
        URLCase{"Zero", "https://{www}/watch?v={id}&t=0", video(0)},
        URLCase{"SevenDays", "https://{www}/watch?v={id}&t=604800", video(604800)},
        URLCase{"MalformedTGivesWayToStart", "https://{www}/watch?v={id}&t=1m30&start=7", video(7)},
        URLCase{"EmptyFragmentTimeGivesWay", "https://{www}/watch?v={id}&t=8#t=", video(8)},
        URLCase{"OtherFragmentIgnored", "https://{www}/watch?v={id}&t=8#x=9", video(8)},
        URLCase{"OnlyFirstTCounts", "https://{www}/watch?v={id}&t=x&t=5", video()},
        URLCase{"TWithoutValueGivesWay", "https://{www}/watch?v={id}&t&start=3", video(3)},
        URLCase{"AboveSevenDaysDropped", "https://{www}/watch?v={id}&t=604801", video()},
        URLCase{"NegativeDropped", "https://{www}/watch?v={id}&t=-5", video()},
        URLCase{"EscapedTime", "https://{www}/watch?v={id}&t=1%6D", video(60)}),
    caseName<URLCase>);

// --- parseSeconds -----------------------------------------------------------------------------

struct SecondsCase {
    std::string label;
    std::string_view text;
    std::optional<int> expected;
};

class ParseSecondsTest : public ::testing::TestWithParam<SecondsCase> {};

TEST_P(ParseSecondsTest, Parses) {
    // Strings are compared directly, with no placeholders to expand.
    EXPECT_EQ(Handoff::parseSeconds(GetParam().text), GetParam().expected);
}

// Either a plain integer with an optional sign, or h, m and s parts in that order, each at most
// once and each with digits; units may be upper case. The total must fall in 0..604800, one week
// in seconds, while single parts may exceed their natural range: 167h59m60s is 601200 + 3540 + 60
// = 604800 and is accepted, but one more second is refused. Overflow refuses rather than wraps,
// and "-0" reads as 0.
INSTANTIATE_TEST_SUITE_P(
    Grammar, ParseSecondsTest,
    ::testing::Values(
        SecondsCase{"Integer", "90", 90}, SecondsCase{"PlusSign", "+90", 90},
        SecondsCase{"MinusZero", "-0", 0}, SecondsCase{"Seconds", "90s", 90},
        SecondsCase{"MinutesSeconds", "1m30s", 90}, SecondsCase{"AllThree", "0h1m30s", 90},
        SecondsCase{"HoursInCapitals", "1H", 3600}, SecondsCase{"Capitals", "1M30S", 90},
        SecondsCase{"HoursAndSeconds", "1h5s", 3605},
        SecondsCase{"LeadingZeros", "000000000000000000000090s", 90}, SecondsCase{"Zero", "0", 0},
        SecondsCase{"ZeroSeconds", "0s", 0}, SecondsCase{"SevenDays", "604800", 604800},
        SecondsCase{"SevenDaysInHours", "168h", 604800},
        SecondsCase{"SevenDaysInMinutes", "10080m", 604800},
        SecondsCase{"SevenDaysInParts", "167h59m60s", 604800},
        SecondsCase{"Empty", "", std::nullopt},
        SecondsCase{"AboveSevenDays", "604801", std::nullopt},
        SecondsCase{"AboveSevenDaysInHours", "169h", std::nullopt},
        SecondsCase{"AboveSevenDaysInMinutes", "10081m", std::nullopt},
        SecondsCase{"AboveSevenDaysInParts", "167h59m61s", std::nullopt},
        SecondsCase{"Negative", "-5", std::nullopt}, SecondsCase{"Fraction", "1.5", std::nullopt},
        SecondsCase{"MinutesWithoutUnitAfter", "1m30", std::nullopt},
        SecondsCase{"WrongOrder", "30s1m", std::nullopt},
        SecondsCase{"Repeated", "1h1h", std::nullopt},
        SecondsCase{"UnitWithoutDigits", "h", std::nullopt},
        SecondsCase{"SignWithUnit", "+90s", std::nullopt},
        SecondsCase{"SignAlone", "+", std::nullopt}, SecondsCase{"Spaces", " 90", std::nullopt},
        SecondsCase{"IntegerOverflow", "99999999999999999999", std::nullopt},
        SecondsCase{"PartOverflow", "99999999999999999999s", std::nullopt},
        SecondsCase{"OtherUnit", "5d", std::nullopt}),
    caseName<SecondsCase>);

// --- parseText --------------------------------------------------------------------------------

struct TextCase {
    std::string label;
    // A view of a literal that expand fills in before the search.
    std::string_view text;  // with placeholders
    std::optional<Handoff> expected;
};

class ParseTextTest : public ::testing::TestWithParam<TextCase> {};

// The std::string and QString overloads must agree on every case.
TEST_P(ParseTextTest, FindsTheLink) {
    const std::string text = expand(GetParam().text);
    EXPECT_EQ(Handoff::parseText(text), GetParam().expected) << text;
    EXPECT_EQ(Handoff::parseText(QString::fromStdString(text)), GetParam().expected) << text;
}

// Surrounding ASCII and Unicode white space is skipped, and so are punctuation such as a final
// period, brackets and quotes, and a trailing ellipsis. A scheme-less link on a known host is
// found, but a host glued to letters before it is not. The first link that parses wins, and
// refused links earlier in the text are passed over.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseTextTest,
    ::testing::Values(
        TextCase{"LinkAlone", "https://{short}/{id}?t=90", video(90)},
        TextCase{"SurroundingWhiteSpace", " \n\t https://{short}/{id} \r\n", video()},
        TextCase{"UnicodeWhiteSpace", "\u00A0\u3000https://{short}/{id}\u2028", video()},
        TextCase{"InASentence", "Look at this: https://{www}/watch?v={id}&t=1m30s it is great",
                 video(90)},
        TextCase{"EndOfSentence", "Watch https://{short}/{id}?t=90.", video(90)},
        TextCase{"InParentheses", "(see https://{short}/{id}?t=90)", video(90)},
        TextCase{"InAngleBrackets", "<https://{short}/{id}?t=90>", video(90)},
        TextCase{"InQuotes", "\"https://{short}/{id}?t=90\"", video(90)},
        TextCase{"NonAsciiAround", "Schau: https://{short}/{id}?t=90…", video(90)},
        TextCase{"WithoutScheme", "on {short}/{id}?t=5 now", video(5)},
        TextCase{"WwwWithoutScheme", "{www}/watch?v={id}", video()},
        TextCase{"FirstAcceptedLinkWins",
                 "https://video.example/x https://{short}/{id}?t=1 https://{short}/aaaaaaaaaaa",
                 video(1)},
        TextCase{"RefusedLinksOnly", "https://{short}/{id}/x and https://video.example/{id}",
                 std::nullopt},
        TextCase{"LookAlikeWithoutScheme", "not{short}/{id}", std::nullopt},
        TextCase{"NoLink", "Share or paste a link to a YouTube video.", std::nullopt},
        TextCase{"Empty", "", std::nullopt}),
    caseName<TextCase>);

// Where the first 16384 characters end, and that characters are what a reader counts.
struct LimitCase {
    std::string label;
    // It may take several bytes or code points, but a reader counts it as one character.
    std::string filler;  // one character
    int extra;           // characters beyond the number that lets the link end at the limit
    bool accepted;
};

class ParseTextLimitTest : public ::testing::TestWithParam<LimitCase> {};

// The text is fillers followed by " " and the link. With extra 0, the filler count is chosen so
// the link's last character is exactly character kMaxPastedCharacters. link.size() counts bytes,
// which here equal characters because the link is ASCII. Each unit of extra pushes the link one
// character further, so its end is cut off.
TEST_P(ParseTextLimitTest, OnlyTheFirstCharactersCount) {
    const std::string link = " " + expand("https://{short}/{id}");
    const std::size_t fillers = Handoff::kMaxPastedCharacters - link.size() + GetParam().extra;
    std::string text;
    for (std::size_t i = 0; i < fillers; ++i)
        text += GetParam().filler;
    text += link;
    EXPECT_EQ(Handoff::parseText(text).has_value(), GetParam().accepted);
    // The QString form holds the same characters in UTF-16, so the cut must fall at the same place
    // there as well.
    EXPECT_EQ(Handoff::parseText(QString::fromStdString(text)).has_value(), GetParam().accepted);
}

// The combined and wide fillers take more bytes and code units than "a", yet with extra 0 the link
// must still fit. So the limit counts user-visible characters, not bytes, code points or UTF-16
// units.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseTextLimitTest,
    ::testing::Values(LimitCase{"LinkEndsAtLimit", "a", 0, true},
                      LimitCase{"LinkCutByOne", "a", 1, false},
                      LimitCase{"LinkFarBeyond", "a", 100, false},
                      // "e" with a combining accent: one character of two code points.
                      LimitCase{"CombinedCharactersCountOnce", "e\u0301", 0, true},
                      LimitCase{"CombinedCharactersCut", "e\u0301", 1, false},
                      // Outside the basic plane: one character of two UTF-16 units.
                      LimitCase{"WideCharactersCountOnce", "\U0001F3AC", 0, true}),
    caseName<LimitCase>);

// --- Labels, names and links ------------------------------------------------------------------

TEST(ShareErrorTest, InvalidLinkMessage) {
    // The message must be exactly the text used in the NoLink parseText case, so that pasting the
    // prompt back finds no link.
    const Handoff::ShareError error(Handoff::ShareError::invalidLink);
    EXPECT_EQ(error.kind(), Handoff::ShareError::Kind::invalidLink);
    EXPECT_STREQ(error.what(), "Share or paste a link to a YouTube video.");
}

// A start, and the label and link-file name expected for it.
struct LabelCase {
    std::optional<int> seconds;
    std::string startLabel;
    std::string fileName;
};

// Only the seconds are printed, which is enough to tell the cases apart in failure messages.
void PrintTo(const LabelCase& c, std::ostream* out) {
    *out << ::testing::PrintToString(c.seconds);
}

class LabelTest : public ::testing::TestWithParam<LabelCase> {};

TEST_P(LabelTest, StartLabelAndFileName) {
    EXPECT_EQ(Handoff::startLabel(GetParam().seconds), GetParam().startLabel);
    EXPECT_EQ(Handoff::shortcutFileName(GetParam().seconds), GetParam().fileName);
}

// The label uses m:ss below an hour and h:mm:ss from 3600 on, with hours never folded into days:
// 3725 is 1:02:05 and 604800 is 168:00:00. The file name leaves out the time both when there is no
// start and when it is 0, and otherwise gives plain seconds, such as "YouTube at 90s.webloc".
INSTANTIATE_TEST_SUITE_P(
    Cases, LabelTest,
    ::testing::Values(LabelCase{std::nullopt, "Start at beginning", "YouTube.webloc"},
                      LabelCase{0, "Start at 0:00", "YouTube.webloc"},
                      LabelCase{1, "Start at 0:01", "YouTube at 1s.webloc"},
                      LabelCase{90, "Start at 1:30", "YouTube at 90s.webloc"},
                      LabelCase{3599, "Start at 59:59", "YouTube at 3599s.webloc"},
                      LabelCase{3600, "Start at 1:00:00", "YouTube at 3600s.webloc"},
                      LabelCase{3725, "Start at 1:02:05", "YouTube at 3725s.webloc"},
                      LabelCase{604800, "Start at 168:00:00", "YouTube at 604800s.webloc"}));

// A start, and the canonical watch link expected for kID with it.
struct WatchCase {
    std::optional<int> seconds;
    std::string_view url;  // with placeholders
};

void PrintTo(const WatchCase& c, std::ostream* out) {
    *out << ::testing::PrintToString(c.seconds);
}

class WatchURLTest : public ::testing::TestWithParam<WatchCase> {};

// The canonical form is the www host with t in seconds and an "s" suffix. Unlike the file name, it
// keeps t=0s, so a start of 0 survives the trip back through parseURL.
TEST_P(WatchURLTest, CanonicalLinkParsesBack) {
    const Handoff handoff{std::string(kID), GetParam().seconds};
    EXPECT_EQ(handoff.watchURL(), expand(GetParam().url));
    EXPECT_EQ(Handoff::parseURL(handoff.watchURL()), handoff);
}

INSTANTIATE_TEST_SUITE_P(Cases, WatchURLTest,
                         ::testing::Values(WatchCase{std::nullopt, "https://{www}/watch?v={id}"},
                                           WatchCase{0, "https://{www}/watch?v={id}&t=0s"},
                                           WatchCase{90, "https://{www}/watch?v={id}&t=90s"},
                                           WatchCase{604800,
                                                     "https://{www}/watch?v={id}&t=604800s"}));

// --- Link files -------------------------------------------------------------------------------

// Every test gets its own folder, which is also TMPDIR and holds XDG_CACHE_HOME, so that staging
// folders show up there.
class ShortcutFileTest : public ::testing::Test {
protected:
    // Creates or truncates the file under root_ and writes the bytes unchanged. The stream is a
    // temporary, so the file is closed before the path is returned.
    fs::path write(const std::string& name, std::string_view bytes) const {
        const fs::path path = root_ / name;
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        return path;
    }

    // Reads the whole file as raw bytes.
    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    std::vector<fs::path> contents() const {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(root_))
            found.push_back(entry.path());
        return found;
    }

    // The order of the members matters. temp_ is made before root_ reads its path, and the
    // ScopedEnv members come after root_, which they use. Destruction runs in reverse, so the
    // environment is put back before the folder goes.
    test_support::TempDir temp_{"zephlora-media"};
    const fs::path root_ = temp_.path();
    // Where the tests expect staging folders, below the cache root that cache_ sets.
    const fs::path snapshots_ = root_ / "cache/zephlora/Snapshots";
    test_support::ScopedEnv tmpdir_{"TMPDIR", root_.string()};
    test_support::ScopedEnv cache_{"XDG_CACHE_HOME", (root_ / "cache").string()};
};

// An XML property list with the given body inside its root element.
std::string plistXML(std::string_view body) {
    // Wraps a body in the standard XML property-list header and root element.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n" +
           std::string(body) + "\n</plist>\n";
}

// A dictionary with the given URL and marker elements. Either may be empty, to build the cases
// where a key is missing.
std::string shortcutXML(std::string_view urlElement, std::string_view markerElement) {
    return plistXML("<dict>" + std::string(urlElement) + std::string(markerElement) + "</dict>");
}

// The ampersand is escaped as XML requires. Unescaped, this is the canonical watch link for a
// 90-second start, which is why the file tests expect video(90).
const std::string kURLElement =
    "<key>URL</key><string>" + expand("https://{www}/watch?v={id}&amp;t=90s") + "</string>";
// The marker key with the integer 1, the only value the content cases accept.
const std::string kMarkerElement = "<key>ZephloraYouTubeHandoff</key><integer>1</integer>";

class ShortcutRoundTripTest : public ShortcutFileTest,
                              public ::testing::WithParamInterface<std::optional<int>> {};

TEST_P(ShortcutRoundTripTest, WrittenFileReadsBack) {
    const Handoff handoff{std::string(kID), GetParam()};
    const fs::path path = root_ / Handoff::shortcutFileName(handoff.seconds);
    Handoff::writeShortcut(path, handoff);

    // writeShortcut must produce XML text, not the binary form.
    const std::string bytes = read(path);
    EXPECT_TRUE(bytes.starts_with("<?xml")) << bytes;
    // decode must return the canonical watch link and a marker of 1.
    EXPECT_EQ(Handoff::Shortcut::decode(bytes), (Handoff::Shortcut{handoff.watchURL(), 1}));
    EXPECT_EQ(Handoff::fromShortcutFile(path), handoff);
}

INSTANTIATE_TEST_SUITE_P(Seconds, ShortcutRoundTripTest,
                         ::testing::Values(std::nullopt, 0, 90, 604800));

// The old bytes are not a property list, so reading back video(5) shows the file was fully
// replaced rather than added to.
TEST_F(ShortcutFileTest, WriteReplacesAnExistingFile) {
    const fs::path path = write("YouTube.webloc", "old content");
    Handoff::writeShortcut(path, Handoff{std::string(kID), 5});
    EXPECT_EQ(Handoff::fromShortcutFile(path), video(5));
}

// A missing parent folder is not created: the write throws std::system_error.
TEST_F(ShortcutFileTest, WriteIntoMissingFolderFails) {
    EXPECT_THROW(Handoff::writeShortcut(root_ / "missing/YouTube.webloc", *video()),
                 std::system_error);
}

// Builds a binary property list with libplist, with the marker as an unsigned integer and a
// short-link URL, to show the reader accepts the binary form too. The unique_ptr frees the
// dictionary on every exit path. The serialized buffer is copied into a string before
// plist_to_bin_free releases it.
TEST_F(ShortcutFileTest, BinaryPropertyListIsRead) {
    std::unique_ptr<void, void (*)(plist_t)> root(plist_new_dict(), plist_free);
    const std::string url = expand("https://{short}/{id}?t=90");
    plist_dict_set_item(root.get(), "URL", plist_new_string(url.c_str()));
    plist_dict_set_item(root.get(), "ZephloraYouTubeHandoff", plist_new_uint(1));
    char* bytes = nullptr;
    std::uint32_t length = 0;
    plist_to_bin(root.get(), &bytes, &length);
    ASSERT_NE(bytes, nullptr);
    const std::string binary(bytes, length);
    plist_to_bin_free(bytes);

    EXPECT_EQ(Handoff::fromShortcutFile(write("link.webloc", binary)), video(90));
}

// Files that are read, or not, by their size and name: the limit is 4096 bytes.
struct SizeCase {
    std::string label;
    std::string name;
    // The exact file size in bytes after padding.
    std::size_t size;
    bool accepted;
};

class ShortcutSizeTest : public ShortcutFileTest, public ::testing::WithParamInterface<SizeCase> {};

// The padding is newlines after the root element, so the content stays valid and only the size and
// name decide the result. The ASSERT guards against a case smaller than the base document, which
// would make the unsigned subtraction wrap. 4096 bytes pass and 4097 fail. The extension is
// matched without case, and only as the last one.
TEST_P(ShortcutSizeTest, ReadsOnlySmallWeblocFiles) {
    std::string bytes = shortcutXML(kURLElement, kMarkerElement);
    ASSERT_LE(bytes.size(), GetParam().size);
    bytes.append(GetParam().size - bytes.size(), '\n');  // white space after the root element
    const fs::path path = write(GetParam().name, bytes);
    EXPECT_EQ(Handoff::fromShortcutFile(path).has_value(), GetParam().accepted);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ShortcutSizeTest,
    ::testing::Values(SizeCase{"Exactly4096", "link.webloc", 4096, true},
                      SizeCase{"ExtensionInCapitals", "link.WEBLOC", 4096, true},
                      SizeCase{"OneByteTooMany", "link.webloc", 4097, false},
                      SizeCase{"Large", "link.webloc", 1 << 20, false},
                      SizeCase{"OtherExtension", "link.plist", 400, false},
                      SizeCase{"ExtensionNotLast", "link.webloc.txt", 400, false},
                      SizeCase{"NoExtension", "webloc", 400, false}),
    caseName<SizeCase>);

// Content that is not a link file. Every one of them is a refusal, never an error or a crash.
struct ContentCase {
    std::string label;
    std::string bytes;
};

class ShortcutContentTest : public ShortcutFileTest,
                            public ::testing::WithParamInterface<ContentCase> {};

// Every case must return std::nullopt without throwing.
TEST_P(ShortcutContentTest, IsNoHandoff) {
    EXPECT_EQ(Handoff::fromShortcutFile(write("link.webloc", GetParam().bytes)), std::nullopt);
}

// The marker must be the integer 1; any other integer, a value past 64 bits, or a string, real or
// boolean refuses. The URL must be a string that parseURL alone accepts, so text around a link
// refuses rather than going through the pasted-text search. The root must be a dictionary, and
// truncated, non-plist or garbage bytes refuse.
INSTANTIATE_TEST_SUITE_P(
    Cases, ShortcutContentTest,
    ::testing::Values(
        ContentCase{
            "MarkerTwo",
            shortcutXML(kURLElement, "<key>ZephloraYouTubeHandoff</key><integer>2</integer>")},
        ContentCase{
            "MarkerZero",
            shortcutXML(kURLElement, "<key>ZephloraYouTubeHandoff</key><integer>0</integer>")},
        ContentCase{
            "MarkerMinusOne",
            shortcutXML(kURLElement, "<key>ZephloraYouTubeHandoff</key><integer>-1</integer>")},
        ContentCase{"MarkerBeyond64Bits", shortcutXML(kURLElement,
                                                      "<key>ZephloraYouTubeHandoff</key>"
                                                      "<integer>18446744073709551617</integer>")},
        ContentCase{
            "MarkerAsString",
            shortcutXML(kURLElement, "<key>ZephloraYouTubeHandoff</key><string>1</string>")},
        ContentCase{"MarkerAsReal",
                    shortcutXML(kURLElement, "<key>ZephloraYouTubeHandoff</key><real>1</real>")},
        ContentCase{"MarkerAsBoolean",
                    shortcutXML(kURLElement, "<key>ZephloraYouTubeHandoff</key><true/>")},
        ContentCase{"MarkerMissing", shortcutXML(kURLElement, "")},
        ContentCase{"URLMissing", shortcutXML("", kMarkerElement)},
        ContentCase{"URLWithoutValue", shortcutXML("<key>URL</key>", kMarkerElement)},
        ContentCase{"URLAsInteger",
                    shortcutXML("<key>URL</key><integer>1</integer>", kMarkerElement)},
        ContentCase{"URLAsData", shortcutXML("<key>URL</key><data>aHR0cHM6Ly95b3V0dS5iZS8=</data>",
                                             kMarkerElement)},
        ContentCase{"URLNotAVideo",
                    shortcutXML("<key>URL</key><string>https://video.example/watch?v="
                                "dQw4w9WgXcQ</string>",
                                kMarkerElement)},
        ContentCase{"URLWithText", shortcutXML("<key>URL</key><string>see " +
                                                   expand("https://{short}/{id}") + "</string>",
                                               kMarkerElement)},
        ContentCase{"RootIsArray", plistXML("<array>" + kURLElement + "</array>")},
        ContentCase{"RootIsString", plistXML("<string>x</string>")},
        ContentCase{"Truncated", shortcutXML(kURLElement, kMarkerElement).substr(0, 200)},
        ContentCase{"NotAPropertyList", "[InternetShortcut]\nURL=https://youtu.be/dQw4w9WgXcQ\n"},
        ContentCase{"BinaryGarbage", std::string("bplist00\xff\xff\xff\xff\x00\x01", 14)},
        ContentCase{"Empty", ""}),
    caseName<ContentCase>);

// The target is read successfully first, so the later refusal comes from the path being a symbolic
// link, not from its content.
TEST_F(ShortcutFileTest, SymbolicLinkToALinkFileIsRefused) {
    const fs::path target = write("target.webloc", shortcutXML(kURLElement, kMarkerElement));
    ASSERT_EQ(Handoff::fromShortcutFile(target), video(90));
    fs::create_symlink(target, root_ / "link.webloc");
    EXPECT_EQ(Handoff::fromShortcutFile(root_ / "link.webloc"), std::nullopt);
}

// A directory named like a link file, a FIFO and a path that does not exist all give std::nullopt
// rather than an exception.
TEST_F(ShortcutFileTest, OnlyRegularFilesAreRead) {
    fs::create_directory(root_ / "folder.webloc");
    EXPECT_EQ(Handoff::fromShortcutFile(root_ / "folder.webloc"), std::nullopt);
    // No writer: reading would block if the file were opened as usual.
    ASSERT_EQ(::mkfifo((root_ / "fifo.webloc").c_str(), 0600), 0) << std::strerror(errno);
    EXPECT_EQ(Handoff::fromShortcutFile(root_ / "fifo.webloc"), std::nullopt);
    EXPECT_EQ(Handoff::fromShortcutFile(root_ / "missing.webloc"), std::nullopt);
}

// --- stageLink --------------------------------------------------------------------------------

class StageLinkTest : public ShortcutFileTest,
                      public ::testing::WithParamInterface<std::optional<int>> {};

// The file must land in a new folder directly under snapshots_. The folder is named "ZEPHLYN-"
// plus an upper-case UUID and is open to its owner only, the 0700 mode. The file carries the usual
// link-file name, the payload is a single file whose byteCount equals its size on disk, and it
// reads back as the same handoff.
TEST_P(StageLinkTest, WritesTheLinkFileIntoANewStagingFolder) {
    const Handoff handoff{std::string(kID), GetParam()};
    const TransferPayload payload = Handoff::stageLink(handoff);

    const fs::path folder = payload.url.parent_path();
    EXPECT_EQ(folder.parent_path(), snapshots_);
    const std::string folderName = folder.filename().string();
    ASSERT_TRUE(folderName.starts_with("ZEPHLYN-")) << folderName;
    // substr(8) skips the eight-character prefix. Comparing with upper() requires the name to use
    // the upper-case form of the UUID.
    const auto id = Uuid::parse(folderName.substr(8));
    ASSERT_TRUE(id.has_value()) << folderName;
    EXPECT_EQ(id->upper(), folderName.substr(8));
    EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all);

    EXPECT_EQ(payload.url.filename(), Handoff::shortcutFileName(handoff.seconds));
    EXPECT_FALSE(payload.isFolder());
    EXPECT_EQ(payload.byteCount, static_cast<std::int64_t>(fs::file_size(payload.url)));
    EXPECT_EQ(Handoff::fromShortcutFile(payload.url), handoff);
}

INSTANTIATE_TEST_SUITE_P(Seconds, StageLinkTest, ::testing::Values(std::nullopt, 0, 90));

// Staging the same handoff twice gives two sibling folders. Discarding the first removes its whole
// folder and leaves the second file in place.
TEST_F(ShortcutFileTest, EachStagedLinkGetsItsOwnFolder) {
    const TransferPayload first = Handoff::stageLink(*video(90));
    const TransferPayload second = Handoff::stageLink(*video(90));
    EXPECT_NE(first.url.parent_path(), second.url.parent_path());
    EXPECT_EQ(first.url.parent_path().parent_path(), second.url.parent_path().parent_path());
    discard(first);
    EXPECT_FALSE(fs::exists(first.url.parent_path()));
    EXPECT_TRUE(fs::exists(second.url));
    discard(second);
}

// TMPDIR is pointed at a folder that does not exist. Staging must still succeed and land under the
// cache's snapshots folder.
TEST_F(ShortcutFileTest, StagingNeedsNoTemporaryFolder) {
    ::setenv("TMPDIR", (root_ / "missing").c_str(), 1);
    const TransferPayload payload = Handoff::stageLink(*video());
    EXPECT_EQ(payload.url.parent_path().parent_path(), snapshots_);
    discard(payload);
}

}  // namespace
}  // namespace zephlora
