#pragma once

#include <QString>

namespace zephlora::gui {

// Why the tray application cannot show a window here, or empty when it can: no display
// variable is set, or the X display named cannot be reached. Qt would otherwise abort the
// process. A platform chosen through QT_QPA_PLATFORM is taken as given.
QString missingDisplay();

}  // namespace zephlora::gui
