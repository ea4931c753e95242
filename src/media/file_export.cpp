#include "media/file_export.h"

#include "platform/files.h"
#include "platform/staging_lock.h"
#include "protocol/uuid.h"

namespace zephlora::file_export {

namespace fs = std::filesystem;

fs::path copyOut(const fs::path& source, const fs::path& folder, const Place& place) {
    const fs::path temp = folder / (".zephlyn-" + Uuid::random().upper() + ".partial");
    // Held until the copy is gone, so that a sweep of the folder leaves it be.
    const files::StagingLock lock(temp);
    try {
        files::copyItem(source, temp);
        // The Shelf keeps an item's top folder private; out of it, the folder is the user's like
        // any other and gets the mode their umask gives (its contents already have it).
        std::error_code error;
        if (fs::is_directory(fs::symlink_status(temp, error)))
            fs::permissions(temp, static_cast<fs::perms>(files::ordinaryMode(true)));
        fs::path result = place(temp);
        files::removeAllQuietly(temp);
        return result;
    } catch (...) {
        files::removeAllQuietly(temp);
        throw;
    }
}

void exportCopy(const fs::path& source, const fs::path& url) {
    const fs::path target = url.has_filename() ? url : url.parent_path();
    const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    copyOut(source, folder, [&](const fs::path& temp) {
        files::renameNoReplace(temp, target);
        files::syncPath(folder);
        return target;
    });
}

}  // namespace zephlora::file_export
