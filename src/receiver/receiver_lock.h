#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>

#include "platform/owned_fd.h"

namespace zephlora {

// One receiver per user: whoever holds this lock listens, every other process of the same user
// only shows the Shelf. An flock on a file in the runtime directory, so that it ends with its
// holder however that ends; the holder writes its process id into the file for the others'
// message.
class ReceiverLock {
public:
    // <runtime directory>/zephlora/receiver.lock
    static std::filesystem::path defaultPath();

    explicit ReceiverLock(std::filesystem::path path = defaultPath());
    ~ReceiverLock();
    ReceiverLock(const ReceiverLock&) = delete;
    ReceiverLock& operator=(const ReceiverLock&) = delete;

    // Takes the lock when no other process holds it; true while this object holds it. Throws
    // std::system_error when the file cannot be opened at all.
    bool tryAcquire();
    bool held() const { return held_; }
    // The process that holds the lock, when another one does (after a failed tryAcquire).
    std::optional<pid_t> holder() const { return holder_; }
    // Gives the lock up, for the next process to take.
    void release();

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    OwnedFd fd_;
    bool held_ = false;
    std::optional<pid_t> holder_;
};

}  // namespace zephlora
