// Whether an X server answers on a display, by opening a connection to it and closing it again.
#include "Platform/DesktopSession.h"
#include "Platform/x11/X11Errors.h"

#include <X11/Xlib.h>

namespace vornix::platform {

bool xDisplayReachable(const QString& name)
{
    auto* display = static_cast<Display*>(x11::openDisplay(name.toLocal8Bit()));
    if (display == nullptr)
        return false;
    XCloseDisplay(display);
    return true;
}

} // namespace vornix::platform
