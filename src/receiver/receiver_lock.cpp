#include "receiver/receiver_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QStandardPaths>

#include <cerrno>
#include <chrono>
#include <string>
#include <system_error>
#include <thread>

#include "platform/files.h"

namespace zephlora {

namespace fs = std::filesystem;

namespace {

std::optional<pid_t> readPid(int fd) {
    char buffer[32] = {};
    const ssize_t got = ::pread(fd, buffer, sizeof buffer - 1, 0);
    if (got <= 0)
        return std::nullopt;
    try {
        const long pid = std::stol(std::string(buffer, static_cast<std::size_t>(got)));
        if (pid > 0)
            return static_cast<pid_t>(pid);
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

}  // namespace

fs::path ReceiverLock::defaultPath() {
    return fs::path(
               QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation).toStdString()) /
           "zephlora" / "receiver.lock";
}

ReceiverLock::ReceiverLock(fs::path path) : path_(std::move(path)) {}

ReceiverLock::~ReceiverLock() {
    release();
}

bool ReceiverLock::tryAcquire() {
    if (held_)
        return true;
    if (!fd_) {
        files::createDirectories(path_.parent_path(), 0700, true);
        fd_.reset(::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!fd_) {
            throw std::system_error(errno, std::generic_category(),
                                    "Couldn\u2019t open " + path_.string());
        }
    }
    if (::flock(fd_.get(), LOCK_EX | LOCK_NB) == 0) {
        held_ = true;
        holder_.reset();
        const std::string pid = std::to_string(::getpid()) + "\n";
        // The id is only for the others' message: failing to write it does not undo the lock.
        [[maybe_unused]] const bool written =
            ::ftruncate(fd_.get(), 0) == 0 && ::pwrite(fd_.get(), pid.data(), pid.size(), 0) > 0;
        return true;
    }
    if (errno != EWOULDBLOCK)
        throw std::system_error(errno, std::generic_category(),
                                "Couldn\u2019t lock " + path_.string());
    // The holder writes its id right after it locked; a reader that came in between waits for
    // it briefly.
    holder_ = readPid(fd_.get());
    for (int attempt = 0; !holder_ && attempt < 50; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        holder_ = readPid(fd_.get());
    }
    return false;
}

void ReceiverLock::release() {
    if (!held_)
        return;
    // Emptied first, so that no one reads a stale id once it is free.
    [[maybe_unused]] const bool emptied = ::ftruncate(fd_.get(), 0) == 0;
    ::flock(fd_.get(), LOCK_UN);
    held_ = false;
}

}  // namespace zephlora
