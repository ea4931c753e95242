#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

// File-system helpers the rest of the program relies on for "nothing lost, nothing exposed".
// Every failure is a std::system_error carrying errno, unless stated otherwise.
namespace zephlora::files {

namespace fs = std::filesystem;

// Writes `bytes` to `path` atomically: a temporary file in the same folder, created with `mode`
// from its first byte (O_EXCL, never wider for a moment), written, fsynced, renamed over `path`,
// then the folder fsynced. A failure leaves any previous file in place and no temporary behind.
void writeFileAtomically(const fs::path& path, std::string_view bytes, unsigned mode = 0600);

// Reads a whole regular file. Throws std::system_error (ENOENT when it does not exist).
std::string readFile(const fs::path& path);

// Creates `path` (and, when `parents`, any missing parents) with `mode`. An existing folder is
// fine and keeps its permissions.
void createDirectories(const fs::path& path, unsigned mode = 0700, bool parents = true);

// Creates one folder; its parent must exist. Throws with EEXIST when anything is already there.
void createDirectory(const fs::path& path, unsigned mode = 0700);

// rename(2) that never replaces: throws std::system_error with EEXIST when `to` exists.
void renameNoReplace(const fs::path& from, const fs::path& to);

// fsync of a file or folder by path (folders make renames and creations inside them durable).
void syncPath(const fs::path& path);

// syncfs of the file system holding `path`: every file and folder written there before the call
// is on stable storage when it returns, and a write-back failure since `path` was opened is
// reported.
void syncFileSystem(const fs::path& path);

enum class Durability {
    synced,    // on stable storage before the call returns: copies the user keeps
    unsynced,  // left to the page cache: scratch copies that need not survive a crash
};

// Told the number of file bytes copied so far, every few MiB; may throw to stop the copy.
using CopyProgress = std::function<void(std::int64_t copied)>;

// Copies a file, or a folder with its whole tree, to `to`, which must not exist. Symbolic links
// are never followed; one met inside the tree is copied as a link. Files are cloned where the
// file system can (btrfs, XFS), else copied inside the kernel where it can.
void copyItem(const fs::path& from, const fs::path& to, Durability durability = Durability::synced,
              const CopyProgress& progress = {});

// The mode a new file or folder of this process gets from its umask (0666 or 0777 narrowed
// by it). Read without changing the umask, so it is safe while other threads create files.
unsigned ordinaryMode(bool directory);

// Removes a file or a tree; errors are ignored (used for clean-up on every path).
void removeAllQuietly(const fs::path& path) noexcept;

// Moves an item to the desktop's Trash (freedesktop.org), from where the user can restore it.
void moveToTrash(const fs::path& path);

}  // namespace zephlora::files
