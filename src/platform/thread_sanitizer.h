#pragma once

// Happens-before edges for hand-overs that ThreadSanitizer cannot see because they pass through
// uninstrumented code (Qt's thread pools): release() before handing work over, acquire() first
// thing where it runs, on the same token. Nothing in other builds.
#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#endif

namespace zephlora::thread_sanitizer {

inline void release([[maybe_unused]] const void* token) {
#if defined(__SANITIZE_THREAD__)
    __tsan_release(const_cast<void*>(token));
#endif
}

inline void acquire([[maybe_unused]] const void* token) {
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(const_cast<void*>(token));
#endif
}

}  // namespace zephlora::thread_sanitizer
