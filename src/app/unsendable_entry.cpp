/*
 * Finds the first entry in a folder tree that cannot be sent. walk lists each folder, sorts the
 * children by raw file name, and checks each in turn, descending into a subfolder before its later
 * siblings. Only regular files and folders pass; a bad name, excess depth, a symbolic link or any
 * other type stops the walk with that entry.
 */
#include "app/unsendable_entry.h"

#include <algorithm>
#include <string>
#include <system_error>
#include <vector>

#include "protocol/names.h"

namespace zephlora::cli {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxDepth = 128;

std::optional<Unsendable> walk(const fs::path& folder, std::size_t depth) {
    std::error_code error;
    std::vector<fs::path> children;
    // Any listing error, even one midway through, reports the folder itself with the system's
    // message.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        children.push_back(it->path());
    if (error)
        return Unsendable{folder, QString::fromStdString(error.message())};
    // Bytewise by name, as the payload builder walks.
    std::sort(children.begin(), children.end(), [](const fs::path& a, const fs::path& b) {
        return a.filename().native() < b.filename().native();
    });
    for (const fs::path& child : children) {
        if (!isValidName(child.filename().native()))
            return Unsendable{child, QStringLiteral("its name is not valid on every device")};
        // Children of the given folder count as depth 1, and an entry whose depth would pass 128
        // is refused before its type is looked at.
        if (depth + 1 > kMaxDepth)
            return Unsendable{child, QStringLiteral("it lies more than 128 folders deep")};
        // symlink_status does not follow links, so a link is seen as a link rather than as its
        // target.
        const fs::file_status status = fs::symlink_status(child, error);
        if (error)
            return Unsendable{child, QString::fromStdString(error.message())};
        switch (status.type()) {
            case fs::file_type::regular:
                continue;
            case fs::file_type::directory:
                if (auto found = walk(child, depth + 1))
                    return found;
                continue;
            case fs::file_type::symlink:
                return Unsendable{child, QStringLiteral("it is a symbolic link")};
            default:
                return Unsendable{
                    child, QStringLiteral("it is a special file (a device, socket or pipe)")};
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<Unsendable> findUnsendable(const fs::path& folder) {
    return walk(folder, 0);
}

}  // namespace zephlora::cli
