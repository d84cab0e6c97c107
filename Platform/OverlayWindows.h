#pragma once
// What full-screen overlays of our own need to know of the X session: whether a compositing manager
// blends translucent windows (without one a translucent window shows black where it is clear, so an
// overlay is shaped to what it draws instead), and the input shape of a window.
#include <QtGlobal>

namespace vornix::platform {

// True when a compositing manager owns the screen's _NET_WM_CM_S<n> selection. False outside an
// X11 session. The first call asks the X server and starts following the selection's owner
// through the application's X events; later calls answer without a round trip. Main thread.
bool compositingManagerRunning();

// Marks the native window `windowId` as never part of any capture (ours or another instance's), for
// windows that show what is shared or what a camera sees. Mark a window before it is first shown:
// a capture takes the mark from the window stack it reads with each picture. Nothing outside an
// X11 session.
void markNeverCaptured(quintptr windowId);

// Sends the app's pending window requests and waits until the server has carried them out, so a
// window hidden before the call is off the screen when it returns. Nothing outside an X11 session.
void syncWindowSystem();

} // namespace vornix::platform
