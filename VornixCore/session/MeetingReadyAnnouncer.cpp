/*
 * Sends the ready notice at once when the socket is subscribed, or keeps the session in m_pending
 * until signalingDidSubscribe sends it or cancel discards it.
 */
#include "VornixCore/session/MeetingReadyAnnouncer.h"

#include "VornixCore/events/VUru.h"

#include <utility>

namespace vornix::session {

void MeetingReadyAnnouncer::sendNow(const QString& sessionId)
{
    m_pending.reset();
    m_link.sendMeetingReady(sessionId);
    VUru::log(QStringLiteral("[E2E] meetingReadySent session=") + sessionId);
}

void MeetingReadyAnnouncer::announce(const QString& sessionId)
{
    if (subscribed()) {
        sendNow(sessionId);
        return;
    }
    m_pending = sessionId;
    VUru::log(QStringLiteral("[Meeting] meeting_ready held — socket not subscribed yet, session=") + sessionId);
}

void MeetingReadyAnnouncer::signalingDidSubscribe()
{
    if (m_pending && subscribed()) {
        // Copied because sendNow takes its argument by reference and resets m_pending first; given
        // *m_pending itself, it would send from a dead string.
        const QString held = *m_pending;
        sendNow(held);
    }
}

void MeetingReadyAnnouncer::cancel()
{
    if (!m_pending) {
        return;
    }
    const QString held = *std::exchange(m_pending, std::nullopt);
    VUru::log(QStringLiteral("[Meeting] meeting_ready dropped — left before the socket subscribed, session=") + held);
}

} // namespace vornix::session
