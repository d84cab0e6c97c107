/*
 * Holds the current message and its countdown, and tells listeners of each change so that they
 * read the state again.
 */
#include "VornixAppCore/dashboard/DashboardToast.h"

namespace vornix::dashboard {

DashboardToast::DashboardToast(platform::Clock& clock, QObject* parent) : QObject(parent), m_clock(clock) {}

void DashboardToast::show(const QString& message, const QString& icon)
{
    // Otherwise the previous countdown would clear the new message early.
    m_dismiss.cancel();
    m_message = message;
    m_icon = icon;
    emit changed();
    m_dismiss = m_clock.singleShot(
        platform::fromSeconds(2.0),
        [this] {
            m_message.reset();
            emit changed();
        },
        this);
}

} // namespace vornix::dashboard
