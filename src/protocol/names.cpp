#include "protocol/names.h"

namespace zephlora {

bool isValidName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.size() < 256 &&
           name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

bool isValidPath(const std::vector<std::string>& components) {
    if (components.empty() || components.size() > 128) return false;
    for (const auto& component : components) {
        if (!isValidName(component)) return false;
    }
    return true;
}

std::string safeItemName(std::string_view name) {
    if (isValidName(name)) return std::string(name);
    std::string replaced;
    replaced.reserve(name.size());
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (c == '/' || c < 0x20 || c == 0x7f) {
            replaced.push_back('_');
        } else if (c == 0xC2 && i + 1 < name.size() &&
                   static_cast<unsigned char>(name[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(name[i + 1]) <= 0x9F) {
            // C1 control characters (U+0080 to U+009F) are control characters too.
            replaced.push_back('_');
            ++i;
        } else {
            replaced.push_back(static_cast<char>(c));
        }
    }
    const auto first = replaced.find_first_not_of(". ");
    if (first == std::string::npos) return "Item";
    const auto last = replaced.find_last_not_of(". ");
    std::string trimmed = replaced.substr(first, last - first + 1);
    return isValidName(trimmed) ? trimmed : "Item";
}

}  // namespace zephlora
