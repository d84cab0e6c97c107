#pragma once
// The privacy choices a share reads when it starts: notification banners kept out of the picture
// (on unless switched off) and the desktop icons hidden while sharing (off unless switched on).
#include <QString>

#include <set>

namespace vornix::platform {
class UserDefaults;
}

namespace vornix::account {

inline const QString kHideDesktopIconsKey = QStringLiteral("vornix.privacy.hideDesktopIcons");
inline const QString kHideNotificationsKey = QStringLiteral("vornix.privacy.hideNotifications");

// The applications a new share's capture leaves out by these choices.
std::set<QString> shareExcludedBundleIDs(const platform::UserDefaults& defaults);
bool hidesDesktopIconsWhileSharing(const platform::UserDefaults& defaults);

} // namespace vornix::account
