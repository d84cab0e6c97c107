/*
 * Makes Xlib set up its locking before threads share a display.
 */
#include "Platform/DisplayThreads.h"

#include <X11/Xlib.h>

namespace vornix::platform {

void allowDisplayCallsFromEveryThread()
{
    XInitThreads();
}

} // namespace vornix::platform
