#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/receiver_pairing.h"

// The application's private folder and the files kept in it. Every file is written atomically
// with permissions 0600 inside the folder, which is created 0700. Reading a file that does not
// exist gives nullopt; any other failure throws (std::system_error for the file system,
// JsonDecodeError for contents that do not decode).
namespace zephlora::private_files {

inline constexpr std::string_view kReceiverFile = "receiver.json";
inline constexpr std::string_view kWindowsFile = "windows.json";
inline constexpr std::string_view kMacConnectionsFile = "mac-connections.json";

// $XDG_DATA_HOME/ZEPHLYN, or $HOME/.local/share/ZEPHLYN when XDG_DATA_HOME is unset, empty or
// relative. Not created here. Throws std::system_error when neither variable gives an absolute
// path.
std::filesystem::path dataDirectory();

// `fileName` is a plain name inside the folder (no "/", not "." or ".."); std::invalid_argument
// otherwise.
std::optional<std::string> readPrivateFile(std::string_view fileName);
void writePrivateFile(std::string_view fileName, std::string_view bytes);

// Writes `bytes` only when no file of that name exists yet; returns false, writing nothing, when
// one does. Two processes creating the same file at once therefore agree on one content.
bool createPrivateFile(std::string_view fileName, std::string_view bytes);

std::optional<ReceiverPairing> readPairingFile(std::string_view fileName);
void writePairingFile(std::string_view fileName, const ReceiverPairing& pairing);

// This computer's own pairing from "receiver.json", made and saved on first use. A new pairing
// is returned only once it is on disk. A file that exists but cannot be read or decoded is an
// error and is left untouched: replacing it would silently unpair every sender.
ReceiverPairing loadOrCreateOwnPairing();

}  // namespace zephlora::private_files
