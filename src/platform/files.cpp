#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QFile>
#include <QStandardPaths>
#include <QString>
#include <array>
#include <cerrno>
#include <cstdio>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/crypto.h"
#include "platform/owned_fd.h"

#ifndef RENAME_NOREPLACE
#include <linux/fs.h>
#endif

namespace zephlora::files {

namespace {

[[noreturn]] void fail(int error, std::string_view action, const fs::path& path) {
    throw std::system_error(error, std::generic_category(),
                            std::string(action) + " \u201c" + path.string() + "\u201d");
}

fs::path parentOf(const fs::path& path) {
    const fs::path parent = path.parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

int openRetrying(int dir, const char* name, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::openat(dir, name, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

void syncFd(int fd, const fs::path& path) {
    int result;
    do {
        result = ::fsync(fd);
    } while (result != 0 && errno == EINTR);
    // EINVAL: the file system offers no synchronisation for this kind of file; nothing to do.
    if (result != 0 && errno != EINVAL)
        fail(errno, "Couldn\u2019t save", path);
}

void writeAll(int fd, std::string_view bytes, const fs::path& path) {
    if (const int error = zephlora::writeAll(fd, bytes.data(), bytes.size()))
        fail(error, "Couldn\u2019t write", path);
}

std::string temporaryName() {
    std::array<std::uint8_t, 8> bytes{};
    crypto::randomBytes(bytes);
    std::string name = ".zephlora-";
    for (auto b : bytes) {
        name.push_back("0123456789abcdef"[b >> 4]);
        name.push_back("0123456789abcdef"[b & 0x0f]);
    }
    return name + ".tmp";
}

int renameat2NoReplace(const char* from, const char* to) {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 28))
    return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
#else
    return static_cast<int>(
        ::syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE));
#endif
}

// mkdir with exactly `mode`: the umask may only have narrowed it, and chmod restores it.
// Returns false when something already exists there (left untouched).
bool makeDirectory(const fs::path& path, unsigned mode) {
    if (::mkdir(path.c_str(), mode & 07777) != 0) {
        if (errno == EEXIST)
            return false;
        fail(errno, "Couldn\u2019t create the folder", path);
    }
    if (::chmod(path.c_str(), mode & 07777) != 0)
        fail(errno, "Couldn\u2019t set permissions of", path);
    return true;
}

// Bytes copied so far in one copyItem, and whom to tell.
struct CopyCount {
    const CopyProgress* progress = nullptr;
    std::int64_t copied = 0;
    void add(std::int64_t bytes) {
        copied += bytes;
        if (progress != nullptr && *progress)
            (*progress)(copied);
    }
};

void copyData(int in, int out, const fs::path& from, std::int64_t size, CopyCount& count) {
    // Cheapest first: a clone of the whole file (btrfs, XFS: constant time, no data written),
    // copy_file_range (a reflink, or a copy inside the kernel on one file system), then sendfile
    // (one copy through the page cache, across file systems too), then read and write. Each
    // goes on from the offsets the one before it left. Steps are bounded so that progress moves.
    if (size > 0 && ::ioctl(out, FICLONE, in) == 0) {
        count.add(size);
        return;
    }
    constexpr std::size_t kStep = 32 << 20;
    enum class Way { copyRange, sendFile, readWrite };
    Way way = Way::copyRange;
    std::vector<char> buffer;
    for (;;) {
        if (way != Way::readWrite) {
            const ssize_t copied = way == Way::copyRange
                                       ? ::copy_file_range(in, nullptr, out, nullptr, kStep, 0)
                                       : ::sendfile(out, in, nullptr, kStep);
            if (copied > 0) {
                count.add(copied);
                continue;
            }
            if (copied == 0)
                return;
            if (errno == EINTR)
                continue;
            if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP &&
                errno != EPERM) {
                fail(errno, "Couldn\u2019t copy", from);
            }
            // Not offered between these two files: try the next way.
            way = way == Way::copyRange ? Way::sendFile : Way::readWrite;
            if (way == Way::readWrite)
                buffer.resize(1 << 20);
            continue;
        }
        const ssize_t got = ::read(in, buffer.data(), buffer.size());
        if (got == 0)
            return;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            fail(errno, "Couldn\u2019t read", from);
        }
        writeAll(out, std::string_view(buffer.data(), static_cast<std::size_t>(got)), from);
        count.add(got);
    }
}

// Copies the entry `fromName` of folder `fromDir` to `toName` in `toDir` without following
// links. `created` is set once `toName` exists, so that the caller can take back a failed copy.
void copyEntry(int fromDir, const char* fromName, const fs::path& from, int toDir,
               const char* toName, const fs::path& to, bool* created, bool durable,
               CopyCount& count) {
    struct stat st {};
    if (::fstatat(fromDir, fromName, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        fail(errno, "Couldn\u2019t copy", from);
    }
    const std::array<timespec, 2> times = {st.st_atim, st.st_mtim};

    if (S_ISLNK(st.st_mode)) {
        std::string target(st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1 : 256, '\0');
        for (;;) {
            const ssize_t length = ::readlinkat(fromDir, fromName, target.data(), target.size());
            if (length < 0)
                fail(errno, "Couldn\u2019t read the link", from);
            if (static_cast<std::size_t>(length) < target.size()) {
                target.resize(static_cast<std::size_t>(length));
                break;
            }
            target.resize(target.size() * 2);
        }
        if (::symlinkat(target.c_str(), toDir, toName) != 0)
            fail(errno, "Couldn\u2019t copy to", to);
        if (created)
            *created = true;
        return;
    }

    if (S_ISREG(st.st_mode)) {
        // O_NONBLOCK: should the entry have turned into a FIFO meanwhile, open must not hang.
        OwnedFd in(openRetrying(fromDir, fromName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (in.get() < 0)
            fail(errno, "Couldn\u2019t open", from);
        struct stat opened {};
        if (::fstat(in.get(), &opened) != 0)
            fail(errno, "Couldn\u2019t open", from);
        if (!S_ISREG(opened.st_mode))
            fail(ENOTSUP, "Not a regular file:", from);
        OwnedFd out(openRetrying(toDir, toName,
                                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (out.get() < 0)
            fail(errno, "Couldn\u2019t copy to", to);
        if (created)
            *created = true;
        copyData(in.get(), out.get(), from, opened.st_size, count);
        if (::fchmod(out.get(), opened.st_mode & 0777) != 0)
            fail(errno, "Couldn\u2019t copy to", to);
        ::futimens(out.get(), times.data());  // dates are a courtesy; their failure is not fatal
        if (durable)
            syncFd(out.get(), to);
        if (const int error = out.close())
            fail(error, "Couldn\u2019t copy to", to);
        return;
    }

    if (!S_ISDIR(st.st_mode))
        fail(ENOTSUP, "Not a regular file or folder:", from);

    OwnedFd in(openRetrying(fromDir, fromName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (in.get() < 0)
        fail(errno, "Couldn\u2019t open", from);
    std::vector<std::string> names;
    {
        const int listFd = ::dup(in.get());
        if (listFd < 0)
            fail(errno, "Couldn\u2019t list", from);
        DIR* dir = ::fdopendir(listFd);
        if (!dir) {
            const int error = errno;
            ::close(listFd);
            fail(error, "Couldn\u2019t list", from);
        }
        for (;;) {
            errno = 0;
            const dirent* entry = ::readdir(dir);
            if (!entry)
                break;
            const std::string_view name = entry->d_name;
            if (name != "." && name != "..")
                names.emplace_back(name);
        }
        const int error = errno;
        ::closedir(dir);
        if (error != 0)
            fail(error, "Couldn\u2019t list", from);
    }

    if (::mkdirat(toDir, toName, 0700) != 0)
        fail(errno, "Couldn\u2019t copy to", to);
    if (created)
        *created = true;
    OwnedFd out(openRetrying(toDir, toName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (out.get() < 0)
        fail(errno, "Couldn\u2019t copy to", to);
    for (const auto& name : names) {
        copyEntry(in.get(), name.c_str(), from / name, out.get(), name.c_str(), to / name, nullptr,
                  durable, count);
    }
    // Permissions and dates last: a read-only source folder must not block its own children,
    // and adding them changed the modification date.
    if (::fchmod(out.get(), st.st_mode & 0777) != 0)
        fail(errno, "Couldn\u2019t copy to", to);
    ::futimens(out.get(), times.data());
    syncFd(out.get(), to);
}

bool isTrashFilesFolder(const fs::path& folder) {
    // <data home>/Trash/files, or on another volume <top>/.Trash/<uid>/files or
    // <top>/.Trash-<uid>/files.
    if (folder.filename() != "files")
        return false;
    const fs::path trash = folder.parent_path();
    const std::string name = trash.filename().string();
    return name == "Trash" || name.starts_with(".Trash-") ||
           trash.parent_path().filename() == ".Trash";
}

}  // namespace

void writeFileAtomically(const fs::path& path, std::string_view bytes, unsigned mode) {
    const fs::path folder = parentOf(path);
    fs::path temp;
    OwnedFd fd;
    for (int attempt = 0;; ++attempt) {
        temp = folder / temporaryName();
        fd.reset(openRetrying(AT_FDCWD, temp.c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 07777));
        if (fd.get() >= 0)
            break;
        if (errno != EEXIST || attempt == 8)
            fail(errno, "Couldn\u2019t write", path);
    }
    try {
        // The umask can only have narrowed the mode; give the file exactly what was asked.
        if (::fchmod(fd.get(), mode & 07777) != 0)
            fail(errno, "Couldn\u2019t write", path);
        writeAll(fd.get(), bytes, path);
        syncFd(fd.get(), path);
        if (const int error = fd.close())
            fail(error, "Couldn\u2019t write", path);
        if (::rename(temp.c_str(), path.c_str()) != 0)
            fail(errno, "Couldn\u2019t write", path);
    } catch (...) {
        ::unlink(temp.c_str());
        throw;
    }
    syncPath(folder);
}

std::string readFile(const fs::path& path) {
    // O_NONBLOCK: a FIFO in place of the file must fail below, not hang here.
    OwnedFd fd(openRetrying(AT_FDCWD, path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0)
        fail(errno, "Couldn\u2019t read", path);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        fail(errno, "Couldn\u2019t read", path);
    if (S_ISDIR(st.st_mode))
        fail(EISDIR, "Couldn\u2019t read", path);
    if (!S_ISREG(st.st_mode))
        fail(EINVAL, "Not a regular file:", path);
    std::string bytes;
    if (st.st_size > 0)
        bytes.reserve(static_cast<std::size_t>(st.st_size));
    std::array<char, 65536> buffer{};
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
        if (got == 0)
            return bytes;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            fail(errno, "Couldn\u2019t read", path);
        }
        bytes.append(buffer.data(), static_cast<std::size_t>(got));
    }
}

void createDirectories(const fs::path& path, unsigned mode, bool parents) {
    fs::path target = path.has_filename() ? path : path.parent_path();
    std::vector<fs::path> missing;
    for (fs::path p = target; !p.empty();) {
        struct stat st {};
        if (::stat(p.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode))
                fail(ENOTDIR, "Couldn\u2019t create the folder", p);
            break;
        }
        if (errno != ENOENT)
            fail(errno, "Couldn\u2019t create the folder", p);
        missing.push_back(p);
        if (!parents)
            break;
        fs::path parent = p.parent_path();
        if (parent == p)
            break;
        p = std::move(parent);
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (!makeDirectory(*it, mode)) {
            // Someone else made it meanwhile: fine if it is a folder.
            struct stat st {};
            if (::stat(it->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
                fail(EEXIST, "Couldn\u2019t create the folder", *it);
            }
        }
    }
}

void createDirectory(const fs::path& path, unsigned mode) {
    if (!makeDirectory(path, mode))
        fail(EEXIST, "Couldn\u2019t create the folder", path);
}

void renameNoReplace(const fs::path& from, const fs::path& to) {
    if (renameat2NoReplace(from.c_str(), to.c_str()) != 0) {
        const int error = errno;
        throw std::system_error(error, std::generic_category(),
                                "Couldn\u2019t move \u201c" + from.string() + "\u201d to \u201c" +
                                    to.string() + "\u201d");
    }
}

void syncPath(const fs::path& path) {
    OwnedFd fd(openRetrying(AT_FDCWD, path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0)
        fail(errno, "Couldn\u2019t save", path);
    syncFd(fd.get(), path);
}

void syncFileSystem(const fs::path& path) {
    OwnedFd fd(
        openRetrying(AT_FDCWD, path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
    if (fd.get() < 0)
        fail(errno, "Couldn\u2019t save", path);
    int result;
    do {
        result = ::syncfs(fd.get());
    } while (result != 0 && errno == EINTR);
    if (result != 0)
        fail(errno, "Couldn\u2019t save", path);
}

void copyItem(const fs::path& from, const fs::path& to, Durability durability,
              const CopyProgress& progress) {
    const bool durable = durability == Durability::synced;
    bool created = false;
    CopyCount count{&progress};
    try {
        copyEntry(AT_FDCWD, from.c_str(), from, AT_FDCWD, to.c_str(), to, &created, durable, count);
        if (durable)
            syncPath(parentOf(to));
    } catch (...) {
        if (created)
            removeAllQuietly(to);
        throw;
    }
}

void removeAllQuietly(const fs::path& path) noexcept {
    try {
        std::error_code error;
        fs::remove_all(path, error);
        if (!error || fs::symlink_status(path, error).type() != fs::file_type::directory)
            return;
        // Copies keep the permissions of their originals, and the contents of a read-only
        // folder cannot be removed: give the owner write access throughout, then try again.
        std::error_code ignored;
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ignored);
        for (fs::recursive_directory_iterator it(path, error), end; !error && it != end;
             it.increment(error)) {
            if (it->symlink_status(ignored).type() == fs::file_type::directory)
                fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        }
        fs::remove_all(path, ignored);
    } catch (...) {
    }
}

void moveToTrash(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        fail(errno, "Couldn\u2019t move to the Trash", path);

    // Qt 6.4 quietly "trashes" into the current folder when the data folder is missing.
    const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (dataHome.isEmpty())
        fail(ENOENT, "No Trash for", path);
    createDirectories(fs::path(QFile::encodeName(dataHome).toStdString()));

    QString trashed;
    errno = 0;
    if (!QFile::moveToTrash(QFile::decodeName(path.c_str()), &trashed)) {
        fail(errno != 0 ? errno : EIO, "Couldn\u2019t move to the Trash", path);
    }
    const fs::path landed(QFile::encodeName(trashed).toStdString());
    if (!isTrashFilesFolder(landed.parent_path())) {
        // Put it back where it was rather than leave it somewhere the user won't look.
        try {
            renameNoReplace(landed, path);
            removeAllQuietly(landed.parent_path().parent_path() / "info" /
                             (landed.filename().string() + ".trashinfo"));
        } catch (const std::system_error&) {
        }
        fail(EIO, "Couldn\u2019t move to the Trash", path);
    }
}

unsigned ordinaryMode(bool directory) {
    // umask(2) can only be read by setting it, which would race with other threads; the
    // kernel reports it in /proc since Linux 4.7.
    unsigned mask = 022;
    try {
        const std::string status = readFile("/proc/self/status");
        const auto at = status.find("\nUmask:");
        if (at != std::string::npos)
            mask = static_cast<unsigned>(std::stoul(status.substr(at + 7), nullptr, 8)) & 0777;
    } catch (const std::exception&) {
        // No /proc: the common default.
    }
    return (directory ? 0777u : 0666u) & ~mask;
}

}  // namespace zephlora::files
