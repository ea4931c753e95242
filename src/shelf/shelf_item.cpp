/*
 * Helpers for Shelf items: converting times to the reference-date scale, measuring a payload on
 * disk, and the receipt's JSON form.
 */
#include "shelf/shelf_item.h"

namespace zephlora {

double secondsSinceReferenceDate(std::chrono::system_clock::time_point time) {
    constexpr std::chrono::seconds kReferenceDate{978307200};  // 2001-01-01 as Unix time
    // Example: a time at Unix second 978307260 gives 60.0; times before the reference date come
    // out negative.
    return std::chrono::duration<double>(time.time_since_epoch() - kReferenceDate).count();
}

std::int64_t payloadSize(const std::filesystem::path& path) {
    namespace fs = std::filesystem;
    if (!fs::is_directory(fs::symlink_status(path)))
        return static_cast<std::int64_t>(fs::file_size(path));
    std::int64_t total = 0;
    for (fs::recursive_directory_iterator it(path), end; it != end; ++it) {
        // The iterator does not descend into linked folders, and links and other non-regular
        // entries add nothing.
        if (fs::is_regular_file(it->symlink_status()))
            total += static_cast<std::int64_t>(it->file_size());
    }
    return total;
}

std::string ShelfItem::Receipt::encode() const {
    json::Ordered out;
    out["name"] = name;
    out["receivedAt"] = receivedAt;
    out["isFolder"] = isFolder;
    // The key is written only when a playback position exists; decode treats a missing key as no
    // position.
    if (playback)
        out["playback"] = json::toJson(*playback);
    return out.dump();
}

ShelfItem::Receipt ShelfItem::Receipt::decode(std::string_view text) {
    const nlohmann::json object = json::parseObject(text);
    Receipt receipt;
    receipt.name = json::stringValue(json::requiredMember(object, "name"), "name");
    receipt.receivedAt =
        json::doubleValue(json::requiredMember(object, "receivedAt"), "receivedAt");
    receipt.isFolder = json::boolValue(json::requiredMember(object, "isFolder"), "isFolder");
    if (const nlohmann::json* playback = json::optionalMember(object, "playback")) {
        receipt.playback = json::playbackFromJson(*playback);
    }
    return receipt;
}

}  // namespace zephlora
