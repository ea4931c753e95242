/*
 * Checks a save folder against the file system: the nearest existing part of the path must be a
 * directory the process can write and search, and the missing rest is created only when asked.
 */
#include "app/save_folder.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace zephlora::cli {

namespace {

namespace fs = std::filesystem;

QString systemText(int error) {
    return QString::fromUtf8(std::strerror(error));
}

}  // namespace

std::optional<QString> saveFolderProblem(const fs::path& folder, bool create) {
    if (folder.empty() || !folder.is_absolute())
        return QStringLiteral("it is not an absolute path");
    std::error_code error;
    // The nearest part of the path that exists decides.
    fs::path existing = folder;
    // Climbs one parent per step, and a path holding only its root has no relative part, so the
    // climb stops there. A missing path is expected; any other error becomes the answer.
    while (!fs::exists(existing, error) && existing.has_relative_path()) {
        if (error && error != std::errc::no_such_file_or_directory)
            return QString::fromStdString(error.message());
        existing = existing.parent_path();
    }
    if (!fs::is_directory(existing, error))
        return existing == folder
                   ? QStringLiteral("it is not a folder")
                   : QString::fromStdString(existing.string()) + QStringLiteral(" is not a folder");
    if (::access(existing.c_str(), W_OK | X_OK) != 0)
        return systemText(errno);
    // An existing folder needs nothing made, and create_directories also makes each missing
    // parent.
    if (existing != folder && create) {
        fs::create_directories(folder, error);
        if (error)
            return QString::fromStdString(error.message());
    }
    return std::nullopt;
}

}  // namespace zephlora::cli
