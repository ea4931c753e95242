#pragma once

#include <functional>

namespace zephlora {

// Runs `work` on the main thread's event loop, in order of posting. Safe from any thread.
// Work posted after the application object is gone is dropped.
void postToMainThread(std::function<void()> work);

}  // namespace zephlora
