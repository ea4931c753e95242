#include "receiver/ui/folder_sizes.h"

#include <QDebug>

#include "platform/background.h"

namespace zephlora {

namespace fs = std::filesystem;

FolderSizes::FolderSizes(QObject* parent) : QObject(parent) {}

std::optional<std::int64_t> FolderSizes::total(const QString& id, const fs::path& folder) {
    if (const auto known = totals_.find(id); known != totals_.end())
        return known->second;
    if (walking_.contains(id))
        return std::nullopt;
    walking_.insert(id);
    runInBackground(
        this, [folder] { return measure(folder); },
        [this, id](std::exception_ptr error, std::optional<std::int64_t> bytes) {
            // Forgotten meanwhile: the item left, and its total with it.
            if (!walking_.remove(id))
                return;
            if (error)
                qWarning().noquote()
                    << "Cannot total the folder of item" << id << ":" << describe(error);
            totals_[id] = bytes;
            emit ready(id);
        });
    return std::nullopt;
}

void FolderSizes::forget(const QString& id) {
    totals_.erase(id);
    walking_.remove(id);
}

void FolderSizes::retain(const QSet<QString>& ids) {
    std::erase_if(totals_, [&ids](const auto& entry) { return !ids.contains(entry.first); });
    walking_.intersect(ids);
}

std::int64_t FolderSizes::measure(const fs::path& folder) {
    std::int64_t total = 0;
    for (fs::recursive_directory_iterator it(folder), end; it != end; ++it) {
        if (fs::is_regular_file(it->symlink_status()))
            total += static_cast<std::int64_t>(it->file_size());
    }
    return total;
}

}  // namespace zephlora
