/*
 * Logs whether the screen may be captured and hands the same answer back; the overload without
 * arguments asks the platform first, while the other takes the answer from its caller.
 */
#include "VornixAppCore/shell/PrivacyChecks.h"

#include "Platform/SettingsPages.h"
#include "VornixCore/events/VUru.h"

namespace vornix::shell {

bool checkScreenRecordingPermission(bool allowed)
{
    if (allowed) {
        VUru::log(QStringLiteral("[App] Screen recording permission: granted"));
        return true;
    }
    VUru::log(QStringLiteral("[App] Screen recording permission: denied — no settings page grants it on Linux; "
                             "sharing needs an X11 session"));
    return false;
}

bool checkScreenRecordingPermission()
{
    return checkScreenRecordingPermission(platform::screenCaptureAllowed());
}

} // namespace vornix::shell
