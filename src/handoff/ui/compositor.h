#pragma once

namespace zephlora {

// Whether windows can be translucent: on X11 a compositing manager owns _NET_WM_CM_S<n> for the
// screen; without one a translucent window shows black. Other platforms composite by
// themselves.
class Compositor {
public:
    static bool isActive();
};

}  // namespace zephlora
