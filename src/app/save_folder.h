#pragma once

#include <QString>

#include <filesystem>
#include <optional>

namespace zephlora::cli {

// Why `folder` cannot take saved items, or nullopt when it can. A missing folder is made when
// `create` is true (with its parents), else it is fine if it could be made.
std::optional<QString> saveFolderProblem(const std::filesystem::path& folder, bool create);

}  // namespace zephlora::cli
