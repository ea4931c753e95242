#include "media/file_export.h"

#include "platform/files.h"
#include "protocol/uuid.h"

namespace zephlora::file_export {

namespace fs = std::filesystem;

fs::path copyOut(const fs::path& source, const fs::path& folder, const Place& place) {
    const fs::path temp = folder / (".zephlyn-" + Uuid::random().upper() + ".partial");
    try {
        files::copyItem(source, temp);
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
