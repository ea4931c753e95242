#pragma once

#include <optional>

#include <nlohmann/json.hpp>

#include "protocol/drag_rect.h"
#include "protocol/messages.h"

namespace zephlora {

// A screen's size in points and its density in points per physical inch along the diagonal.
struct DragDisplay {
    DragSize size;
    double pointsPerInch = 0;

    friend bool operator==(const DragDisplay&, const DragDisplay&) = default;
};

namespace json {
Ordered toJson(const DragSize& size);
DragSize sizeFromJson(const nlohmann::json& value, const char* key);
Ordered toJson(const DragDisplay& display);
DragDisplay displayFromJson(const nlohmann::json& value);
}  // namespace json

}  // namespace zephlora
