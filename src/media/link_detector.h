#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zephlora {

// Finds links in free text, in order of appearance. A link starts with "http://" or "https://"
// (any case), or with one of `bareHosts` followed by "/" (then "https://" is put in front), at the
// start of a word. It runs up to the first character that cannot be part of a link (white space,
// non-ASCII, quotes, angle brackets...); punctuation that ends a sentence and closing brackets
// without their opening partner are left off its end. The links found are only candidates:
// nothing here checks that they are well-formed.
std::vector<std::string> detectLinks(std::string_view text,
                                     std::span<const std::string_view> bareHosts);

}  // namespace zephlora
