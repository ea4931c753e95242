// A received link file (a property list, XML or binary): the keys are read only with their
// types, and a link accepted from it is written into a file that reads back the same.
#include <cstdlib>
#include <string_view>

#include "media/youtube_handoff.h"

using namespace zephlora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > static_cast<std::size_t>(YouTubeHandoff::kMaxShortcutBytes))
        return 0;  // larger files are refused before they are parsed
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto shortcut = YouTubeHandoff::Shortcut::decode(bytes);
    if (!shortcut || shortcut->zephloraYouTubeHandoff != 1)
        return 0;
    const auto handoff = YouTubeHandoff::parseURL(shortcut->URL);
    if (!handoff)
        return 0;
    const YouTubeHandoff::Shortcut written{handoff->watchURL()};
    const auto reread = YouTubeHandoff::Shortcut::decode(written.encode());
    if (!reread || *reread != written || YouTubeHandoff::parseURL(reread->URL) != handoff)
        std::abort();
    return 0;
}
