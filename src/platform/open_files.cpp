/*
 * Scans /proc for other processes whose working folder or any open descriptor resolves to the
 * given path or something beneath it. Each numeric /proc entry is checked in turn; unreadable
 * links give an empty string, which the prefix comparison does not match for a non-empty path.
 */
#include "platform/open_files.h"

#include <unistd.h>

#include <charconv>
#include <string>
#include <string_view>
#include <system_error>

namespace zephlora::open_files {

namespace fs = std::filesystem;

namespace {

bool isBelow(const std::string& target, const std::string& path) {
    // Example: for path "/a/b", "/a/b" and "/a/b/c" match but "/a/bc" does not, because the
    // character after the prefix must be '/'.
    return target == path ||
           (target.size() > path.size() && target.starts_with(path) && target[path.size()] == '/');
}

// The path a /proc link names; empty when it cannot be read (the process ended, or another
// user's).
std::string linkTarget(const fs::path& link) {
    std::error_code error;
    const fs::path target = fs::read_symlink(link, error);
    return error ? std::string() : target.string();
}

}  // namespace

bool heldElsewhere(const fs::path& path) {
    std::error_code error;
    // Resolving links makes the path comparable with the resolved targets /proc shows; on error it
    // is used as given.
    const fs::path canonical = fs::weakly_canonical(path, error);
    const std::string wanted = (error ? path : canonical).string();
    const std::string self = std::to_string(::getpid());
    // An error listing /proc ends the scan and yields false.
    for (fs::directory_iterator process("/proc", error), end; !error && process != end;
         process.increment(error)) {
        const std::string pid = process->path().filename().string();
        int number = 0;
        const auto parsed = std::from_chars(pid.data(), pid.data() + pid.size(), number);
        // Only names that parse fully as a number are processes; "self" and other entries fail.
        if (parsed.ec != std::errc() || parsed.ptr != pid.data() + pid.size() || pid == self)
            continue;
        if (isBelow(linkTarget(process->path() / "cwd"), wanted))
            return true;
        // An fd folder that cannot be listed ends only the inner loop for that process.
        std::error_code fdError;
        for (fs::directory_iterator fd(process->path() / "fd", fdError), fdEnd;
             !fdError && fd != fdEnd; fd.increment(fdError)) {
            if (isBelow(linkTarget(fd->path()), wanted))
                return true;
        }
    }
    return false;
}

}  // namespace zephlora::open_files
