/*
 * Scans text from left to right for links. At each position it tests for an http(s) scheme or a
 * bare host followed by "/", then extends the match over URI characters and trims prose
 * punctuation off the end. Matching and case folding are ASCII-only and never consult the locale.
 */
#include "media/link_detector.h"

#include <algorithm>
#include <cstddef>

namespace zephlora {
namespace {

bool isAlnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (lower(text[i]) != lower(prefix[i]))
            return false;
    }
    return true;
}

// Characters of the URI syntax (RFC 3986): unreserved, reserved and "%".
bool isLinkCharacter(char c) {
    return isAlnum(c) ||
           std::string_view("-._~:/?#[]@!$&'()*+,;=%").find(c) != std::string_view::npos;
}

// A bare host must not continue a word, a domain or a path ("notyoutube.com", "a.youtube.com").
bool isBareHostBoundary(char before) {
    return !isAlnum(before) && std::string_view("-._~@/:%+").find(before) == std::string_view::npos;
}

// Leaves off what usually follows a link in prose: ".", ",", ")" of "(see LINK)", and so on.
std::string_view trimTrailing(std::string_view link) {
    // Counts closers minus openers over the whole link. For "a.com/f_(x))", two ")" and one "("
    // give 1, so exactly one ")" may be dropped from the end.
    auto unmatched = [&](char open, char close) {
        return std::count(link.begin(), link.end(), close) -
               std::count(link.begin(), link.end(), open);
    };
    auto parentheses = unmatched('(', ')');
    auto brackets = unmatched('[', ']');
    while (!link.empty()) {
        const char last = link.back();
        if (last == ')' && parentheses > 0) {
            --parentheses;
        } else if (last == ']' && brackets > 0) {
            --brackets;
        } else if (std::string_view(".,;:!?'*").find(last) == std::string_view::npos) {
            break;
        }
        link.remove_suffix(1);
    }
    return link;
}

}  // namespace

std::vector<std::string> detectLinks(std::string_view text,
                                     std::span<const std::string_view> bareHosts) {
    // Longer hosts first, so that "www.example.com" is not taken for "example.com" with a prefix.
    std::vector<std::string_view> hosts(bareHosts.begin(), bareHosts.end());
    std::sort(hosts.begin(), hosts.end(),
              [](std::string_view a, std::string_view b) { return a.size() > b.size(); });

    std::vector<std::string> links;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::string_view rest = text.substr(i);
        // The start of the text acts as if preceded by a space, so a link at index 0 is at a word
        // start.
        const char before = i == 0 ? ' ' : text[i - 1];
        std::string_view prefix;  // what must be put in front
        bool found = false;
        if (!isAlnum(before) &&
            (startsWithIgnoringCase(rest, "https://") || startsWithIgnoringCase(rest, "http://"))) {
            found = true;
        } else if (isBareHostBoundary(before)) {
            for (std::string_view host : hosts) {
                // The host must be followed by "/", so a bare "youtube.com" with nothing after it
                // is not taken.
                if (startsWithIgnoringCase(rest, host) && rest.size() > host.size() &&
                    rest[host.size()] == '/') {
                    found = true;
                    prefix = "https://";
                    break;
                }
            }
        }
        if (!found) {
            ++i;
            continue;
        }
        std::size_t end = 0;
        while (end < rest.size() && isLinkCharacter(rest[end]))
            ++end;
        const std::string_view link = trimTrailing(rest.substr(0, end));
        links.push_back(std::string(prefix) + std::string(link));
        // Text inside a found link is not scanned again, but trimmed characters are. The added
        // prefix is not part of the text, so it does not count here. Moving at least one step
        // keeps the loop going.
        i += std::max<std::size_t>(link.size(), 1);
    }
    return links;
}

}  // namespace zephlora
