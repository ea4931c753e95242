#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/messages.h"
#include "protocol/uuid.h"

namespace zephlora {

// Dates on the Shelf are seconds since 2001-01-01 00:00:00 UTC, as the receipts of other
// zephlora computers write them.
double secondsSinceReferenceDate(std::chrono::system_clock::time_point time);

// The bytes an item holds: a file's size, or the sum of the regular files below a folder.
// Symbolic links are neither followed nor counted. Throws std::filesystem::filesystem_error.
std::int64_t payloadSize(const std::filesystem::path& path);

// One received file or folder kept on the Shelf, in a directory of its own.
struct ShelfItem {
    // What was received; stored as the item's receipt file.
    struct Receipt {
        std::string name;
        double receivedAt = 0;  // seconds since 2001-01-01 00:00:00 UTC
        bool isFolder = false;
        std::optional<PlaybackPosition> playback;

        // Compact JSON with the keys in the order name, receivedAt, isFolder, playback (left out
        // when there is none).
        std::string encode() const;
        // Accepts the keys in any order; "playback" may be missing or null. Throws JsonDecodeError.
        static Receipt decode(std::string_view text);

        friend bool operator==(const Receipt&, const Receipt&) = default;
    };

    Uuid id;
    std::filesystem::path directory;
    Receipt receipt;

    // directory/payload/name: the received content itself.
    std::filesystem::path payloadURL() const { return directory / "payload" / receipt.name; }
};

}  // namespace zephlora
