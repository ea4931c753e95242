#pragma once

#include <optional>

#include <nlohmann/json.hpp>

#include "handoff/drag_rect.h"
#include "protocol/messages.h"

namespace zephlora {

// What the platform tells about one screen, in the form forScreen needs.
struct ScreenMeasure {
    DragSize frame;               // the screen's frame in points
    double devicePixelRatio = 1;  // pixels per point
    double widthMM = 0;           // physical size; 0 when unknown
    double heightMM = 0;
    bool hasEdid = false;  // the size came from the monitor itself
};

// A screen's size in points and its density in points per physical inch along the diagonal.
struct DragDisplay {
    DragSize size;
    double pointsPerInch = 0;

    // Absent when the screen's physical size is unknown or merely a server default.
    static std::optional<DragDisplay> forScreen(const ScreenMeasure& screen);

    friend bool operator==(const DragDisplay&, const DragDisplay&) = default;
};

// The factor that keeps a length in `source` points at its physical size on a screen of
// `targetPointsPerInch`; absent when either side is implausible.
std::optional<double> physicalScale(const DragDisplay& source,
                                    std::optional<double> targetPointsPerInch);

namespace json {
Ordered toJson(const DragSize& size);
DragSize sizeFromJson(const nlohmann::json& value, const char* key);
Ordered toJson(const DragDisplay& display);
DragDisplay displayFromJson(const nlohmann::json& value);
}  // namespace json

}  // namespace zephlora
