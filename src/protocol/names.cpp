#include "protocol/names.h"

namespace zephlora {

namespace {

// The length of the well-formed UTF-8 sequence at text[i], or 0 when there is none: no stray
// or missing continuation bytes, no overlong forms, no surrogates, nothing above U+10FFFF.
std::size_t sequenceLength(std::string_view text, std::size_t i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80)
        return 1;
    std::size_t length;
    unsigned char low = 0x80, high = 0xBF;  // bounds of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        if (c == 0xE0)
            low = 0xA0;
        if (c == 0xED)
            high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        if (c == 0xF0)
            low = 0x90;
        if (c == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    if (text.size() - i < length)
        return 0;
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[i + k]);
        if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF))
            return 0;
    }
    return length;
}

bool isUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = sequenceLength(text, i);
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}

void appendHex(std::string& out, const char* prefix, unsigned value) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    out += prefix;
    out.push_back(kDigits[(value >> 4) & 0xF]);
    out.push_back(kDigits[value & 0xF]);
}

// The code point of the valid UTF-8 sequence of `length` bytes at `i`.
char32_t codePointAt(std::string_view text, std::size_t i, std::size_t length) {
    static constexpr unsigned char kLeadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    char32_t code = static_cast<unsigned char>(text[i]) & kLeadMask[length];
    for (std::size_t k = 1; k < length; ++k)
        code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    return code;
}

// Embeddings, overrides, isolates and marks reorder what follows them on the line, so a name
// could show as something else ("evil\u202Etxt.exe" reads as "evilexe.txt").
bool isBidiControl(char32_t c) {
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E ||
           c == 0x200F || c == 0x061C;
}

}  // namespace

// A name that is not text cannot travel in a JSON message, so it is refused with the others.
bool isValidName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.size() < 256 &&
           name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos &&
           isUtf8(name);
}

bool isValidPath(const std::vector<std::string>& components) {
    if (components.empty() || components.size() > 128)
        return false;
    for (const auto& component : components) {
        if (!isValidName(component))
            return false;
    }
    return true;
}

std::string safeItemName(std::string_view name) {
    if (isValidName(name))
        return std::string(name);
    std::string replaced;
    replaced.reserve(name.size());
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (c == '/' || c < 0x20 || c == 0x7f) {
            replaced.push_back('_');
        } else if (c == 0xC2 && i + 1 < name.size() &&
                   static_cast<unsigned char>(name[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(name[i + 1]) <= 0x9F) {
            // C1 control characters (U+0080 to U+009F) are control characters too.
            replaced.push_back('_');
            ++i;
        } else {
            replaced.push_back(static_cast<char>(c));
        }
    }
    const auto first = replaced.find_first_not_of(". ");
    if (first == std::string::npos)
        return "Item";
    const auto last = replaced.find_last_not_of(". ");
    std::string trimmed = replaced.substr(first, last - first + 1);
    return isValidName(trimmed) ? trimmed : "Item";
}

std::string escapeControlCharacters(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const std::size_t length = sequenceLength(text, i);
        // A stray byte of 0x80 to 0x9F is a C1 control to a terminal in 8-bit mode.
        if (length == 0 || c < 0x20 || c == 0x7F) {
            appendHex(out, "\\x", c);
            ++i;
        } else if (c == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            appendHex(out, "\\u00", static_cast<unsigned char>(text[i + 1]));
            i += 2;
        } else if (const char32_t code = codePointAt(text, i, length); isBidiControl(code)) {
            appendHex(out, "\\u", static_cast<unsigned>(code >> 8));
            appendHex(out, "", static_cast<unsigned>(code & 0xFF));
            i += length;
        } else {
            out.append(text.substr(i, length));
            i += length;
        }
    }
    return out;
}

}  // namespace zephlora
