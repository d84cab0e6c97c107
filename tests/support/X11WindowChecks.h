#pragma once
// What the X server holds of one of the app's own windows, read back by tests (the shape and the
// marks the platform code sets).
#include <QtGlobal>

namespace vornix::test {

// Whether the window takes no pointer input at all (its input shape is empty). False outside an
// X11 session or for an unknown window.
bool hasEmptyInputShape(quintptr windowId);

// Whether the window is on every workspace: all desktops in _NET_WM_DESKTOP and sticky in
// _NET_WM_STATE. False outside an X11 session.
bool isMarkedOnEveryWorkspace(quintptr windowId);

} // namespace vornix::test
