#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "protocol/messages.h"

namespace zephlora {

// The most an item may hold: bytes of all its files together, and files plus subfolders.
inline constexpr std::int64_t kMaxItemBytes = 10'000'000'000;
inline constexpr std::size_t kMaxEntries = 50'000;

// An item prepared for sending. Never encoded as a whole: its entries travel one by one.
struct TransferPayload {
    using Entry = TransferPayloadEntry;

    std::filesystem::path url;   // the item; after stageItem, a snapshot in a staging folder
    std::int64_t byteCount = 0;  // a file's size, or the sum of the sizes of a folder's files
    // Present exactly for a folder (empty when it is empty): every subfolder and file inside it,
    // in pre-order (a folder's entry precedes its contents), names sorted bytewise per folder.
    std::optional<std::vector<Entry>> entries;

    bool isFolder() const { return entries.has_value(); }
};

// The payload builder. Every call blocks on the file system: run it off the main thread.
// Failures: TransferError (unsupportedItem, tooLarge, missingFile) for items that may not be
// sent, std::system_error for file-system errors.

// Describes the item at `url` as it is, without copying. A trailing "/" is dropped first, so a
// symbolic link is never followed, neither at the top nor inside a folder. Refuses symbolic links
// and special files (unsupportedItem), invalid names and trees deeper than 128 levels
// (unsupportedItem), more than kMaxItemBytes or kMaxEntries (tooLarge: the walk stops as soon as
// a limit is passed), and a top folder that cannot be opened (missingFile).
TransferPayload buildPayload(const std::filesystem::path& url);

// Bytes copied so far out of the item's total, reported as the snapshot grows. It may throw to
// abandon the copy (the snapshot is then removed).
using StageProgress = std::function<void(std::int64_t copied, std::int64_t total)>;

// Makes a private snapshot of the file or folder at `url` and describes it: the item is checked
// with buildPayload, copied (symbolic links as links, never followed) into a new staging folder
// and checked again there, so that nothing that changed in between slips through. The payload's
// url is <staging folder>/<item name>. On failure no staging folder is left behind; running out
// of space says where.
//
// The staging folder is on the item's own file system wherever the user may write there, so
// that a file system that clones makes the snapshot at once: in the cache folder
// ($XDG_CACHE_HOME/zephlora/Snapshots) when it shares the item's file system, else in a hidden
// folder beside the item; never on a tmpfs unless the item is on one; the temporary directory
// only when nothing else can be written.
TransferPayload stageItem(const std::filesystem::path& url, const StageProgress& progress = {});
// The same, with the snapshot named `name` instead of after the item.
TransferPayload stageItem(const std::filesystem::path& url, const std::filesystem::path& name,
                          const StageProgress& progress = {});

// Removes the staging folder that holds payload.url, ignoring errors. Only a staging folder this
// process made and has not yet discarded is ever removed; for any other payload, such as one
// that buildPayload made from the user's own file, it does nothing.
void discard(const TransferPayload& payload) noexcept;

// Creates a new, empty, private (0700) staging folder "ZEPHLYN-<random upper-case UUID>" in the
// cache folder (the temporary directory when there is none) for an item made by the program
// itself. Throws std::system_error when it cannot be created.
std::filesystem::path makeStagingFolder();

// Removes the staging folders that senders which ended without discarding them left behind
// (each is locked while its process lives). Returns how many it removed.
int sweepStagingFolders() noexcept;

}  // namespace zephlora
