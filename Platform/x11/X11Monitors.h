#pragma once
// Monitors of an X screen from RandR (the whole screen when RandR is missing), the first one
// primary when none is marked.
#include "Platform/ScreenGrabber.h"

#include <X11/Xlib.h>

#include <vector>

namespace vornix::platform::x11 {

std::vector<MonitorInfo> readMonitors(Display* dpy, Window root, bool randr);

} // namespace vornix::platform::x11
