#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace zephlora {

// A message that is not valid JSON or lacks a required key or has a key of the wrong type.
class JsonDecodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class SendEdge { left, right, top, bottom };

inline constexpr std::array<SendEdge, 4> kAllSendEdges = {SendEdge::left, SendEdge::right,
                                                          SendEdge::top, SendEdge::bottom};

std::string_view toString(SendEdge edge);
std::optional<SendEdge> sendEdgeFromString(std::string_view text);
inline bool isHorizontal(SendEdge edge) {
    return edge == SendEdge::left || edge == SendEdge::right;
}
inline double directionSign(SendEdge edge) {
    return edge == SendEdge::left || edge == SendEdge::top ? -1.0 : 1.0;
}

struct PlaybackPosition {
    std::int64_t value = 0;
    std::int32_t timescale = 0;
    bool wasPlaying = false;
    friend bool operator==(const PlaybackPosition&, const PlaybackPosition&) = default;
};

namespace Transfer {

struct Header {
    std::string name;
    std::int64_t byteCount = 0;
    SendEdge edge = SendEdge::right;
    std::optional<std::int64_t> folderEntryCount;
    std::optional<PlaybackPosition> playback;
    friend bool operator==(const Header&, const Header&) = default;
};

struct Receipt {
    std::optional<std::string> savedName;
    friend bool operator==(const Receipt&, const Receipt&) = default;
};

}  // namespace Transfer

struct TransferPayloadEntry {
    std::vector<std::string> path;
    std::optional<std::int64_t> byteCount;  // absent for a subfolder
    friend bool operator==(const TransferPayloadEntry&, const TransferPayloadEntry&) = default;
};

// JSON forms. Absent optionals are left out; decoding treats a missing key and null alike,
// ignores unknown keys and throws JsonDecodeError for anything else that does not fit.
namespace json {

using Ordered = nlohmann::ordered_json;

Ordered toJson(const PlaybackPosition& position);
PlaybackPosition playbackFromJson(const nlohmann::json& value);

std::string encode(const Transfer::Header& header);
std::string encode(const Transfer::Receipt& receipt);
std::string encode(const TransferPayloadEntry& entry);

Transfer::Header decodeHeader(std::string_view text);
Transfer::Receipt decodeReceipt(std::string_view text);
TransferPayloadEntry decodeEntry(std::string_view text);

// Helpers shared by every record's decoder.
nlohmann::json parseObject(std::string_view text);
const nlohmann::json* optionalMember(const nlohmann::json& object, const char* key);
const nlohmann::json& requiredMember(const nlohmann::json& object, const char* key);
std::string stringValue(const nlohmann::json& value, const char* key);
std::int64_t int64Value(const nlohmann::json& value, const char* key);
bool boolValue(const nlohmann::json& value, const char* key);
double doubleValue(const nlohmann::json& value, const char* key);
// Throws unless `value`, the value of `key`, is an object.
void requireObject(const nlohmann::json& value, const char* key);

}  // namespace json

}  // namespace zephlora
