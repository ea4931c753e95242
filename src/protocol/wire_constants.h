#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zephlora {

// The DNS-SD types zephlora computers and phones advertise themselves under.
inline constexpr std::string_view kDesktopServiceType = "_zephlyn._tcp";
inline constexpr std::string_view kPhoneServiceType = "_zephlyn-in._tcp";

namespace Transfer {

// File data travels in chunks of this size, the last one holding the rest.
inline constexpr std::size_t kChunkSize = 262144;

// The length of the next chunk when `remaining` bytes of a file are still to travel.
inline std::size_t chunkLength(std::int64_t remaining) {
    return remaining > static_cast<std::int64_t>(kChunkSize) ? kChunkSize
                                                             : static_cast<std::size_t>(remaining);
}

}  // namespace Transfer
}  // namespace zephlora
