#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "platform/owned_fd.h"

namespace zephlora::files {

// Marks a hidden work entry (a file being received, an item being assembled, a copy being
// saved, a send snapshot) as owned by a live process: an exclusive flock on a lock file, taken
// before the entry is made and held until the entry is gone. The kernel drops the lock when the
// process ends, however it ends, so a later sweep can tell leftovers from work in progress.
//
// The lock file is "<entry>.lock" beside the entry unless another is given (a snapshot kept
// outside the folder that is swept); it holds the entry's path, so a sweep of the lock's folder
// finds the entry wherever it is.
class StagingLock {
public:
    explicit StagingLock(const std::filesystem::path& entry);
    StagingLock(const std::filesystem::path& entry, const std::filesystem::path& lockFile);
    // Removes the lock file, then lets go of the lock. The owner removes the entry first.
    ~StagingLock();
    StagingLock(const StagingLock&) = delete;
    StagingLock& operator=(const StagingLock&) = delete;

    const std::filesystem::path& entry() const { return entry_; }

private:
    std::filesystem::path entry_;
    std::filesystem::path lockFile_;
    OwnedFd fd_;
};

// Removes, in `folder`, every entry whose name `isWorkEntry` accepts and that no live process
// holds a lock for, and every lock file nobody holds (with the entry it names, when that entry's
// name is accepted). Returns how many entries it removed. Best effort: what cannot be read or
// removed is left for the next sweep.
int sweepLeftovers(const std::filesystem::path& folder,
                   const std::function<bool(std::string_view name)>& isWorkEntry) noexcept;

}  // namespace zephlora::files
