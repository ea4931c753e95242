#pragma once

#include <filesystem>
#include <functional>

// Copies of received content handed out of the application: saved into a folder or dragged
// into another program. Plain blocking file-system work; failures are std::system_error.
namespace zephlora::file_export {

// Moves a temporary copy to its final place and returns that place.
using Place = std::function<std::filesystem::path(const std::filesystem::path& temp)>;

// Copies `source` (a file or folder) to a hidden ".zephlyn-<UUID>.partial" in `folder`, hands
// it to `place` and returns what `place` returns. The temporary copy is gone afterwards in every
// case.
std::filesystem::path copyOut(const std::filesystem::path& source,
                              const std::filesystem::path& folder, const Place& place);

// Writes a copy of `source` at exactly `url`; fails with EEXIST when something is there.
void exportCopy(const std::filesystem::path& source, const std::filesystem::path& url);

}  // namespace zephlora::file_export
