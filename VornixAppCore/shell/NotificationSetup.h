#pragma once
// The launch's notification step. Desktop notifications need no permission here; what decides
// whether notices show is whether the desktop runs a notification service, so the launch asks it
// and writes the answer as the permission line: "[App] Notification permission: granted — ..." with
// the service's name, or "denied — no notification service".
// Main thread only.
#include <QString>

#include <optional>

namespace vornix::platform {
class DesktopNotifier;
}

namespace vornix::shell {

// Asks `notifier` for its service and prints the line when it answers (on a later turn).
void setupNotifications(platform::DesktopNotifier& notifier);
// The line for an answer.
QString notificationPermissionLine(const std::optional<QString>& server);

} // namespace vornix::shell
