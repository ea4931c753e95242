/*
 * Converts 16-byte identifiers to and from the 8-4-4-4-12 hexadecimal text form and makes random
 * ones. One formatter serves both letter cases, and the digit table passed in picks the case.
 * Parsing accepts either case and fixed hyphen positions. The upper-case check parses the text and
 * then renders it again, so only text that equals the canonical upper-case rendering passes.
 */
#include "protocol/uuid.h"

#include "platform/crypto.h"

namespace zephlora {

namespace {

// These are text positions: 8 hex digits, then a hyphen at 8, digits 9–12, a hyphen at 13, and so
// on, for 36 characters.
constexpr bool isHyphenAt(std::size_t i) {
    return i == 8 || i == 13 || i == 18 || i == 23;
}

std::string format(const std::array<std::uint8_t, 16>& bytes, const char* digits) {
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < 16; ++i) {
        // A hyphen goes before bytes 4, 6, 8 and 10, which puts it at text positions 8, 13, 18 and
        // 23.
        if (i == 4 || i == 6 || i == 8 || i == 10)
            out.push_back('-');
        // High nibble first: byte 0x4F becomes "4F" upper-case or "4f" lower-case.
        out.push_back(digits[bytes[i] >> 4]);
        out.push_back(digits[bytes[i] & 0x0f]);
    }
    return out;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace

Uuid Uuid::random() {
    std::array<std::uint8_t, 16> bytes{};
    crypto::randomBytes(bytes);
    // Sets the version nibble to 4: a random byte 0xA7 becomes 0x47.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);
    // Sets the top two bits to 10, the standard variant: 0xFF becomes 0xBF.
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);
    return Uuid(bytes);
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
    if (text.size() != 36)
        return std::nullopt;
    std::array<std::uint8_t, 16> bytes{};
    std::size_t out = 0;
    // i advances by 1 over a hyphen and by 2 over a digit pair, so exactly 16 bytes are filled by
    // i = 36.
    for (std::size_t i = 0; i < 36;) {
        if (isHyphenAt(i)) {
            if (text[i] != '-')
                return std::nullopt;
            ++i;
            continue;
        }
        const int hi = hexValue(text[i]);
        const int lo = hexValue(text[i + 1]);
        if (hi < 0 || lo < 0 || isHyphenAt(i + 1))
            return std::nullopt;
        bytes[out++] = static_cast<std::uint8_t>(hi << 4 | lo);
        i += 2;
    }
    return Uuid(bytes);
}

bool Uuid::isUpper(std::string_view text) {
    const auto id = parse(text);
    // Lower-case or mixed-case text parses but renders differently, so it returns false;
    // unparsable text also returns false.
    return id && id->upper() == text;
}

std::string Uuid::upper() const {
    return format(bytes_, "0123456789ABCDEF");
}
std::string Uuid::lower() const {
    return format(bytes_, "0123456789abcdef");
}

}  // namespace zephlora
