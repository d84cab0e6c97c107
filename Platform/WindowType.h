#pragma once
// The kind of window the window manager is told a top-level window is.
#include <QtGlobal>

namespace vornix::platform {

// Marks a native top-level window as a notification (_NET_WM_WINDOW_TYPE_NOTIFICATION), which
// window managers keep above full-screen windows and never focus. Call it after the native window
// exists and before it is first shown. Does nothing outside an X11 session.
void markNotificationWindow(quintptr windowId);

// Puts a native top-level window on every workspace (_NET_WM_DESKTOP 0xFFFFFFFF and
// _NET_WM_STATE_STICKY), so a card shows on whichever workspace the person is on. Before the first
// map it writes the properties the window manager reads at map; on a mapped window it also asks
// the window manager by client message. Does nothing outside an X11 session.
void markOnEveryWorkspace(quintptr windowId);

} // namespace vornix::platform
