#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "protocol/receiver_pairing.h"
#include "protocol/uuid.h"
#include "sender/mac_connections.h"

// The checks and file writes behind the send controller's saved-peer operations. They hold no
// state: the controller passes in what it has, and applies the result only when it is a value.
namespace zephlora::peer_pairing {

// Either the new value (already on disk where the operation saves) or the one line the user
// sees instead: a refusal of the input or the text of a read or write error.
template <typename T>
struct Outcome {
    std::optional<T> value;
    std::string message;  // empty exactly when value is set

    static Outcome success(T v) { return Outcome{std::move(v), {}}; }
    static Outcome failure(std::string text) { return Outcome{std::nullopt, std::move(text)}; }
    explicit operator bool() const { return value.has_value(); }
};

inline constexpr std::size_t kMaxMacNameLength = 60;

inline constexpr std::string_view kBadMacCode =
    "Paste the pairing code from the receiving computer.";
inline constexpr std::string_view kBadMacName =
    "Enter a computer name between 1 and 60 characters.";
inline constexpr std::string_view kOwnMacCode =
    "That\u2019s this computer\u2019s code. Use the code from the receiving computer.";
inline constexpr std::string_view kBadWindowsCode = "This isn\u2019t a zephlora pairing code.";
inline constexpr std::string_view kOwnWindowsCode = "Use the pairing code from your Windows PC.";

// `name` with white space and line breaks removed from both ends, or nullopt when what is left
// is empty or longer than 60 user-perceived characters (grapheme clusters).
std::optional<std::string> validMacName(std::string_view name);

// Reads "mac-connections.json"; the defaults when it does not exist.
Outcome<MacConnections> loadConnections();
// Reads "windows.json"; a value holding nullopt when it does not exist.
Outcome<std::optional<ReceiverPairing>> loadWindowsPairing();

// Writes `connections` and hands them back.
Outcome<MacConnections> saveConnections(const MacConnections& connections);

// Pairs a desktop computer: `current` with the computer remembered at the front and selected,
// already written. Refuses a bad code, a bad name, and this computer's own code.
Outcome<MacConnections> pairMac(const MacConnections& current, std::string_view name,
                                std::string_view code);

// Pairs the Windows PC: the parsed pairing, already written to "windows.json".
Outcome<ReceiverPairing> pairWindows(std::string_view code);

// The value to save after choosing `id`, or nullopt when that changes nothing (already
// selected, or not saved).
std::optional<MacConnections> selectMac(const MacConnections& current, const Uuid& id);

// The value to save after forgetting the selected computer, or nullopt when none is selected.
std::optional<MacConnections> forgetSelectedMac(const MacConnections& current);

}  // namespace zephlora::peer_pairing
