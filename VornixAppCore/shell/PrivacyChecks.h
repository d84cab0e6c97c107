#pragma once
// The start-up check of the screen-capture permission. Linux has no permission to grant and no
// settings page for it: an X11 session may capture, a Wayland session cannot yet. The result is
// logged; the panel's capture banner says the rest.
#include <QString>

namespace vornix::shell {

// Logs "[App] Screen recording permission: granted" or the denied line; returns whether granted.
bool checkScreenRecordingPermission(bool allowed);
bool checkScreenRecordingPermission();

} // namespace vornix::shell
