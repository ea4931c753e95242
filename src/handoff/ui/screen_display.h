#pragma once

#include <optional>

#include "handoff/drag_geometry.h"

class QScreen;

namespace zephlora {

// What the handoff needs to know about the desktop's screens.
namespace screens {

// The main screen: the one under the pointer, else the primary one; none without screens.
QScreen* mainScreen();

// The screen's frame in points.
DragSize size(const QScreen& screen);

// The screen's frame in points and its physical size. X servers report a size without a
// monitor's EDID too (invented from 96 dpi); a screen that names no manufacturer and no model
// had no EDID.
ScreenMeasure measure(const QScreen& screen);

std::optional<DragDisplay> display(const QScreen& screen);

}  // namespace screens

}  // namespace zephlora
