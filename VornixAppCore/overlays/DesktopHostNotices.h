#pragma once
// The host's short notices (a file transfer's outcome, a save that failed) as desktop
// notifications: posted to the desktop's notification service with the application's name as
// title, and shown as a toast over the screen instead where no service takes them.
//
// Main thread only; a post's answer comes on a later turn and finds this object through a weak
// handle, so one that is gone by then drops the answer.
#include "Platform/DesktopNotifications.h"
#include "VornixCore/session/RoomDesk.h"

#include <QString>

#include <memory>

namespace vornix::overlays {

class DesktopHostNotices final : public session::HostNotices {
public:
    DesktopHostNotices(QString appName, platform::DesktopNotifier& desktop, session::HostNotices& fallback);
    void showNotice(const QString& text) override;

private:
    QString m_appName;
    platform::DesktopNotifier& m_desktop;
    session::HostNotices& m_fallback;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

} // namespace vornix::overlays
