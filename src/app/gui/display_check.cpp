/*
 * Decides, before Qt starts, whether a window can be shown. A platform set through QT_QPA_PLATFORM
 * or a Wayland display is accepted as given. Otherwise the X display named in DISPLAY is probed
 * with a throwaway xcb connection. A failure returns a message ending with a hint to receive from
 * the command line instead.
 */
#include "app/gui/display_check.h"

#include <xcb/xcb.h>

#include <QtGlobal>

namespace zephlora::gui {

QString missingDisplay() {
    const QString hint = QStringLiteral(
        " The Shelf and the tray need a desktop; to receive without one, run "
        "\u201czephlora receive\u201d.");
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") ||
        !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        return {};
    }
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return QStringLiteral("No display found (DISPLAY and WAYLAND_DISPLAY are not set).") + hint;
    // xcb_connect returns a connection object even when it fails, so the error check is needed,
    // and the disconnect still frees it.
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    const bool reachable = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    if (!reachable) {
        return QStringLiteral("Cannot open the display \u201c%1\u201d.")
                   .arg(qEnvironmentVariable("DISPLAY")) +
               hint;
    }
    return {};
}

}  // namespace zephlora::gui
