#include "platform/staging_lock.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "platform/files.h"

namespace zephlora::files {

namespace {

constexpr std::string_view kLockSuffix = ".lock";

// True while `fd` is still the file linked at `path`: a sweep may have removed the lock file
// between its opening and its locking.
bool stillLinked(int fd, const fs::path& path) {
    struct stat opened {};
    struct stat linked {};
    return ::fstat(fd, &opened) == 0 && ::lstat(path.c_str(), &linked) == 0 &&
           opened.st_dev == linked.st_dev && opened.st_ino == linked.st_ino;
}

std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..")
            names.emplace_back(name);
    }
    ::closedir(dir);
    return names;
}

std::string contentOf(int fd) {
    std::string text;
    char buffer[4096];
    for (off_t offset = 0;;) {
        const ssize_t got = ::pread(fd, buffer, sizeof buffer, offset);
        if (got <= 0)
            return got < 0 ? std::string() : text;
        text.append(buffer, static_cast<std::size_t>(got));
        offset += got;
    }
}

}  // namespace

StagingLock::StagingLock(const fs::path& entry)
    : StagingLock(entry, fs::path(entry.native() + std::string(kLockSuffix))) {}

StagingLock::StagingLock(const fs::path& entry, const fs::path& lockFile)
    : entry_(fs::absolute(entry)), lockFile_(lockFile) {
    for (;;) {
        OwnedFd fd(::open(lockFile_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd) {
            throw std::system_error(errno, std::generic_category(),
                                    "Couldn\u2019t create \u201c" + lockFile_.string() + "\u201d");
        }
        int locked;
        do {
            locked = ::flock(fd.get(), LOCK_EX);
        } while (locked != 0 && errno == EINTR);
        if (locked == 0 && stillLinked(fd.get(), lockFile_)) {
            fd_ = std::move(fd);
            break;
        }
        const int error = errno;
        fd.reset();
        if (locked != 0) {
            throw std::system_error(error, std::generic_category(),
                                    "Couldn\u2019t lock \u201c" + lockFile_.string() + "\u201d");
        }
        // A sweep removed the file between open and flock: make a new one.
    }
    const std::string& text = entry_.native();
    if (::ftruncate(fd_.get(), 0) != 0 ||
        ::pwrite(fd_.get(), text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
        const int error = errno;
        ::unlink(lockFile_.c_str());
        throw std::system_error(error, std::generic_category(),
                                "Couldn\u2019t write \u201c" + lockFile_.string() + "\u201d");
    }
}

StagingLock::~StagingLock() {
    // Unlinked while still held, so that no sweep can lock this file and take it for a leftover.
    ::unlink(lockFile_.c_str());
    fd_.reset();
}

int sweepLeftovers(const fs::path& folder,
                   const std::function<bool(std::string_view name)>& isWorkEntry) noexcept {
    int removed = 0;
    try {
        const std::vector<std::string> names = namesIn(folder);
        std::set<std::string> handled;  // entries whose lock was looked at
        for (const std::string& name : names) {
            if (!name.ends_with(kLockSuffix))
                continue;
            const std::string stem = name.substr(0, name.size() - kLockSuffix.size());
            if (!isWorkEntry(stem))
                continue;
            handled.insert(stem);
            const fs::path lockFile = folder / name;
            const OwnedFd fd(::open(lockFile.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
            if (!fd || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
                continue;  // gone, or its owner is alive
            if (stillLinked(fd.get(), lockFile)) {
                // The lock names the entry; one beside the lock when it names nothing.
                fs::path entry(contentOf(fd.get()));
                if (entry.empty() || entry.filename() != stem)
                    entry = folder / stem;
                std::error_code error;
                if (fs::exists(fs::symlink_status(entry, error))) {
                    removeAllQuietly(entry);
                    ++removed;
                }
                ::unlink(lockFile.c_str());
            }
        }
        for (const std::string& name : names) {
            if (name.ends_with(kLockSuffix) || handled.contains(name) || !isWorkEntry(name))
                continue;
            // The lock is made before its entry: an entry without one has no owner. The listing
            // may predate a lock made since; look again.
            struct stat lock {};
            const fs::path lockFile = folder / (name + std::string(kLockSuffix));
            if (::lstat(lockFile.c_str(), &lock) == 0 || errno != ENOENT)
                continue;
            removeAllQuietly(folder / name);
            ++removed;
        }
    } catch (...) {
    }
    return removed;
}

}  // namespace zephlora::files
