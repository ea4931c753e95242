#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <QStringView>

#include "protocol/transfer_payload.h"

namespace zephlora {

// A link to a video of the video service, with an optional start time, as it is handed from one
// device to another: it travels as a small ".webloc" file (a property list with the link and a
// marker key), so that the receiver knows to open the video at the same second.
//
// Pasted text and received files come from outside: everything here only parses them. Nothing
// is fetched or opened, and malformed input gives an absent result rather than an error.
struct YouTubeHandoff {
    static constexpr std::size_t kMaxPastedCharacters = 16384;
    static constexpr std::int64_t kMaxShortcutBytes = 4096;
    static constexpr int kMaxSeconds = 604800;  // seven days
    static constexpr std::size_t kVideoIDLength = 11;

    std::string videoID;         // exactly 11 of [A-Za-z0-9_-]
    std::optional<int> seconds;  // start time, 0 to kMaxSeconds

    friend bool operator==(const YouTubeHandoff&, const YouTubeHandoff&) = default;

    // The content of a link file.
    struct Shortcut {
        std::string URL;                          // key "URL": the watch link
        std::int64_t zephloraYouTubeHandoff = 1;  // key "ZephloraYouTubeHandoff": always 1

        // An XML property list.
        std::string encode() const;
        // Any property list with both keys of the right types (the "URL" a string, the marker an
        // integer); absent for anything else.
        static std::optional<Shortcut> decode(std::string_view bytes);

        friend bool operator==(const Shortcut&, const Shortcut&) = default;
    };

    // The one failure the user sees when pasted text holds no usable link.
    class ShareError : public std::exception {
    public:
        enum class Kind { invalidLink };
        using enum Kind;

        explicit ShareError(Kind kind) noexcept : kind_(kind) {}
        Kind kind() const noexcept { return kind_; }
        // "Share or paste a link to a YouTube video."
        const char* what() const noexcept override;

    private:
        Kind kind_;
    };

    // The first link to a video in pasted text (UTF-8 or UTF-16). Only the first 16384
    // characters (grapheme clusters) count; the text as a whole is tried first, then every link
    // found in it, in order.
    static std::optional<YouTubeHandoff> parseText(std::string_view text);
    static std::optional<YouTubeHandoff> parseText(QStringView text);

    // An http(s) link on one of the service's hosts in one of its forms: /watch?v=ID,
    // /shorts/ID, /live/ID, /embed/ID, or ID on the short-link host; the start time from the
    // fragment "t=...", or the query items t, start or time_continue (the first that parses).
    static std::optional<YouTubeHandoff> parseURL(std::string_view url);

    // A start time: "90", "+90", "1h2m3s" (any part optional, any case), within 0...604800.
    static std::optional<int> parseSeconds(std::string_view text);

    // The handoff of a received ".webloc" file (extension in any case): a regular file, not a
    // symbolic link, of at most 4096 bytes, whose property list has the marker 1 and an accepted
    // link. Anything else is no handoff; nothing is reported.
    static std::optional<YouTubeHandoff> fromShortcutFile(const std::filesystem::path& path);

    // The canonical link: https://<www host>/watch?v=ID, with "&t=<seconds>s" when there is a
    // start time (0 included).
    std::string watchURL() const;

    // Writes the link file of `handoff` atomically. Throws std::system_error when the file
    // cannot be written, std::runtime_error when the property list cannot be encoded.
    static void writeShortcut(const std::filesystem::path& path, const YouTubeHandoff& handoff);

    // "YouTube.webloc" without a start time (or at 0), else "YouTube at 90s.webloc".
    static std::string shortcutFileName(std::optional<int> seconds);

    // Writes the link file into a new staging folder and describes it for sending. Blocks on the
    // file system; on failure the staging folder is removed and the error passed on.
    static TransferPayload stageLink(const YouTubeHandoff& handoff);

    // "Start at beginning", "Start at 1:30", "Start at 1:02:05".
    static std::string startLabel(std::optional<int> seconds);
};

}  // namespace zephlora
