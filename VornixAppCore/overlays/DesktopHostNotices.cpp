/*
 * Offers each notice to the desktop first and turns to the fallback only when the answer is
 * undelivered.
 */
#include "VornixAppCore/overlays/DesktopHostNotices.h"

#include "VornixCore/events/VUru.h"

namespace vornix::overlays {

// Both references are kept, not owned, so they must outlive this object.
DesktopHostNotices::DesktopHostNotices(QString appName, platform::DesktopNotifier& desktop,
                                       session::HostNotices& fallback)
    : m_appName(std::move(appName))
    , m_desktop(desktop)
    , m_fallback(fallback)
{
}

void DesktopHostNotices::showNotice(const QString& text)
{
    std::weak_ptr<int> alive = m_alive;
    // The text is captured by copy, since the caller's reference may be gone when the answer
    // comes.
    m_desktop.post(m_appName, text, [this, alive, text](bool delivered) {
        if (alive.expired() || delivered) {
            return;
        }
        VUru::log(QStringLiteral("[Notifications] no notification service took the notice; shown as a toast"));
        m_fallback.showNotice(text);
    });
}

} // namespace vornix::overlays
