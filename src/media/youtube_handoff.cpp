/*
 * Recognises links to the video service in pasted text and in received ".webloc" property-list
 * files, and writes such files for sending. Pasted text is bounded in code units and in grapheme
 * clusters, then tried whole and link by link through parseURL. parseURL checks the scheme, host,
 * path form and video ID, and picks the first start time that parses. Received files pass through
 * readSmallRegularFile and Shortcut::decode before reaching the same parseURL. Writing builds the
 * link with watchURL and encodes it with Shortcut::encode.
 */
#include "media/youtube_handoff.h"

#include <fcntl.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <memory>
#include <stdexcept>

#include <QString>
#include <QTextBoundaryFinder>

#include "media/link_detector.h"
#include "media/web_link.h"
#include "media/youtube_hosts.h"
#include "platform/files.h"
#include "platform/owned_fd.h"

namespace zephlora {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kURLKey = "URL";
constexpr std::string_view kMarkerKey = "ZephloraYouTubeHandoff";

// Pasted text is cut to its first characters before anything else looks at it; to keep that
// step bounded too, only this many code units per character are ever converted or scanned (far
// more than any real grapheme cluster needs).
constexpr std::size_t kMaxUnitsPerCharacter = 64;
// 16384 characters times 64 units is 1,048,576 code units, which are bytes for UTF-8 input.
constexpr std::size_t kMaxPastedUnits =
    YouTubeHandoff::kMaxPastedCharacters * kMaxUnitsPerCharacter;

// ASCII only, so the result does not depend on the locale and the bytes of multibyte UTF-8
// characters pass unchanged.
char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lowerCased(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(), lower);
    return result;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isVideoIDCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || isDigit(c) || c == '_' || c == '-';
}

bool isValidVideoID(std::string_view id) {
    return id.size() == YouTubeHandoff::kVideoIDLength &&
           std::all_of(id.begin(), id.end(), isVideoIDCharacter);
}

// An exact comparison: the caller lower-cases the host first, and any host not listed, a subdomain
// included, is refused.
bool isVideoHost(std::string_view host) {
    const auto& hosts = youtube_hosts::videoHosts;
    return std::find(hosts.begin(), hosts.end(), host) != hosts.end();
}

// Digits only; absent when empty or beyond int64.
std::optional<std::int64_t> parseDigits(std::string_view digits) {
    if (digits.empty())
        return std::nullopt;
    std::int64_t value = 0;
    for (char c : digits) {
        if (!isDigit(c))
            return std::nullopt;
        // Checks that value * 10 + digit stays within int64 before computing it, so a string of
        // twenty 9s returns absent instead of overflowing.
        if (value > (std::numeric_limits<std::int64_t>::max() - (c - '0')) / 10)
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

// An optional "+" or "-" followed by digits; absent when it is not one or overflows.
std::optional<std::int64_t> parseDecimalInteger(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    const auto magnitude = parseDigits(text);
    if (!magnitude)
        return std::nullopt;
    // The magnitude is at most INT64_MAX, so its negation is representable.
    return negative ? -*magnitude : *magnitude;
}

std::string percentEncodeQueryValue(std::string_view value) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    for (unsigned char c : value) {
        // Keeps the unreserved characters of RFC 3986 and escapes every other byte as uppercase
        // %XX, so a valid video ID passes unchanged.
        if (isVideoIDCharacter(static_cast<char>(c)) || c == '.' || c == '~') {
            encoded.push_back(static_cast<char>(c));
        } else {
            encoded.push_back('%');
            encoded.push_back(kHex[c >> 4]);
            encoded.push_back(kHex[c & 0xF]);
        }
    }
    return encoded;
}

// Lets unique_ptr release property-list nodes with plist_free, so every early return in decode
// frees the parsed tree.
struct PlistFree {
    void operator()(void* node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

// At most `limit` + 1 bytes of a regular file that is no symbolic link, or absent.
std::optional<std::string> readSmallRegularFile(const fs::path& path, std::size_t limit) {
    // Checked before opening, so that opening can never touch a device or block on a FIFO, and
    // again on what was opened, in case the item was swapped in between.
    struct stat status {};
    // lstat does not follow a final symbolic link, so a link, even to a regular file, is refused
    // here.
    if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    // O_NOFOLLOW refuses a link swapped in after lstat, O_NONBLOCK keeps open from waiting on a
    // FIFO, and O_NOCTTY and O_CLOEXEC keep the descriptor from becoming a controlling terminal or
    // passing to child processes.
    OwnedFd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.get() < 0 || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_size < 0 || static_cast<std::uint64_t>(status.st_size) > limit)
        return std::nullopt;

    // The size may have changed since fstat: one byte more than allowed tells.
    std::string bytes(limit + 1, '\0');
    std::size_t total = 0;
    // Reads until end of file or until the limit + 1 byte buffer is full, retrying on EINTR; short
    // reads just loop.
    while (total < bytes.size()) {
        const ssize_t n = ::read(file.get(), bytes.data() + total, bytes.size() - total);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        if (n == 0)
            break;
        total += static_cast<std::size_t>(n);
    }
    // Fewer bytes come back when the file shrank; the caller rejects a result longer than the
    // limit.
    bytes.resize(total);
    return bytes;
}

}  // namespace

// --- Shortcut ---------------------------------------------------------------------------------

std::string YouTubeHandoff::Shortcut::encode() const {
    // The root dictionary owns the nodes set into it, so freeing root also frees the string and
    // integer nodes.
    PlistPtr root(plist_new_dict());
    if (!root)
        throw std::runtime_error("Could not encode the link file.");
    plist_dict_set_item(root.get(), std::string(kURLKey).c_str(), plist_new_string(URL.c_str()));
    plist_dict_set_item(root.get(), std::string(kMarkerKey).c_str(),
                        plist_new_uint(static_cast<std::uint64_t>(zephloraYouTubeHandoff)));
    char* xml = nullptr;
    std::uint32_t length = 0;
    // A null buffer after conversion counts as failure; length gives the number of XML bytes
    // copied below.
    plist_to_xml(root.get(), &xml, &length);
    if (!xml)
        throw std::runtime_error("Could not encode the link file.");
    std::string bytes(xml, length);
    plist_to_xml_free(xml);
    return bytes;
}

std::optional<YouTubeHandoff::Shortcut> YouTubeHandoff::Shortcut::decode(std::string_view bytes) {
    // The size must fit the uint32 length that plist_from_memory takes, and empty input is refused
    // before parsing.
    if (bytes.empty() || bytes.size() > std::numeric_limits<std::uint32_t>::max())
        return std::nullopt;
    plist_t parsed = nullptr;
    // plist_from_memory accepts XML as well as binary property lists, so either form of file
    // decodes.
    plist_from_memory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &parsed);
    const PlistPtr root(parsed);
    if (!root || plist_get_node_type(root.get()) != PLIST_DICT)
        return std::nullopt;

    plist_t url = plist_dict_get_item(root.get(), std::string(kURLKey).c_str());
    plist_t marker = plist_dict_get_item(root.get(), std::string(kMarkerKey).c_str());
    if (!url || plist_get_node_type(url) != PLIST_STRING || !marker ||
        plist_get_node_type(marker) != PLIST_UINT)
        return std::nullopt;

    Shortcut shortcut;
    std::uint64_t length = 0;
    const char* text = plist_get_string_ptr(url, &length);
    if (!text)
        return std::nullopt;
    shortcut.URL.assign(text, length);
    std::uint64_t value = 0;
    // Any marker value decodes; fromShortcutFile accepts only 1.
    plist_get_uint_val(marker, &value);
    // Negative integers are kept in two's complement.
    shortcut.zephloraYouTubeHandoff = static_cast<std::int64_t>(value);
    return shortcut;
}

// --- ShareError -------------------------------------------------------------------------------

const char* YouTubeHandoff::ShareError::what() const noexcept {
    return "Share or paste a link to a YouTube video.";  // the one kind, invalidLink
}

// --- Parsing ----------------------------------------------------------------------------------

std::optional<YouTubeHandoff> YouTubeHandoff::parseText(std::string_view text) {
    // Cuts the bytes before conversion so that a huge paste is never converted whole; the grapheme
    // limit follows in the other overload.
    const std::string_view bounded = text.substr(0, std::min(text.size(), kMaxPastedUnits));
    return parseText(QString::fromUtf8(bounded.data(), static_cast<qsizetype>(bounded.size())));
}

std::optional<YouTubeHandoff> YouTubeHandoff::parseText(QStringView text) {
    // The same code-unit bound, for text that arrives as UTF-16.
    text = text.left(static_cast<qsizetype>(std::min<std::size_t>(text.size(), kMaxPastedUnits)));

    // "Characters" as a reader counts them: grapheme clusters.
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    qsizetype end = 0;
    // Each step advances one grapheme cluster. end stops at the boundary after the 16384th
    // cluster, or at the end of the text, where toNextBoundary returns -1.
    for (std::size_t count = 0; count < kMaxPastedCharacters; ++count) {
        const qsizetype next = graphemes.toNextBoundary();
        if (next < 0)
            break;
        end = next;
    }
    // Trimming comes after the cut, so leading whitespace still counts toward the 16384
    // characters.
    const QByteArray utf8 = text.left(end).trimmed().toUtf8();
    const std::string_view trimmed(utf8.constData(), static_cast<std::size_t>(utf8.size()));

    // The whole trimmed text is tried as a link first. Only when that fails are links detected
    // inside it, and the first that parses wins.
    if (auto handoff = parseURL(trimmed))
        return handoff;
    static constexpr std::array<std::string_view, 5> kHosts = {
        youtube_hosts::wwwHost, youtube_hosts::mobileHost, youtube_hosts::musicHost,
        youtube_hosts::mainDomain, youtube_hosts::shortLinkHost};
    for (const std::string& link : detectLinks(trimmed, kHosts)) {
        if (auto handoff = parseURL(link))
            return handoff;
    }
    return std::nullopt;
}

std::optional<YouTubeHandoff> YouTubeHandoff::parseURL(std::string_view url) {
    const auto link = WebLink::parse(url);
    if (!link)
        return std::nullopt;
    // Scheme and host compare case-insensitively; user info or any port, even an empty one,
    // refuses the link.
    const std::string scheme = lowerCased(link->scheme);
    if (scheme != "https" && scheme != "http")
        return std::nullopt;
    const std::string host = lowerCased(link->host);
    if (host.empty() || link->hasUserInfo || link->hasPort)
        return std::nullopt;

    // Empty segments are dropped, so "/watch/" and "//watch" both count as the single segment
    // "watch".
    const std::vector<std::string> segments = link->pathSegments();
    std::string identifier;
    if (host == youtube_hosts::shortLinkHost && segments.size() == 1) {
        identifier = segments[0];
    } else if (isVideoHost(host) && segments.size() == 1 && segments[0] == "watch") {
        // Absent when there is no v item or the first v item has no '='; either refuses the whole
        // link.
        auto value = link->queryValue("v");
        if (!value)
            return std::nullopt;
        identifier = std::move(*value);
    } else if (isVideoHost(host) && segments.size() == 2 &&
               (segments[0] == "shorts" || segments[0] == "live" || segments[0] == "embed")) {
        identifier = segments[1];
    } else {
        return std::nullopt;
    }
    // Whatever the form, the identifier must be exactly 11 of [A-Za-z0-9_-] after decoding, so
    // "/shorts/abc" is refused.
    if (!isValidVideoID(identifier))
        return std::nullopt;

    // The fragment wins over the query; a malformed or too large time loses only itself.
    std::array<std::optional<std::string>, 4> candidates;
    if (auto fragment = link->decodedFragment(); fragment && fragment->starts_with("t="))
        candidates[0] = fragment->substr(2);
    candidates[1] = link->queryValue("t");
    candidates[2] = link->queryValue("start");
    candidates[3] = link->queryValue("time_continue");

    YouTubeHandoff handoff{std::move(identifier), std::nullopt};
    // Candidates are tried in order and the first that parses is kept: with "?t=abc&start=30" the
    // t value fails and start gives 30. When none parses, the link is still accepted, without a
    // start time.
    for (const auto& candidate : candidates) {
        if (!candidate)
            continue;
        if (auto seconds = parseSeconds(*candidate)) {
            handoff.seconds = seconds;
            break;
        }
    }
    return handoff;
}

std::optional<int> YouTubeHandoff::parseSeconds(std::string_view text) {
    if (text.empty())
        return std::nullopt;
    // A plain decimal in range is taken directly, so "+90" gives 90. "-5" and "700000" fall
    // through to the unit form, which then refuses them.
    if (auto whole = parseDecimalInteger(text)) {
        if (*whole >= 0 && *whole <= kMaxSeconds)
            return static_cast<int>(*whole);
    }

    // (?:(\d+)h)?(?:(\d+)m)?(?:(\d+)s)? over the whole lower-cased text.
    const std::string lowered = lowerCased(text);
    std::string_view rest = lowered;
    std::int64_t total = 0;
    for (const auto& [unit, multiplier] :
         {std::pair{'h', std::int64_t{3600}}, std::pair{'m', std::int64_t{60}},
          std::pair{'s', std::int64_t{1}}}) {
        const std::size_t digits = static_cast<std::size_t>(
            std::find_if_not(rest.begin(), rest.end(), isDigit) - rest.begin());
        // A part is present only when its digits are followed by its letter; otherwise the same
        // digits are tried against the next unit, so "5s" skips h and m. Units out of order, as in
        // "3s2m", leave text over and are refused.
        if (digits == 0 || digits == rest.size() || rest[digits] != unit)
            continue;  // this part is absent; what follows must be a later one
        const auto value = parseDigits(rest.substr(0, digits));
        // A range check that cannot overflow: with nothing counted yet, at most 604800 / 3600 =
        // 168 hours pass, so "168h" gives 604800 and "169h" is refused.
        if (!value || (kMaxSeconds - total) / multiplier < *value)
            return std::nullopt;
        total += *value * multiplier;
        rest.remove_prefix(digits + 1);
    }
    if (!rest.empty())
        return std::nullopt;
    return static_cast<int>(total);
}

std::optional<YouTubeHandoff> YouTubeHandoff::fromShortcutFile(const fs::path& path) {
    // The extension is compared lower-cased, so ".WEBLOC" is accepted too.
    if (lowerCased(path.extension().native()) != ".webloc")
        return std::nullopt;
    const auto bytes = readSmallRegularFile(path, static_cast<std::size_t>(kMaxShortcutBytes));
    // readSmallRegularFile may return limit + 1 bytes when the file grew after fstat; that extra
    // byte means the file is too large.
    if (!bytes || bytes->size() > static_cast<std::size_t>(kMaxShortcutBytes))
        return std::nullopt;
    const auto shortcut = Shortcut::decode(*bytes);
    // A property list whose marker is not 1 is no handoff, even when its link is valid.
    if (!shortcut || shortcut->zephloraYouTubeHandoff != 1)
        return std::nullopt;
    return parseURL(shortcut->URL);
}

// --- Writing ----------------------------------------------------------------------------------

std::string YouTubeHandoff::watchURL() const {
    std::string url = "https://";
    url += youtube_hosts::wwwHost;
    url += "/watch?v=";
    url += percentEncodeQueryValue(videoID);
    // The start time is written in the unit form, "&t=90s", which parseSeconds reads back as 90
    // through its s part.
    if (seconds) {
        url += "&t=";
        url += std::to_string(*seconds);
        url += 's';
    }
    return url;
}

void YouTubeHandoff::writeShortcut(const fs::path& path, const YouTubeHandoff& handoff) {
    const Shortcut shortcut{handoff.watchURL(), 1};
    // The property list is encoded before the write starts, so an encoding failure throws
    // runtime_error without touching the path.
    files::writeFileAtomically(path, shortcut.encode(), 0644);
}

std::string YouTubeHandoff::shortcutFileName(std::optional<int> seconds) {
    // Zero is treated like no start time only in the file name; the link inside still carries
    // "&t=0s".
    if (!seconds || *seconds < 1)
        return "YouTube.webloc";
    return "YouTube at " + std::to_string(*seconds) + "s.webloc";
}

TransferPayload YouTubeHandoff::stageLink(const YouTubeHandoff& handoff) {
    const fs::path folder = makeStagingFolder();
    const fs::path file = folder / shortcutFileName(handoff.seconds);
    // Everything after the staging folder exists sits inside the try, so a failed write or payload
    // build is handed to discard before the exception is rethrown.
    try {
        writeShortcut(file, handoff);
        return buildPayload(file);
    } catch (...) {
        discard(TransferPayload{file, 0, std::nullopt});
        throw;
    }
}

std::string YouTubeHandoff::startLabel(std::optional<int> seconds) {
    if (!seconds)
        return "Start at beginning";
    const int total = *seconds;
    const int h = total / 3600;
    // Minutes within the hour: 3725 seconds gives h = 1, m = 62 - 60 = 2 and s = 5, shown as
    // "Start at 1:02:05"; 90 seconds gives "Start at 1:30".
    const int m = total / 60 - h * 60;
    const int s = total % 60;
    char text[64];
    // Below an hour the hours field is left out and the minutes are not padded.
    if (total < 3600) {
        std::snprintf(text, sizeof text, "Start at %d:%02d", m, s);
    } else {
        std::snprintf(text, sizeof text, "Start at %d:%02d:%02d", h, m, s);
    }
    return text;
}

}  // namespace zephlora
