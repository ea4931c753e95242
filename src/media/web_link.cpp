/*
 * Splits absolute URIs with an authority into scheme, host, path, query and fragment, checking
 * each part against the RFC 3986 character set as it is cut off. parse peels the fragment, then
 * the query, then the path from the end, and what is left is the authority. pathSegments,
 * queryValue and decodedFragment decode the stored, still encoded parts on demand through
 * percentDecode.
 */
#include "media/web_link.h"

#include <cstddef>

namespace zephlora {
namespace {

bool isAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isHexDigit(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int hexValue(char c) {
    if (isDigit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return c - 'A' + 10;
}

bool isUnreserved(char c) {
    return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

bool isSubDelim(char c) {
    return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos;
}

// Every character is unreserved, a sub-delimiter, one of `extra`, or part of a "%XX" escape.
bool isWellFormed(std::string_view text, std::string_view extra) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            // An escape needs two characters after the '%': for "%4" at the end, i + 2 equals the
            // size and the text is refused.
            if (i + 2 >= text.size() || !isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2]))
                return false;
            i += 2;
        } else if (!isUnreserved(c) && !isSubDelim(c) && extra.find(c) == std::string_view::npos) {
            return false;
        }
    }
    return true;
}

}  // namespace

// A '%' not followed by two hex digits is copied as it is, so "%41%4" gives "A%4" and decoding
// never fails.
std::string percentDecode(std::string_view text) {
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && isHexDigit(text[i + 1]) &&
            isHexDigit(text[i + 2])) {
            decoded.push_back(
                static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
            i += 2;
        } else {
            decoded.push_back(text[i]);
        }
    }
    return decoded;
}

std::optional<WebLink> WebLink::parse(std::string_view text) {
    WebLink link;

    // scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ), then ":"
    const std::size_t colon = text.find(':');
    // The first ':' ends the scheme, since no scheme character is a colon; an empty scheme or one
    // starting with a non-letter is refused.
    if (colon == std::string_view::npos || colon == 0 || !isAlpha(text[0]))
        return std::nullopt;
    for (char c : text.substr(0, colon)) {
        if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.')
            return std::nullopt;
    }
    link.scheme = text.substr(0, colon);
    std::string_view rest = text.substr(colon + 1);

    if (!rest.starts_with("//"))
        return std::nullopt;  // no authority, so no host
    rest.remove_prefix(2);

    // The fragment is cut first because '#' cannot occur in the query or path, while '?' may occur
    // in the fragment: in "//h/p?a#b?c" the fragment is "b?c" and the query "a".
    const std::size_t fragmentStart = rest.find('#');
    if (fragmentStart != std::string_view::npos) {
        const std::string_view fragment = rest.substr(fragmentStart + 1);
        if (!isWellFormed(fragment, ":@/?"))
            return std::nullopt;
        link.fragment = std::string(fragment);
        rest = rest.substr(0, fragmentStart);
    }
    const std::size_t queryStart = rest.find('?');
    if (queryStart != std::string_view::npos) {
        const std::string_view query = rest.substr(queryStart + 1);
        if (!isWellFormed(query, ":@/?"))
            return std::nullopt;
        link.query = std::string(query);
        rest = rest.substr(0, queryStart);
    }
    // With no '/' the whole rest is the authority and the path stays empty.
    const std::size_t pathStart = rest.find('/');
    std::string_view authority = rest.substr(0, pathStart);
    if (pathStart != std::string_view::npos) {
        const std::string_view path = rest.substr(pathStart);
        if (!isWellFormed(path, ":@/"))
            return std::nullopt;
        link.path = std::string(path);
    }

    // authority = [ userinfo "@" ] host [ ":" port ]; IP literals ("[...]") are not accepted.
    const std::size_t at = authority.find('@');
    if (at != std::string_view::npos) {
        if (!isWellFormed(authority.substr(0, at), ":"))
            return std::nullopt;
        link.hasUserInfo = true;
        authority.remove_prefix(at + 1);
    }
    // Since no '[' can pass, the first ':' left in the authority starts the port; an empty port
    // still sets hasPort.
    const std::size_t portStart = authority.find(':');
    if (portStart != std::string_view::npos) {
        for (char c : authority.substr(portStart + 1)) {
            if (!isDigit(c))
                return std::nullopt;
        }
        link.hasPort = true;
        authority = authority.substr(0, portStart);
    }
    if (!isWellFormed(authority, ""))
        return std::nullopt;
    link.host = percentDecode(authority);
    return link;
}

std::vector<std::string> WebLink::pathSegments() const {
    const std::string decoded = percentDecode(path);
    std::vector<std::string> segments;
    std::size_t start = 0;
    // Consecutive, leading and trailing slashes give empty slices that are skipped: "/a//b/"
    // yields "a" and "b", and an empty path yields none.
    while (start <= decoded.size()) {
        std::size_t end = decoded.find('/', start);
        if (end == std::string::npos)
            end = decoded.size();
        if (end > start)
            segments.push_back(decoded.substr(start, end - start));
        start = end + 1;
    }
    return segments;
}

std::optional<std::string> WebLink::queryValue(std::string_view name) const {
    if (!query)
        return std::nullopt;
    std::string_view rest = *query;
    while (true) {
        const std::size_t end = rest.find('&');
        const std::string_view item = rest.substr(0, end);
        const std::size_t equals = item.find('=');
        // Names are compared after decoding, so "%76=x" matches "v". Only the first matching item
        // counts, so for "v&v=x" the result is absent.
        if (percentDecode(item.substr(0, equals)) == name) {
            if (equals == std::string_view::npos)
                return std::nullopt;
            return percentDecode(item.substr(equals + 1));
        }
        if (end == std::string_view::npos)
            return std::nullopt;
        rest.remove_prefix(end + 1);
    }
}

std::optional<std::string> WebLink::decodedFragment() const {
    if (!fragment)
        return std::nullopt;
    return percentDecode(*fragment);
}

}  // namespace zephlora
