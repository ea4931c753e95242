/*
 * Converts send edges to and from their text names, and turns transfer headers, receipts and
 * folder entries into JSON and back. Each decoder parses with parseObject, fetches keys with
 * requiredMember or optionalMember, then checks each value's type with a typed helper. Every
 * failure throws JsonDecodeError, with a message naming the key at fault. Encoders build ordered
 * JSON, so keys come out in the order they are assigned.
 */
#include "protocol/messages.h"

#include <cmath>
#include <limits>

namespace zephlora {

std::string_view toString(SendEdge edge) {
    switch (edge) {
        case SendEdge::left:
            return "left";
        case SendEdge::right:
            return "right";
        case SendEdge::top:
            return "top";
        case SendEdge::bottom:
            return "bottom";
    }
    // Reached only for a value outside the four named edges, such as a cast integer; it falls back
    // to the same edge as Header's default.
    return "right";
}

// Compares against toString for each edge, so names are defined in one place; the match is exact,
// so "Left" gives nullopt.
std::optional<SendEdge> sendEdgeFromString(std::string_view text) {
    for (SendEdge edge : kAllSendEdges) {
        if (toString(edge) == text)
            return edge;
    }
    return std::nullopt;
}

namespace json {

using nlohmann::json;

json parseObject(std::string_view text) {
    // Parsing with exceptions turned off yields a discarded value instead of a library parse
    // error, so malformed text also ends up as JsonDecodeError.
    json value = json::parse(text, nullptr, false);
    if (value.is_discarded()) {
        throw JsonDecodeError(
            "The data couldn\u2019t be read because it isn\u2019t in the correct format.");
    }
    // A well-formed top-level array, string or number is refused here, before any member lookup.
    if (!value.is_object()) {
        throw JsonDecodeError("The data couldn\u2019t be read because it isn\u2019t an object.");
    }
    return value;
}

const json* optionalMember(const json& object, const char* key) {
    auto it = object.find(key);
    // A null value counts as absent, which lets optional fields be sent either as null or not at
    // all.
    if (it == object.end() || it->is_null())
        return nullptr;
    return &*it;
}

const json& requiredMember(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) {
        throw JsonDecodeError(std::string("The data couldn\u2019t be read because the key \u201c") +
                              key + "\u201d is missing.");
    }
    if (it->is_null()) {
        throw JsonDecodeError(
            std::string("The data couldn\u2019t be read because the value of \u201c") + key +
            "\u201d is null.");
    }
    return *it;
}

namespace {
[[noreturn]] void wrongType(const char* key) {
    throw JsonDecodeError(
        std::string("The data couldn\u2019t be read because the value of \u201c") + key +
        "\u201d has the wrong type.");
}
}  // namespace

std::string stringValue(const json& value, const char* key) {
    if (!value.is_string())
        wrongType(key);
    return value.get<std::string>();
}

std::int64_t int64Value(const json& value, const char* key) {
    // The library also reports unsigned numbers as integers, so they are excluded here and
    // range-checked below. For example, 9223372036854775808 exceeds the int64 maximum and is
    // refused.
    if (value.is_number_integer() && !value.is_number_unsigned())
        return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            wrongType(key);
        return static_cast<std::int64_t>(u);
    }
    if (value.is_number_float()) {
        // Some encoders write whole numbers as 42.0; anything with a fraction is refused.
        const double d = value.get<double>();
        // The ±9.2e18 bounds sit inside the int64 range, about ±9.223e18, so the cast cannot
        // overflow; 42.0 gives 42, while 42.5 falls through to the error.
        if (std::isfinite(d) && std::trunc(d) == d && d >= -9.2e18 && d <= 9.2e18) {
            return static_cast<std::int64_t>(d);
        }
    }
    wrongType(key);
}

bool boolValue(const json& value, const char* key) {
    if (!value.is_boolean())
        wrongType(key);
    return value.get<bool>();
}

double doubleValue(const json& value, const char* key) {
    // Integers pass as well, and a large int64 may lose precision when converted to double.
    if (!value.is_number())
        wrongType(key);
    return value.get<double>();
}

void requireObject(const json& value, const char* key) {
    if (!value.is_object()) {
        throw JsonDecodeError(std::string("The data couldn\u2019t be read because \u201c") + key +
                              "\u201d is not an object.");
    }
}

Ordered toJson(const PlaybackPosition& position) {
    Ordered out;
    out["value"] = position.value;
    out["timescale"] = position.timescale;
    out["wasPlaying"] = position.wasPlaying;
    return out;
}

PlaybackPosition playbackFromJson(const json& value) {
    if (!value.is_object())
        wrongType("playback");
    PlaybackPosition position;
    position.value = int64Value(requiredMember(value, "value"), "value");
    // Read as int64 and then narrowed, so a value such as 2147483648 is refused as the wrong type
    // instead of wrapping.
    const std::int64_t timescale = int64Value(requiredMember(value, "timescale"), "timescale");
    if (timescale < std::numeric_limits<std::int32_t>::min() ||
        timescale > std::numeric_limits<std::int32_t>::max()) {
        wrongType("timescale");
    }
    position.timescale = static_cast<std::int32_t>(timescale);
    position.wasPlaying = boolValue(requiredMember(value, "wasPlaying"), "wasPlaying");
    return position;
}

std::string encode(const Transfer::Header& header) {
    Ordered out;
    out["name"] = header.name;
    out["byteCount"] = header.byteCount;
    out["edge"] = toString(header.edge);
    // Absent optionals are left out entirely; the decoder treats a missing key and null alike.
    if (header.folderEntryCount)
        out["folderEntryCount"] = *header.folderEntryCount;
    if (header.playback)
        out["playback"] = toJson(*header.playback);
    return out.dump();
}

std::string encode(const Transfer::Receipt& receipt) {
    // Starting from an explicit object makes a receipt without savedName encode as "{}" instead of
    // "null"; decodeReceipt reads that back as no savedName.
    Ordered out = Ordered::object();
    if (receipt.savedName)
        out["savedName"] = *receipt.savedName;
    return out.dump();
}

std::string encode(const TransferPayloadEntry& entry) {
    Ordered out;
    out["path"] = entry.path;
    if (entry.byteCount)
        out["byteCount"] = *entry.byteCount;
    return out.dump();
}

Transfer::Header decodeHeader(std::string_view text) {
    const json object = parseObject(text);
    Transfer::Header header;
    header.name = stringValue(requiredMember(object, "name"), "name");
    header.byteCount = int64Value(requiredMember(object, "byteCount"), "byteCount");
    // An edge string of the right type but an unknown name gets its own message, separate from the
    // wrong-type error.
    const auto edge = sendEdgeFromString(stringValue(requiredMember(object, "edge"), "edge"));
    if (!edge) {
        throw JsonDecodeError(
            "The data couldn\u2019t be read because \u201cedge\u201d is not a known edge.");
    }
    header.edge = *edge;
    if (const json* count = optionalMember(object, "folderEntryCount")) {
        header.folderEntryCount = int64Value(*count, "folderEntryCount");
    }
    if (const json* playback = optionalMember(object, "playback")) {
        header.playback = playbackFromJson(*playback);
    }
    return header;
}

Transfer::Receipt decodeReceipt(std::string_view text) {
    const json object = parseObject(text);
    Transfer::Receipt receipt;
    if (const json* name = optionalMember(object, "savedName")) {
        receipt.savedName = stringValue(*name, "savedName");
    }
    return receipt;
}

TransferPayloadEntry decodeEntry(std::string_view text) {
    const json object = parseObject(text);
    TransferPayloadEntry entry;
    const json& path = requiredMember(object, "path");
    // An empty array passes and decodes to an empty path. Component names are only checked for
    // being strings here, not against any naming rules.
    if (!path.is_array())
        wrongType("path");
    for (const json& component : path) {
        entry.path.push_back(stringValue(component, "path"));
    }
    if (const json* count = optionalMember(object, "byteCount")) {
        entry.byteCount = int64Value(*count, "byteCount");
    }
    return entry;
}

}  // namespace json

}  // namespace zephlora
