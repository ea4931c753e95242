#pragma once

#include <array>
#include <string_view>

// The video service's host names. Each can be changed when building (CMake cache variables
// ZEPHLORA_YOUTUBE_*_HOST); the defaults are the ones users expect.
#ifndef ZEPHLORA_YOUTUBE_MAIN_DOMAIN
#define ZEPHLORA_YOUTUBE_MAIN_DOMAIN "youtube.com"
#endif
#ifndef ZEPHLORA_YOUTUBE_WWW_HOST
#define ZEPHLORA_YOUTUBE_WWW_HOST "www.youtube.com"
#endif
#ifndef ZEPHLORA_YOUTUBE_MOBILE_HOST
#define ZEPHLORA_YOUTUBE_MOBILE_HOST "m.youtube.com"
#endif
#ifndef ZEPHLORA_YOUTUBE_MUSIC_HOST
#define ZEPHLORA_YOUTUBE_MUSIC_HOST "music.youtube.com"
#endif
#ifndef ZEPHLORA_YOUTUBE_SHORT_LINK_HOST
#define ZEPHLORA_YOUTUBE_SHORT_LINK_HOST "youtu.be"
#endif

namespace zephlora::youtube_hosts {

inline constexpr std::string_view mainDomain = ZEPHLORA_YOUTUBE_MAIN_DOMAIN;
// Also the host of every watch link we build.
inline constexpr std::string_view wwwHost = ZEPHLORA_YOUTUBE_WWW_HOST;
inline constexpr std::string_view mobileHost = ZEPHLORA_YOUTUBE_MOBILE_HOST;
inline constexpr std::string_view musicHost = ZEPHLORA_YOUTUBE_MUSIC_HOST;
// Accepted only in the one-segment short-link form.
inline constexpr std::string_view shortLinkHost = ZEPHLORA_YOUTUBE_SHORT_LINK_HOST;

// Hosts that serve the watch, shorts, live and embed forms.
inline constexpr std::array<std::string_view, 4> videoHosts = {mainDomain, wwwHost, mobileHost,
                                                               musicHost};

// Links are matched after lower-casing their host, so a configured name must be lower-case
// already: a name (letters, digits, "-" and "."), neither empty nor with a port.
consteval bool isLowerCaseHostName(std::string_view host) {
    if (host.empty())
        return false;
    for (char c : host) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
        if (!ok)
            return false;
    }
    return true;
}

static_assert(isLowerCaseHostName(mainDomain), "ZEPHLORA_YOUTUBE_MAIN_DOMAIN");
static_assert(isLowerCaseHostName(wwwHost), "ZEPHLORA_YOUTUBE_WWW_HOST");
static_assert(isLowerCaseHostName(mobileHost), "ZEPHLORA_YOUTUBE_MOBILE_HOST");
static_assert(isLowerCaseHostName(musicHost), "ZEPHLORA_YOUTUBE_MUSIC_HOST");
static_assert(isLowerCaseHostName(shortLinkHost), "ZEPHLORA_YOUTUBE_SHORT_LINK_HOST");

}  // namespace zephlora::youtube_hosts
