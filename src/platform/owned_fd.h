#pragma once

#include <cstddef>
#include <utility>

namespace zephlora {

// Owns one file descriptor and closes it exactly once. The destructor ignores a failed close;
// call close() where the result matters (the last chance to learn that written data is lost).
class OwnedFd {
public:
    OwnedFd() = default;
    explicit OwnedFd(int fd) noexcept : fd_(fd) {}
    OwnedFd(OwnedFd&& other) noexcept : fd_(other.release()) {}
    OwnedFd& operator=(OwnedFd&& other) noexcept {
        reset(other.release());
        return *this;
    }
    ~OwnedFd() { reset(); }

    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }
    // Gives the descriptor up without closing it.
    int release() noexcept { return std::exchange(fd_, -1); }
    // Closes the current descriptor, if any, and owns `fd` instead.
    void reset(int fd = -1) noexcept;
    // Closes now. Returns 0, or the errno of a failed close; an interrupted close counts as
    // done, since Linux releases the descriptor all the same.
    int close() noexcept;

private:
    int fd_ = -1;
};

// Writes all `size` bytes at `data` to `fd`, going on after short writes and interruptions.
// Returns 0, or the errno of the write that failed.
int writeAll(int fd, const void* data, std::size_t size) noexcept;

}  // namespace zephlora
