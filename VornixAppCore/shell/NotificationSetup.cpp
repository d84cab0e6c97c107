/*
 * Turns the notifier's answer about the desktop's notification service into one log line,
 * formatted and printed inside the probe's callback.
 */
#include "VornixAppCore/shell/NotificationSetup.h"

#include "Platform/DesktopNotifications.h"
#include "Platform/Log.h"

namespace vornix::shell {

QString notificationPermissionLine(const std::optional<QString>& server)
{
    const QString prefix = QStringLiteral("[App] Notification permission: ");
    if (!server) {
        return prefix + QStringLiteral("denied \u2014 no notification service");
    }
    // A service that answers with an empty name still counts as granted; a long name is cut to 100
    // characters.
    return prefix + QStringLiteral("granted \u2014 notification service ")
           + (server->isEmpty() ? QStringLiteral("(unnamed)") : server->left(100));
}

void setupNotifications(platform::DesktopNotifier& notifier)
{
    notifier.probe([](std::optional<QString> server) { platform::Log::print(notificationPermissionLine(server)); });
}

} // namespace vornix::shell
