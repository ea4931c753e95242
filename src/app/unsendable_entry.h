#pragma once

#include <QString>

#include <filesystem>
#include <optional>

namespace zephlora::cli {

struct Unsendable {
    std::filesystem::path path;
    QString reason;  // "a symbolic link", ...
};

// The first entry inside `folder`, in the order a folder is sent, that cannot be sent, and why.
// The payload builder only says that one exists; a person needs to know which.
std::optional<Unsendable> findUnsendable(const std::filesystem::path& folder);

}  // namespace zephlora::cli
