#include "shelf/shelf_storage.h"

#include <algorithm>
#include <system_error>

#include "media/file_export.h"
#include "platform/files.h"
#include "platform/staging_lock.h"
#include "protocol/names.h"
#include "protocol/unique_name.h"

namespace zephlora {

namespace fs = std::filesystem;

namespace {

constexpr const char* kPayload = "payload";

// The last component, also of a folder path written with a trailing slash.
std::string lastComponent(const fs::path& path) {
    return (path.has_filename() ? path.filename() : path.parent_path().filename()).string();
}

// The staged item is made durable before it is published. A file: its fsync (next to free when
// the transfer has just synced it). A folder: one sync of its file system covers every file and
// folder in it, where an fsync of each would wait for a journal commit each; a folder transfer
// has just made that sync, so little is left for this one.
void syncTree(const fs::path& top) {
    if (fs::is_directory(fs::symlink_status(top))) {
        files::syncFileSystem(top);
    } else {
        files::syncPath(top);
    }
}

// ".zephlyn-<UUID>.partial": a transfer's staging entry, or a copy being saved.
bool isPartial(std::string_view name) {
    constexpr std::string_view prefix = ".zephlyn-";
    constexpr std::string_view suffix = ".partial";
    return name.size() > prefix.size() + suffix.size() && name.starts_with(prefix) &&
           name.ends_with(suffix) &&
           Uuid::isUpper(name.substr(prefix.size(), name.size() - prefix.size() - suffix.size()));
}

bool isPending(std::string_view name) {
    constexpr std::string_view prefix = ".pending-";
    return name.starts_with(prefix) && Uuid::isUpper(name.substr(prefix.size()));
}

}  // namespace

int ShelfStorage::sweepLeftovers() const {
    return files::sweepLeftovers(
        root, [](std::string_view name) { return isPartial(name) || isPending(name); });
}

int ShelfStorage::sweepSaveLeftovers(const fs::path& folder) {
    return files::sweepLeftovers(folder, isPartial);
}

std::vector<ShelfItem> ShelfStorage::load() const {
    files::createDirectories(root, 0700);

    std::vector<ShelfItem> items;
    for (const Entry& entry : list()) {
        if (auto item = loadItem(entry))
            items.push_back(std::move(*item));
    }
    std::sort(items.begin(), items.end(), [](const ShelfItem& a, const ShelfItem& b) {
        return a.receipt.receivedAt > b.receipt.receivedAt;
    });
    return items;
}

std::vector<ShelfStorage::Entry> ShelfStorage::list() const {
    std::vector<Entry> entries;
    std::error_code error;
    if (!fs::is_directory(root, error))
        return entries;
    for (const auto& entry : fs::directory_iterator(root)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with('.'))
            continue;
        if (const auto id = Uuid::parse(name))
            entries.push_back({*id, entry.path()});
    }
    return entries;
}

std::optional<ShelfItem> ShelfStorage::loadItem(const Entry& entry) const {
    ShelfItem item{entry.id, entry.directory, {}};
    try {
        item.receipt = ShelfItem::Receipt::decode(files::readFile(entry.directory / receiptName));
    } catch (const std::exception&) {
        return std::nullopt;  // unreadable or undecodable receipt
    }
    if (!isValidName(item.receipt.name))
        return std::nullopt;
    std::error_code error;
    if (!fs::exists(fs::symlink_status(item.payloadURL(), error)))
        return std::nullopt;
    return item;
}

ShelfItem ShelfStorage::add(const fs::path& staged, const ReceivedFile& file,
                            std::chrono::system_clock::time_point receivedAt) const {
    ShelfItem::Receipt receipt{lastComponent(file.url), secondsSinceReferenceDate(receivedAt),
                               file.isFolder, file.playback};
    // An item whose name breaks the rule would never load again: refuse it rather than hide it.
    if (!isValidName(receipt.name)) {
        throw std::system_error(std::make_error_code(std::errc::invalid_argument),
                                "Not a valid item name: \u201c" + receipt.name + "\u201d");
    }

    const Uuid uuid = Uuid::random();
    const std::string id = uuid.upper();
    const fs::path pending = root / (".pending-" + id);
    const fs::path itemDirectory = root / id;
    const fs::path payload = pending / kPayload;
    const files::StagingLock lock(pending);
    bool published = false;
    try {
        files::createDirectory(pending, 0700);
        files::createDirectory(payload, 0700);
        files::writeFileAtomically(pending / receiptName, receipt.encode(), 0600);
        syncTree(staged);
        files::renameNoReplace(staged, payload / receipt.name);
        files::syncPath(payload);
        files::syncPath(pending);
        files::renameNoReplace(pending, itemDirectory);
        published = true;
        files::syncPath(root);
    } catch (...) {
        // A failure leaves no trace: not the half-built item, nor one whose publication could
        // not be made durable (the sender is told it failed and sends again).
        files::removeAllQuietly(published ? itemDirectory : pending);
        throw;
    }
    return ShelfItem{uuid, itemDirectory, std::move(receipt)};
}

void ShelfStorage::remove(const ShelfItem& item) const {
    fs::remove_all(item.directory);
}

void ShelfStorage::trash(const ShelfItem& item) const {
    files::moveToTrash(item.payloadURL());
    fs::remove_all(item.directory);
}

fs::path ShelfStorage::copyOut(const ShelfItem& item, const fs::path& folder,
                               const Place& place) const {
    return file_export::copyOut(item.payloadURL(), folder, place);
}

fs::path ShelfStorage::saveCopy(const ShelfItem& item, const fs::path& folder) const {
    fs::create_directories(folder);
    sweepSaveLeftovers(folder);
    const fs::path source = item.payloadURL();
    try {
        // The item leaves the Shelf anyway: on one file system a rename saves it.
        fs::path saved = moveToUniqueName(source, folder, item.receipt.name, item.receipt.isFolder);
        try {
            // The Shelf keeps a folder's top private; saved, it is an ordinary folder.
            if (item.receipt.isFolder)
                fs::permissions(saved, static_cast<fs::perms>(files::ordinaryMode(true)));
            files::syncPath(folder);
        } catch (...) {
            // Not known to be durable there: put it back, so the item stays on the Shelf.
            files::renameNoReplace(saved, source);
            throw;
        }
        return saved;
    } catch (const std::system_error& error) {
        if (error.code() != std::errc::cross_device_link)
            throw;
    }
    return copyOut(item, folder, [&](const fs::path& temp) {
        fs::path saved = moveToUniqueName(temp, folder, item.receipt.name, item.receipt.isFolder);
        files::syncPath(folder);
        return saved;
    });
}

void ShelfStorage::exportItem(const ShelfItem& item, const fs::path& url) const {
    file_export::exportCopy(item.payloadURL(), url);
}

}  // namespace zephlora
