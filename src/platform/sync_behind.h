#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <string>
#include <thread>

#include "platform/owned_fd.h"

namespace zephlora::files {

// Makes many small writes durable without an fsync for each on the writer's path: the writer
// reports what it wrote, a thread of its own syncs the whole file system (syncfs) every few MiB
// or few hundred files while writing goes on (a writer two steps ahead waits), and finish()
// syncs what is left and reports the first failure. One syncfs commits every file and folder
// written before it at once, where one fsync per file would wait for a journal commit each. Errors
// of any file written on that file system since the object was made are reported (Linux 5.8 and
// later).
class SyncBehind {
public:
    // `folder` is on the file system to keep in sync; throws std::system_error if it cannot be
    // opened.
    explicit SyncBehind(const std::string& folder);
    ~SyncBehind();
    SyncBehind(const SyncBehind&) = delete;
    SyncBehind& operator=(const SyncBehind&) = delete;

    // `bytes` more were written (0 for a folder made), in one more file or folder.
    void wrote(std::int64_t bytes);
    // Everything reported so far is on stable storage when this returns; throws
    // std::system_error otherwise.
    void finish();

private:
    static constexpr std::int64_t kBytesPerSync = 32 << 20;
    static constexpr int kEntriesPerSync = 512;

    void run();
    int syncNow() const;

    std::string folder_;
    OwnedFd fd_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::int64_t bytesSince_ = 0;
    int entriesSince_ = 0;
    bool wanted_ = false;
    bool running_ = false;
    bool stopping_ = false;
    int error_ = 0;  // the first failure of a background sync
    std::thread thread_;
};

}  // namespace zephlora::files
