#pragma once

#include <QPalette>

namespace zephlora {

// Complete palettes for Qt Quick Controls' Fusion style in the light and the dark appearance:
// every role of the active, inactive and disabled groups, so nothing falls back to Qt's light
// defaults on a dark window.
QPalette lightFusionPalette();
QPalette darkFusionPalette();

// Whether `palette` is a dark one: light text on a dark window.
bool isDarkPalette(const QPalette& palette);

}  // namespace zephlora
