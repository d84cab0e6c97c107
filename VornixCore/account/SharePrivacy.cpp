/*
 * Turns two stored switches into the answers a starting share needs; the defaults are read on each
 * call, so a changed switch counts from the next one.
 */
#include "VornixCore/account/SharePrivacy.h"

#include "VornixCore/capture/CaptureFilter.h"

#include "Platform/UserDefaults.h"

namespace vornix::account {

std::set<QString> shareExcludedBundleIDs(const platform::UserDefaults& defaults)
{
    if (defaults.boolValue(kHideNotificationsKey, true)) {
        return {capture::kNotificationCenterBundleID};
    }
    return {};
}

bool hidesDesktopIconsWhileSharing(const platform::UserDefaults& defaults)
{
    return defaults.boolValue(kHideDesktopIconsKey, false);
}

} // namespace vornix::account
