#pragma once
// The kind of window the window manager is told a top-level window is.
#include <QtGlobal>

namespace vornix::platform {

// Marks a native top-level window as a notification (_NET_WM_WINDOW_TYPE_NOTIFICATION), which
// window managers keep above full-screen windows and never focus. Call it after the native window
// exists and before it is first shown. Does nothing outside an X11 session.
void markNotificationWindow(quintptr windowId);

} // namespace vornix::platform
