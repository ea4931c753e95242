#pragma once

#include <filesystem>
#include <string_view>

namespace zephlora {

// Moves `source` into `directory` under the first free name derived from `name`: "Report.pdf",
// then "Report (2).pdf", ... up to "Report (1000).pdf". A folder, or a file without an
// extension, numbers its whole name ("Photos.2024 (2)"). The stem is shortened, a whole UTF-8
// character at a time, until the candidate is under 256 bytes. Never replaces anything.
// Returns where the item now is. Throws TransferError(destinationRejected) when all 1000 names
// are taken and std::system_error for any other failure of the move.
std::filesystem::path moveToUniqueName(const std::filesystem::path& source,
                                       const std::filesystem::path& directory,
                                       std::string_view name, bool isFolder);

}  // namespace zephlora
