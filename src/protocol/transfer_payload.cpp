#include "protocol/transfer_payload.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/files.h"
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

bool isStagingFolder(const fs::path& folder) {
    const std::string name = folder.filename().native();
    if (!name.starts_with(kStagingPrefix))
        return false;
    const auto id = Uuid::parse(std::string_view(name).substr(kStagingPrefix.size()));
    if (!id || name.substr(kStagingPrefix.size()) != id->upper())
        return false;
    std::error_code error;
    const fs::path temporary = fs::temp_directory_path(error);
    if (error)
        return false;
    return fs::equivalent(folder.parent_path(), temporary, error) && !error;
}

// Removes a staging folder, ignoring errors. The snapshot keeps the permissions of the original,
// and the contents of a read-only folder could not be removed: give the owner write access first.
void removeStagingFolder(const fs::path& folder) noexcept {
    try {
        std::error_code ignored;
        if (fs::symlink_status(folder, ignored).type() == fs::file_type::directory) {
            fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, ignored);
            std::error_code error;
            for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
                 it.increment(error)) {
                if (it->symlink_status(ignored).type() == fs::file_type::directory) {
                    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add,
                                    ignored);
                }
            }
        }
        fs::remove_all(folder, ignored);
    } catch (...) {
    }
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

TransferPayload stageItem(const fs::path& given) {
    const fs::path url = withoutTrailingSlash(given);
    return stageItem(url, url.filename());
}

TransferPayload stageItem(const fs::path& given, const fs::path& name) {
    const fs::path url = withoutTrailingSlash(given);
    if (!isValidName(name.native()))
        refuse(TransferError::Kind::unsupportedItem);

    const fs::path folder = makeStagingFolder();
    try {
        buildPayload(url);  // refuse before copying anything
        // Links are copied as links, so a link that appeared after the check is refused below.
        files::copyItem(url, folder / name, files::Durability::unsynced);
        return buildPayload(folder / name);
    } catch (...) {
        removeStagingFolder(folder);
        throw;
    }
}

void discard(const TransferPayload& payload) noexcept {
    try {
        // Never remove anything but a staging folder: a payload described in place by
        // buildPayload sits in the user's own folder.
        const fs::path folder = withoutTrailingSlash(payload.url).parent_path();
        if (isStagingFolder(folder))
            removeStagingFolder(folder);
    } catch (...) {
    }
}

fs::path makeStagingFolder() {
    // Private: the snapshot may hold files only the user may read.
    fs::path folder =
        fs::temp_directory_path() / (std::string(kStagingPrefix) + Uuid::random().upper());
    if (::mkdir(folder.c_str(), 0700) != 0)
        throwErrno(errno, folder);
    return folder;
}

}  // namespace zephlora
