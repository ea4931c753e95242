#pragma once

#include <chrono>

namespace zephlora {

// Seconds on the monotonic clock, the time base of every handoff animation.
inline double mediaTime() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace zephlora
