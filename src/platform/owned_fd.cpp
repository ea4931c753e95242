/*
 * Closing and writing helpers that report errno values instead of throwing.
 */
#include "platform/owned_fd.h"

#include <unistd.h>

#include <cerrno>

namespace zephlora {

void OwnedFd::reset(int fd) noexcept {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = fd;
}

int OwnedFd::close() noexcept {
    // release() empties the object before close, so the descriptor is not closed a second time.
    const int result = ::close(release());
    return result == 0 || errno == EINTR ? 0 : errno;
}

int writeAll(int fd, const void* data, std::size_t size) noexcept {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = ::write(fd, bytes, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        bytes += written;
        // Example: writing 10 bytes with 4 accepted advances by 4 and loops for the remaining 6.
        size -= static_cast<std::size_t>(written);
    }
    return 0;
}

}  // namespace zephlora
