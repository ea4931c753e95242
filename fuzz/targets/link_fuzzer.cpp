// Pasted text and links: the link finder, the generic link splitter, start times and the video
// link parser. A link that parses gives a canonical link that parses to the same video and time.
#include <cstdlib>
#include <string_view>

#include <QString>

#include "media/link_detector.h"
#include "media/web_link.h"
#include "media/youtube_handoff.h"

using namespace zephlora;

namespace {

void checkCanonical(const std::optional<YouTubeHandoff>& handoff) {
    if (!handoff)
        return;
    if (handoff->videoID.size() != YouTubeHandoff::kVideoIDLength ||
        (handoff->seconds &&
         (*handoff->seconds < 0 || *handoff->seconds > YouTubeHandoff::kMaxSeconds)))
        std::abort();
    if (YouTubeHandoff::parseURL(handoff->watchURL()) != handoff)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    constexpr std::string_view kBareHosts[] = {"youtu.be", "www.youtube.com", "youtube.com"};
    for (const std::string& link : detectLinks(text, kBareHosts)) {
        if (link.empty() || link.size() > text.size() + 8)  // "https://" may be put in front
            std::abort();
        if (const auto parsed = WebLink::parse(link)) {
            parsed->pathSegments();
            parsed->queryValue("v");
            parsed->decodedFragment();
        }
    }
    checkCanonical(YouTubeHandoff::parseURL(text));
    checkCanonical(YouTubeHandoff::parseText(text));
    checkCanonical(
        YouTubeHandoff::parseText(QString::fromUtf8(text.data(), static_cast<qsizetype>(size))));
    if (const auto seconds = YouTubeHandoff::parseSeconds(text);
        seconds && (*seconds < 0 || *seconds > YouTubeHandoff::kMaxSeconds))
        std::abort();
    return 0;
}
