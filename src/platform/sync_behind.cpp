/*
 * Runs a background thread that calls syncfs on the folder's file system once wrote() has
 * accumulated kBytesPerSync bytes or kEntriesPerSync entries. wanted_ asks the thread for a sync,
 * running_ marks one in progress and error_ keeps the first failure, all under one mutex; changed_
 * signals each change. finish() waits for the background sync to settle, then syncs once more
 * itself.
 */
#include "platform/sync_behind.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace zephlora::files {

SyncBehind::SyncBehind(const std::string& folder) : folder_(folder) {
    // syncfs needs a descriptor on the file system; this one is opened once and reused.
    fd_ = OwnedFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd_) {
        throw std::system_error(errno, std::generic_category(),
                                "Couldn\u2019t open \u201c" + folder + "\u201d");
    }
    // The thread starts after fd_ is valid, since run uses it.
    thread_ = std::thread([this] { run(); });
}

SyncBehind::~SyncBehind() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    // A sync in progress completes before join returns; a request still waiting is dropped,
    // because run checks stopping_ first.
    thread_.join();
}

void SyncBehind::wrote(std::int64_t bytes) {
    bool wake = false;
    {
        std::unique_lock lock(mutex_);
        bytesSince_ += bytes;
        ++entriesSince_;
        // Never more than two steps ahead of the disk: the writer (and through the socket, the
        // sender's progress) waits for the sync, and what is left for finish() stays small.
        if (bytesSince_ >= 2 * kBytesPerSync || entriesSince_ >= 2 * kEntriesPerSync)
            changed_.wait(lock, [&] { return !running_ && !wanted_; });
        // Counters reset only when a request is made, so while a sync runs they keep growing
        // toward the doubled bound.
        if (!running_ && (bytesSince_ >= kBytesPerSync || entriesSince_ >= kEntriesPerSync)) {
            bytesSince_ = 0;
            entriesSince_ = 0;
            wanted_ = wake = true;
        }
    }
    if (wake)
        changed_.notify_all();
}

int SyncBehind::syncNow() const {
    int result;
    do {
        result = ::syncfs(fd_.get());
    } while (result != 0 && errno == EINTR);
    return result == 0 ? 0 : errno;
}

void SyncBehind::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return stopping_ || wanted_; });
        if (stopping_)
            return;
        wanted_ = false;
        running_ = true;
        lock.unlock();
        const int error = syncNow();
        lock.lock();
        running_ = false;
        // Only the first failure is kept for finish to report.
        if (error != 0 && error_ == 0)
            error_ = error;
        changed_.notify_all();
    }
}

void SyncBehind::finish() {
    int error = 0;
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !running_ && !wanted_; });
        error = error_;
        bytesSince_ = 0;
        entriesSince_ = 0;
    }
    // A background sync that started before the last writes does not cover them.
    if (error == 0)
        error = syncNow();
    if (error != 0) {
        throw std::system_error(error, std::generic_category(),
                                "Couldn\u2019t save to \u201c" + folder_ + "\u201d");
    }
}

}  // namespace zephlora::files
