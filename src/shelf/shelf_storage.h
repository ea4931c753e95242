#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "media/file_export.h"
#include "protocol/received_file.h"
#include "shelf/shelf_item.h"

namespace zephlora {

// The Shelf on disk: under `root`, one 0700 folder per item named after its upper-case UUID,
// holding the receipt file `receiptName` and "payload/<name>" with the content. Items are
// assembled under a hidden ".pending-<UUID>" name and appear in one rename, so a reader never
// sees half an item. Hidden entries are never items; while work on one is under way, its owner
// holds a lock on it (files::StagingLock), so what a killed process left can be told apart.
//
// Plain blocking file-system work with no state besides the two fields. Failures are
// std::system_error unless stated otherwise.
class ShelfStorage {
public:
    // Moves a temporary copy to its final place and returns that place.
    using Place = file_export::Place;

    std::filesystem::path root;
    std::string receiptName = "receipt.json";

    // Creates the root (0700, with parents) when missing; returns the readable items, newest
    // first. Entries that are not complete items are skipped silently and left as they are.
    std::vector<ShelfItem> load() const;

    struct Entry {
        Uuid id;
        std::filesystem::path directory;
    };
    // The item folders under the root, complete or not, without reading any receipt: what a
    // reader compares with the items it already has. Empty when the root is missing.
    std::vector<Entry> list() const;

    // The item in this folder, when it is complete and readable.
    std::optional<ShelfItem> loadItem(const Entry& entry) const;

    // Moves the complete staged file or folder into a new item named after the last component
    // of file.url and received at `receivedAt`, durably (contents, receipt and folders synced)
    // before it returns. Returns the new item. On failure nothing is visible and the staged
    // content is removed if it had been moved in.
    ShelfItem add(const std::filesystem::path& staged, const ReceivedFile& file,
                  std::chrono::system_clock::time_point receivedAt) const;

    // Deletes the item's directory with everything in it.
    void remove(const ShelfItem& item) const;

    // Moves the content to the desktop's Trash, then deletes the item's directory.
    void trash(const ShelfItem& item) const;

    // Copies the content to a hidden ".zephlyn-<UUID>.partial" in `folder`, hands it to `place`
    // and returns what `place` returns. The temporary copy is gone afterwards in every case.
    std::filesystem::path copyOut(const ShelfItem& item, const std::filesystem::path& folder,
                                  const Place& place) const;

    // Puts the item into `folder` (created when missing) under the first free name derived
    // from its name ("Report (2).pdf"); never replaces anything. Returns the saved location. On
    // the Shelf's own file system the content is moved there, at once whatever its size; across
    // file systems it is copied. Either way the Shelf's item is to be removed afterwards.
    std::filesystem::path saveCopy(const ShelfItem& item,
                                   const std::filesystem::path& folder) const;

    // Removes what interrupted work left in the root, ".zephlyn-….partial" entries of transfers
    // and ".pending-…" items being assembled, unless a live process still works on them.
    // Returns how many it removed.
    int sweepLeftovers() const;
    // The same for the hidden ".zephlyn-….partial" copies an interrupted save left in `folder`.
    static int sweepSaveLeftovers(const std::filesystem::path& folder);

    // Writes a copy of the item at exactly `url`; fails with EEXIST when something is there.
    void exportItem(const ShelfItem& item, const std::filesystem::path& url) const;
};

}  // namespace zephlora
