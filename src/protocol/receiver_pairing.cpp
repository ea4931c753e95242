/*
 * Builds, parses and stores the pairing a receiver hands to senders: a UUID and a random secret of
 * kSecretSize bytes. The text code joins kCodePrefix, the upper-case id and the base64 secret with
 * dots. parse trims surrounding Unicode white space using a small UTF-8 decoder, splits on dots
 * and accepts exactly those three pieces. The JSON form keeps the id and the secret as separate
 * members.
 */
#include "protocol/receiver_pairing.h"

#include <ostream>
#include <vector>

namespace zephlora {

namespace {

// Unicode white space and line breaks (the Z categories, tab, the line-feed family and NEL),
// so that a code pasted with a no-break space or a line separator still reads.
bool isWhiteSpace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Decodes the UTF-8 sequence starting at `text[0]`; returns its length, or 0 when malformed.
// Overlong forms and surrogates are malformed: "C0 A0" must not pass for a space.
std::size_t decodeFirst(std::string_view text, char32_t& c) {
    // Callers never pass an empty view. Stray continuation bytes (0x80 to 0xBF) and four-byte lead
    // bytes reach the final branch and return 0.
    const auto b0 = static_cast<unsigned char>(text[0]);
    std::size_t length = 0;
    if (b0 < 0x80) {
        c = b0;
        return 1;
    } else if ((b0 & 0xE0) == 0xC0) {
        length = 2;
        c = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        length = 3;
        c = b0 & 0x0F;
    } else {
        // Four-byte sequences hold no white space; treat them like malformed input here.
        return 0;
    }
    if (text.size() < length)
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if ((b & 0xC0) != 0x80)
            return 0;
        c = (c << 6) | (b & 0x3F);
    }
    // Example: C2 A0 gives (0x02 << 6) | 0x20 = 0xA0, a no-break space; C0 A0 gives 0x20, which is
    // below 0x80, so it is rejected.
    const char32_t smallest = length == 2 ? 0x80 : 0x800;
    if (c < smallest || (c >= 0xD800 && c <= 0xDFFF))
        return 0;
    return length;
}

std::string_view trimWhiteSpace(std::string_view text) {
    for (;;) {
        if (text.empty())
            return text;
        char32_t c = 0;
        const std::size_t length = decodeFirst(text, c);
        // A malformed sequence stops the trimming, so it is kept rather than skipped.
        if (length == 0 || !isWhiteSpace(c))
            break;
        text.remove_prefix(length);
    }
    for (;;) {
        if (text.empty())
            return text;
        // Step back over continuation bytes to the start of the last character (at most 3).
        std::size_t start = text.size() - 1;
        // Example: a trailing E2 80 A8 steps back from A8 to E2, decodes to 0x2028 (the line
        // separator) with length 3, and is removed.
        while (start > 0 && text.size() - start < 3 &&
               (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
            --start;
        }
        char32_t c = 0;
        const std::size_t length = decodeFirst(text.substr(start), c);
        // The decoded length must reach exactly to the end, so a truncated sequence or a stray
        // byte at the end stops the trimming.
        if (length != text.size() - start || !isWhiteSpace(c))
            break;
        text.remove_suffix(length);
    }
    return text;
}

std::vector<std::string_view> nonEmptyPieces(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    while (!text.empty()) {
        // Empty pieces are dropped, so doubled, leading or trailing dots are ignored: "P..I.S."
        // yields three pieces.
        const std::size_t dot = text.find(separator);
        const std::string_view piece = text.substr(0, dot);
        if (!piece.empty())
            pieces.push_back(piece);
        if (dot == std::string_view::npos)
            break;
        text.remove_prefix(dot + 1);
    }
    return pieces;
}

[[noreturn]] void badFormat() {
    throw JsonDecodeError(
        "The data couldn\u2019t be read because it isn\u2019t in the correct format.");
}

}  // namespace

ReceiverPairing ReceiverPairing::generate() {
    // A fresh random id and kSecretSize random bytes; nothing is saved here.
    return ReceiverPairing{Uuid::random(), crypto::randomBytes(kSecretSize)};
}

std::optional<ReceiverPairing> ReceiverPairing::parse(std::string_view text) {
    const std::vector<std::string_view> pieces = nonEmptyPieces(trimWhiteSpace(text), '.');
    // Anything other than exactly three pieces with the prefix first is not a code, rather than an
    // error.
    if (pieces.size() != 3 || pieces[0] != kCodePrefix)
        return std::nullopt;
    std::optional<Uuid> id = Uuid::parse(pieces[1]);
    if (!id)
        return std::nullopt;
    std::optional<crypto::Bytes> secret = crypto::base64Decode(pieces[2]);
    // A secret that decodes but has the wrong length is refused, just like undecodable base64.
    if (!secret || secret->size() != kSecretSize)
        return std::nullopt;
    return ReceiverPairing{*id, std::move(*secret)};
}

std::string ReceiverPairing::code() const {
    std::string out(kCodePrefix);
    out += '.';
    out += id.upper();
    out += '.';
    out += crypto::base64Encode(secret);
    return out;
}

// Prints the secret's size, not its bytes, so test output never shows the secret.
void PrintTo(const ReceiverPairing& pairing, std::ostream* out) {
    *out << "ReceiverPairing{id=" << pairing.id.upper() << ", secret=<" << pairing.secret.size()
         << " bytes>}";
}

namespace json {

Ordered toJson(const ReceiverPairing& pairing) {
    Ordered out;
    // The members mirror code(): the id in upper case and the secret in base64.
    out["id"] = pairing.id.upper();
    out["secret"] = crypto::base64Encode(pairing.secret);
    return out;
}

ReceiverPairing pairingFromJson(const nlohmann::json& value) {
    // Each check here fails through badFormat's JsonDecodeError.
    if (!value.is_object())
        badFormat();
    std::optional<Uuid> id = Uuid::parse(stringValue(requiredMember(value, "id"), "id"));
    if (!id)
        badFormat();
    std::optional<crypto::Bytes> secret =
        crypto::base64Decode(stringValue(requiredMember(value, "secret"), "secret"));
    if (!secret)
        badFormat();
    return ReceiverPairing{*id, std::move(*secret)};
}

std::string encode(const ReceiverPairing& pairing) {
    return toJson(pairing).dump();
}

ReceiverPairing decodePairing(std::string_view text) {
    return pairingFromJson(parseObject(text));
}

}  // namespace json

}  // namespace zephlora
