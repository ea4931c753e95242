#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zephlora {

// An absolute link with an authority ("scheme://host/path?query#fragment") split into its parts
// by the generic syntax of RFC 3986, without resolving against a base and without normalising
// anything. Only splitting: nothing is looked up, fetched or opened.
struct WebLink {
    std::string scheme;  // as written
    std::string host;    // percent-decoded, case as written
    bool hasUserInfo = false;
    bool hasPort = false;                 // also when the port after ":" is empty
    std::string path;                     // percent-encoded, as written
    std::optional<std::string> query;     // percent-encoded, without "?"
    std::optional<std::string> fragment;  // percent-encoded, without "#"

    // Refuses text with characters outside the URI syntax (spaces, non-ASCII, controls...),
    // malformed percent escapes, IP literals, and links without an authority ("//").
    static std::optional<WebLink> parse(std::string_view text);

    // The path split at "/", each segment percent-decoded, empty segments dropped.
    std::vector<std::string> pathSegments() const;

    // The decoded value of the first query item (split at "&", name and value at the first "=")
    // whose decoded name is `name`; absent when there is none or the first one has no "=".
    std::optional<std::string> queryValue(std::string_view name) const;

    std::optional<std::string> decodedFragment() const;
};

// Decodes "%XX" escapes; the text must already be well-formed (as WebLink's parts are).
std::string percentDecode(std::string_view text);

}  // namespace zephlora
