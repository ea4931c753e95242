/*
 * Derives a screen's density in points per physical inch from what the platform measures. It
 * rejects sizes that are unknown, invented from 96 dpi, or yield 72 points per inch, and it bounds
 * the scale between two such displays. The json functions encode a size as a two-number array and
 * a display as an object with size and pointsPerInch.
 */
#include "handoff/drag_display.h"

#include <cmath>
#include <string>

namespace zephlora {

namespace {

constexpr double kMillimetresPerInch = 25.4;

bool within(double value, double low, double high) {
    return value >= low && value <= high;  // false for not-a-number
}

// X servers without a monitor's EDID invent the physical size from 96 dots per inch, rounded
// to whole millimetres; such a size says nothing about the glass.
bool isServerDefault(const ScreenMeasure& screen) {
    const auto invented = [](double pixels, double mm) {
        // A 1920-pixel side at 96 dpi is 508 mm, and a reported size within half a millimetre of
        // that on both sides is taken as invented.
        return std::abs(pixels * kMillimetresPerInch / 96.0 - mm) <= 0.5 + 1e-9;
    };
    return invented(screen.frame.width * screen.devicePixelRatio, screen.widthMM) &&
           invented(screen.frame.height * screen.devicePixelRatio, screen.heightMM);
}

}  // namespace

std::optional<DragDisplay> DragDisplay::forScreen(const ScreenMeasure& screen) {
    // Written as !(x > 0) so that not-a-number is rejected along with zero and negatives.
    if (!(screen.widthMM > 0) || !(screen.heightMM > 0))
        return std::nullopt;
    if (!screen.hasEdid && isServerDefault(screen))
        return std::nullopt;
    const double diagonalInches = std::hypot(screen.widthMM, screen.heightMM) / kMillimetresPerInch;
    const double diagonalPoints = std::hypot(screen.frame.width, screen.frame.height);
    // 1920×1080 points on 527×296 mm give about 2203 points over 23.8 inches, roughly 92.6 points
    // per inch.
    const double pointsPerInch = diagonalPoints / diagonalInches;
    // 72 is the other stock answer of systems that do not know.
    if (!std::isfinite(pointsPerInch) || std::abs(pointsPerInch - 72) <= 0.2)
        return std::nullopt;
    return DragDisplay{screen.frame, pointsPerInch};
}

std::optional<double> physicalScale(const DragDisplay& source,
                                    std::optional<double> targetPointsPerInch) {
    if (!targetPointsPerInch)
        return std::nullopt;
    if (!within(source.size.width, 1, 16384) || !within(source.size.height, 1, 16384))
        return std::nullopt;
    if (!within(source.pointsPerInch, 30, 360) || !within(*targetPointsPerInch, 30, 360))
        return std::nullopt;
    const double ratio = *targetPointsPerInch / source.pointsPerInch;
    // Densities within 30..360 still allow a ratio of up to 12, so anything beyond a fourfold
    // change either way is refused; 110 to 220 gives 2.
    if (!within(ratio, 0.25, 4))
        return std::nullopt;
    return ratio;
}

namespace json {

Ordered toJson(const DragSize& size) {
    return Ordered::array({size.width, size.height});
}

DragSize sizeFromJson(const nlohmann::json& value, const char* key) {
    // Needs exactly two elements, each read by doubleValue under the same key.
    if (!value.is_array() || value.size() != 2) {
        throw JsonDecodeError(std::string("The data couldn\u2019t be read because \u201c") + key +
                              "\u201d is not a pair of numbers.");
    }
    return {doubleValue(value[0], key), doubleValue(value[1], key)};
}

Ordered toJson(const DragDisplay& display) {
    Ordered out;
    out["size"] = toJson(display.size);
    out["pointsPerInch"] = display.pointsPerInch;
    return out;
}

DragDisplay displayFromJson(const nlohmann::json& value) {
    if (!value.is_object()) {
        throw JsonDecodeError(
            "The data couldn\u2019t be read because \u201cdisplay\u201d is not an object.");
    }
    DragDisplay display;
    display.size = sizeFromJson(requiredMember(value, "size"), "size");
    display.pointsPerInch = doubleValue(requiredMember(value, "pointsPerInch"), "pointsPerInch");
    return display;
}

}  // namespace json

}  // namespace zephlora
