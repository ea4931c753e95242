#include "protocol/transfer_payload.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/files.h"
#include "platform/staging_lock.h"
#include "protocol/names.h"
#include "protocol/transfer_error.h"
#include "protocol/uuid.h"

namespace zephlora {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kStagingPrefix = "ZEPHLYN-";

[[noreturn]] void refuse(TransferError::Kind kind) {
    throw TransferError(kind);
}

[[noreturn]] void throwErrno(int error, const fs::path& path) {
    throw std::system_error(error, std::generic_category(), path.string());
}

// "a/b/" names "b", and lstat("link/") would follow the link: the item is the path without the
// slash.
fs::path withoutTrailingSlash(const fs::path& url) {
    std::string text = url.native();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return fs::path(std::move(text));
}

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using Dir = std::unique_ptr<DIR, DirCloser>;

// Takes ownership of `fd`, an open folder. Null, with errno set, on failure.
Dir openDir(int fd) {
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        const int error = errno;
        ::close(fd);
        errno = error;
    }
    return Dir(dir);
}

// Walks a folder through file descriptors (openat/fstatat relative to the parent), so that no
// symbolic link is ever followed and deep trees are not limited by PATH_MAX.
class FolderWalk {
public:
    explicit FolderWalk(fs::path root) : root_(std::move(root)) {}

    void walk(DIR* dir) {
        const int fd = ::dirfd(dir);
        for (const std::string& name : sortedNames(dir)) {
            chain_.push_back(name);
            if (!isValidPath(chain_))
                refuse(TransferError::Kind::unsupportedItem);
            struct stat info {};
            if (::fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
                fail(errno);
            if (S_ISDIR(info.st_mode)) {
                entries_.push_back({chain_, std::nullopt});
                const int childFd =
                    ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (childFd < 0) {
                    // Replaced by a link or something else since fstatat.
                    if (errno == ELOOP || errno == ENOTDIR)
                        refuse(TransferError::Kind::unsupportedItem);
                    fail(errno);
                }
                const Dir child = openDir(childFd);
                if (!child)
                    fail(errno);
                walk(child.get());
            } else if (S_ISREG(info.st_mode)) {
                const std::int64_t size = info.st_size;
                if (size < 0 || size > kMaxItemBytes - total_)
                    refuse(TransferError::Kind::tooLarge);
                total_ += size;
                entries_.push_back({chain_, size});
            } else {
                refuse(TransferError::Kind::unsupportedItem);  // a link, device, socket or fifo
            }
            chain_.pop_back();
        }
    }

    std::int64_t total() const { return total_; }
    std::vector<TransferPayload::Entry> takeEntries() { return std::move(entries_); }

private:
    // The folder's names in bytewise order, so that the same tree always gives the same entries.
    // Every name read becomes an entry, so the count is checked while reading: a folder of
    // millions of files is refused after kMaxEntries + 1 names, not read to its end.
    std::vector<std::string> sortedNames(DIR* dir) {
        std::vector<std::string> names;
        errno = 0;
        while (const dirent* entry = ::readdir(dir)) {
            const std::string_view name = entry->d_name;
            if (name != "." && name != "..") {
                if (++namesRead_ > kMaxEntries)
                    refuse(TransferError::Kind::tooLarge);
                names.emplace_back(name);
            }
            errno = 0;
        }
        if (errno != 0)
            fail(errno);
        std::sort(names.begin(), names.end());
        return names;
    }

    // The file-system error `error` about the item being looked at.
    [[noreturn]] void fail(int error) const {
        fs::path path = root_;
        for (const auto& component : chain_)
            path /= component;
        throwErrno(error, path);
    }

    fs::path root_;
    std::vector<std::string> chain_;  // path of the item being looked at, relative to root_
    std::vector<TransferPayload::Entry> entries_;
    std::int64_t total_ = 0;
    std::size_t namesRead_ = 0;
};

// "ZEPHLYN-<UUID>", or hidden ".ZEPHLYN-<UUID>" when it sits beside the user's item.
bool isStagingName(std::string_view name) {
    if (name.starts_with('.'))
        name.remove_prefix(1);
    return name.starts_with(kStagingPrefix) && Uuid::isUpper(name.substr(kStagingPrefix.size()));
}

std::optional<fs::path> absoluteFromEnvironment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value != '/')
        return std::nullopt;
    return fs::path(value);
}

// $XDG_CACHE_HOME/zephlora/Snapshots: where snapshots go when they may, and where the lock of
// every snapshot is kept, so that one sweep finds them all.
std::optional<fs::path> snapshotsFolder() {
    if (auto cache = absoluteFromEnvironment("XDG_CACHE_HOME"))
        return *cache / "zephlora" / "Snapshots";
    if (auto home = absoluteFromEnvironment("HOME"))
        return *home / ".cache" / "zephlora" / "Snapshots";
    return std::nullopt;
}

struct Place {
    dev_t device = 0;
    bool onTmpfs = false;
};

std::optional<Place> placeOf(const fs::path& path) {
    struct stat info {};
    struct statfs fsInfo {};
    if (::lstat(path.c_str(), &info) != 0 || ::statfs(path.c_str(), &fsInfo) != 0)
        return std::nullopt;
    return Place{info.st_dev, fsInfo.f_type == TMPFS_MAGIC};
}

// The snapshots of this process, by folder name, each with the lock that marks it as alive.
struct Snapshot {
    fs::path folder;
    std::unique_ptr<files::StagingLock> lock;
};
std::mutex snapshotsMutex;
std::map<std::string, Snapshot>& snapshots() {
    static std::map<std::string, Snapshot> registered;
    return registered;
}

// Makes `folder` (named ZEPHLYN-<UUID>, hidden or not) private and registers it. Returns false
// when the folder could not be made there.
bool tryCreate(const fs::path& folder, const std::optional<fs::path>& lockFolder, int* error) {
    const std::string name = folder.filename().native();
    std::unique_ptr<files::StagingLock> lock;
    try {
        lock = lockFolder
                   ? std::make_unique<files::StagingLock>(folder, *lockFolder / (name + ".lock"))
                   : std::make_unique<files::StagingLock>(folder);
    } catch (const std::system_error& failure) {
        *error = failure.code().value();  // no lock can be kept there either
        return false;
    }
    if (::mkdir(folder.c_str(), 0700) != 0) {
        *error = errno;
        return false;
    }
    std::lock_guard guard(snapshotsMutex);
    snapshots()[name] = Snapshot{folder, std::move(lock)};
    return true;
}

fs::path temporaryFolder() {
    // TMPDIR as the environment gives it when it names a folder, else /tmp.
    if (auto tmp = absoluteFromEnvironment("TMPDIR")) {
        std::error_code error;
        if (fs::is_directory(*tmp, error))
            return *tmp;
    }
    return "/tmp";
}

// A new staging folder for a snapshot of `item` (none: an item the program makes itself).
fs::path createStagingFolder(const std::optional<fs::path>& item) {
    const std::string id = Uuid::random().upper();
    const std::string name = std::string(kStagingPrefix) + id;
    std::optional<fs::path> cache = snapshotsFolder();
    if (cache) {
        try {
            files::createDirectories(*cache, 0700, true);
        } catch (const std::system_error&) {
            cache.reset();
        }
    }
    const std::optional<Place> itemPlace = item ? placeOf(*item) : std::nullopt;
    const std::optional<Place> cachePlace = cache ? placeOf(*cache) : std::nullopt;
    int error = 0;
    // On the item's file system a clone or an in-kernel copy makes the snapshot.
    if (cachePlace && (!itemPlace || cachePlace->device == itemPlace->device) &&
        tryCreate(*cache / name, cache, &error)) {
        return *cache / name;
    }
    if (itemPlace) {
        const fs::path beside = item->parent_path() / ("." + name);
        if (tryCreate(beside, cache, &error))
            return beside;
    }
    // Elsewhere: never fill memory with a copy of an item that is on disk.
    const bool itemOnTmpfs = itemPlace && itemPlace->onTmpfs;
    if (cachePlace && (!cachePlace->onTmpfs || itemOnTmpfs) &&
        tryCreate(*cache / name, cache, &error)) {
        return *cache / name;
    }
    const fs::path tmp = temporaryFolder();
    if (tryCreate(tmp / name, cache, &error))
        return tmp / name;
    throw std::system_error(
        error, std::generic_category(),
        "Couldn\u2019t make a folder for the copy to send in \u201c" + tmp.string() + "\u201d");
}

// The registered staging folder `folder` names, released from the registry.
std::optional<Snapshot> takeSnapshot(const fs::path& folder) {
    std::lock_guard guard(snapshotsMutex);
    auto found = snapshots().find(folder.filename().native());
    if (found == snapshots().end())
        return std::nullopt;
    std::error_code error;
    if (!fs::equivalent(found->second.folder, folder, error) || error)
        return std::nullopt;
    Snapshot snapshot = std::move(found->second);
    snapshots().erase(found);
    return snapshot;
}

// Removes a staging folder, then lets go of its lock. The snapshot keeps the permissions of the
// original, which removeAllQuietly copes with.
void removeStagingFolder(Snapshot snapshot) noexcept {
    files::removeAllQuietly(snapshot.folder);
    snapshot.lock.reset();
}

bool isOutOfSpace(const std::system_error& error) {
    return error.code() == std::errc::no_space_on_device || error.code().value() == EDQUOT;
}

}  // namespace

TransferPayload buildPayload(const fs::path& given) {
    const fs::path url = withoutTrailingSlash(given);
    // A NUL would silently cut the path short in every system call.
    if (url.native().find('\0') != std::string::npos)
        refuse(TransferError::Kind::unsupportedItem);

    struct stat info {};
    if (::lstat(url.c_str(), &info) != 0)
        throwErrno(errno, url);
    if (S_ISDIR(info.st_mode)) {
        const int fd = ::open(url.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            refuse(TransferError::Kind::missingFile);
        FolderWalk walk(url);
        const Dir dir = openDir(fd);
        if (!dir)
            throwErrno(errno, url);
        walk.walk(dir.get());
        return {url, walk.total(), walk.takeEntries()};
    }
    if (S_ISREG(info.st_mode)) {
        if (info.st_size < 0 || info.st_size > kMaxItemBytes)
            refuse(TransferError::Kind::tooLarge);
        return {url, info.st_size, std::nullopt};
    }
    refuse(TransferError::Kind::unsupportedItem);  // a link, device, socket or fifo
}

TransferPayload stageItem(const fs::path& given, const StageProgress& progress) {
    const fs::path url = withoutTrailingSlash(given);
    return stageItem(url, url.filename(), progress);
}

TransferPayload stageItem(const fs::path& given, const fs::path& name,
                          const StageProgress& progress) {
    const fs::path url = withoutTrailingSlash(given);
    if (!isValidName(name.native()))
        refuse(TransferError::Kind::unsupportedItem);

    const TransferPayload described = buildPayload(url);  // refuse before copying anything
    const fs::path folder = createStagingFolder(fs::absolute(url));
    try {
        const files::CopyProgress copied = [&](std::int64_t bytes) {
            if (progress)
                progress(std::min(bytes, described.byteCount), described.byteCount);
        };
        // Links are copied as links, so a link that appeared after the check is refused below.
        try {
            files::copyItem(url, folder / name, files::Durability::unsynced, copied);
        } catch (const std::system_error& error) {
            if (!isOutOfSpace(error))
                throw;
            throw std::system_error(error.code(), "There isn\u2019t enough space in \u201c" +
                                                      folder.parent_path().string() +
                                                      "\u201d for the copy of \u201c" +
                                                      name.string() + "\u201d to send");
        }
        return buildPayload(folder / name);
    } catch (...) {
        if (auto snapshot = takeSnapshot(folder))
            removeStagingFolder(std::move(*snapshot));
        throw;
    }
}

void discard(const TransferPayload& payload) noexcept {
    try {
        // Never remove anything but a staging folder of ours: a payload described in place by
        // buildPayload sits in the user's own folder.
        const fs::path folder = withoutTrailingSlash(payload.url).parent_path();
        if (folder.empty())
            return;
        if (auto snapshot = takeSnapshot(folder))
            removeStagingFolder(std::move(*snapshot));
    } catch (...) {
    }
}

fs::path makeStagingFolder() {
    return createStagingFolder(std::nullopt);
}

int sweepStagingFolders() noexcept {
    try {
        if (const auto folder = snapshotsFolder())
            return files::sweepLeftovers(*folder, isStagingName);
    } catch (...) {
    }
    return 0;
}

}  // namespace zephlora
