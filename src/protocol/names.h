#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zephlora {

// Not empty, not "." or "..", under 256 bytes of UTF-8, and neither "/" nor NUL inside.
bool isValidName(std::string_view name);
// 1 to 128 components, each a valid name.
bool isValidPath(const std::vector<std::string>& components);
// A valid name unchanged; otherwise "/" and control characters become "_", dots and spaces are
// trimmed from both ends, and "Item" stands in for whatever is still not valid.
std::string safeItemName(std::string_view name);
// Text from a peer or from disk made safe to print on a terminal: control characters (C0, DEL,
// C1) show as \x1B or \u009B, bidirectional controls as \u202E, bytes that are not UTF-8 as
// \xFF; everything else is kept.
std::string escapeControlCharacters(std::string_view text);

}  // namespace zephlora
