/*
 * Tells whether windows can be translucent by asking the X server who owns the _NET_WM_CM_S
 * selection for Qt's screen. Any platform other than xcb, or an xcb session without a connection,
 * counts as composited.
 */
#include "handoff/ui/compositor.h"

#include <QByteArray>
#include <QGuiApplication>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace zephlora {

namespace {

// The X screen Qt draws on: the one DISPLAY names (":0.1" is screen 1), 0 by default.
int screenNumber() {
    const QByteArray display = qgetenv("DISPLAY");
    const int colon = display.lastIndexOf(':');
    // The dot is searched only after the last colon, so a dot in a host name is skipped:
    // "host.lan:0.1" gives 1, ":0" gives 0.
    const int dot = display.indexOf('.', colon < 0 ? 0 : colon);
    return dot < 0 ? 0 : std::atoi(display.constData() + dot + 1);
}

}  // namespace

bool Compositor::isActive() {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return true;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (connection == nullptr)
        return true;
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(screenNumber());
    // The second argument is only_if_exists = 1, so the atom is never created here; XCB_ATOM_NONE
    // then means no one has interned it. xcb allocates replies with malloc, hence std::free.
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
        xcb_intern_atom_reply(
            connection,
            xcb_intern_atom(connection, 1, static_cast<std::uint16_t>(name.size()),
                            name.constData()),
            nullptr),
        &std::free);
    if (!atom || atom->atom == XCB_ATOM_NONE)
        return false;  // nobody ever claimed it
    std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> owner(
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom->atom),
                                      nullptr),
        &std::free);
    // A null reply, from a failed request, counts as no compositor.
    return owner && owner->owner != XCB_WINDOW_NONE;
}

}  // namespace zephlora
