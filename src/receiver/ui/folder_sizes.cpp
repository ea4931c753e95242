/*
 * Caches one byte total per Shelf item id and computes each in a background walk, started by the
 * first `total` call for that id. `walking_` holds ids whose walk is in flight, and `totals_`
 * holds finished results, including empty ones. `forget` and `retain` drop ids from both sets, so
 * a walk that ends for an id no longer in `walking_` is thrown away.
 */
#include "receiver/ui/folder_sizes.h"

#include <QDebug>

#include "platform/background.h"
#include "shelf/shelf_item.h"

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
        this, [folder] { return payloadSize(folder); },
        [this, id](std::exception_ptr error, std::optional<std::int64_t> bytes) {
            // Forgotten meanwhile: the item left, and its total with it.
            if (!walking_.remove(id))
                return;
            if (error)
                qWarning().noquote()
                    << "Cannot total the folder of item" << id << ":" << describe(error);
            // Stored even when empty, so a later call for this id finds it in `totals_` and
            // returns it without walking again.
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

}  // namespace zephlora
