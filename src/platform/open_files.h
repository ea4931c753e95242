#pragma once

#include <filesystem>

// Which files other programs have open, as /proc shows it: only processes of this user (and
// all of them for root) are visible there.
namespace zephlora::open_files {

// True when a process other than this one holds `path`, or anything below it, open (an open
// file or folder, or its working folder).
bool heldElsewhere(const std::filesystem::path& path);

}  // namespace zephlora::open_files
