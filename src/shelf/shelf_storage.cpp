#include "shelf/shelf_storage.h"

#include <algorithm>
#include <system_error>

#include "media/file_export.h"
#include "platform/files.h"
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

// The incoming transfer flushes each file it writes but not the folders that list them; make
// the whole staged tree durable before it is published.
void syncTree(const fs::path& top) {
    if (fs::is_directory(fs::symlink_status(top))) {
        for (const auto& entry : fs::recursive_directory_iterator(top)) {
            const auto type = entry.symlink_status().type();
            if (type == fs::file_type::directory || type == fs::file_type::regular) {
                files::syncPath(entry.path());
            }
        }
    }
    files::syncPath(top);
}

}  // namespace

std::vector<ShelfItem> ShelfStorage::load() const {
    files::createDirectories(root, 0700);

    std::vector<ShelfItem> items;
    for (const auto& entry : fs::directory_iterator(root)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with('.'))
            continue;
        const auto id = Uuid::parse(name);
        if (!id)
            continue;

        ShelfItem item{*id, entry.path(), {}};
        try {
            item.receipt = ShelfItem::Receipt::decode(files::readFile(entry.path() / receiptName));
        } catch (const std::exception&) {
            continue;  // unreadable or undecodable receipt
        }
        if (!isValidName(item.receipt.name))
            continue;
        std::error_code error;
        if (!fs::exists(fs::symlink_status(item.payloadURL(), error)))
            continue;
        items.push_back(std::move(item));
    }
    std::sort(items.begin(), items.end(), [](const ShelfItem& a, const ShelfItem& b) {
        return a.receipt.receivedAt > b.receipt.receivedAt;
    });
    return items;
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
