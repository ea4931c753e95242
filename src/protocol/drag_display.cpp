/*
 * Converts screen sizes and displays to and from JSON. A size is a two-element array [width,
 * height], and a display is an object holding that array and its density.
 */
#include "protocol/drag_display.h"

#include <string>

namespace zephlora {

namespace json {

Ordered toJson(const DragSize& size) {
    return Ordered::array({size.width, size.height});
}

DragSize sizeFromJson(const nlohmann::json& value, const char* key) {
    // Anything other than an array of exactly two elements is rejected before indexing, so
    // value[0] and value[1] exist. Each element must still be a number.
    if (!value.is_array() || value.size() != 2) {
        throw JsonDecodeError(std::string("The data couldn\u2019t be read because \u201c") + key +
                              "\u201d is not a pair of numbers.");
    }
    // key is only the member name used in error text, for example "size".
    return {doubleValue(value[0], key), doubleValue(value[1], key)};
}

Ordered toJson(const DragDisplay& display) {
    Ordered out;
    out["size"] = toJson(display.size);
    out["pointsPerInch"] = display.pointsPerInch;
    return out;
}

DragDisplay displayFromJson(const nlohmann::json& value) {
    requireObject(value, "display");
    DragDisplay display;
    display.size = sizeFromJson(requiredMember(value, "size"), "size");
    display.pointsPerInch = doubleValue(requiredMember(value, "pointsPerInch"), "pointsPerInch");
    return display;
}

}  // namespace json

}  // namespace zephlora
