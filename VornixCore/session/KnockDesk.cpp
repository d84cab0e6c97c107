/*
 * Sifts the signalling about people asking to join before it reaches the knock queue. A new knock
 * must belong to the active call and is then turned into a Knock; refusals and resolutions are
 * passed on under their join request id, by which the queue can find the knock they concern.
 */
#include "VornixCore/session/KnockDesk.h"

#include "VornixCore/events/VUru.h"

namespace vornix::session {

Knock KnockDesk::knockFrom(const signaling::RoomKnockPayload& payload)
{
    Knock knock;
    knock.joinRequestId = payload.joinRequestId;
    knock.name = payload.name;
    // A guest names its own picture: fetching it would make the host download whatever it chose.
    if (payload.avatarUrl && !payload.guest) {
        // Parsed strictly and required to have a scheme, so "pic.png" gives no picture. The knock
        // itself goes on without one.
        const QUrl url(*payload.avatarUrl, QUrl::StrictMode);
        if (url.isValid() && !url.scheme().isEmpty()) {
            knock.avatarURL = url;
        }
    }
    knock.isGuest = payload.guest;
    const auto identity = callflow::PeerIdentity::stamped(payload.name, payload.guest, payload.client);
    // When no identity comes out of the payload, the client is taken to be a Mac.
    knock.client = identity ? identity->client : callflow::PeerClientKind::mac;
    return knock;
}

void KnockDesk::handleRoomKnock(const signaling::RoomKnockPayload& payload)
{
    const auto& state = m_callFlow.callState();
    if (!state.isActive()) {
        VUru::log(QStringLiteral("[Knock] room-knock %1 ignored — not in a call (state=%2)")
                      .arg(payload.joinRequestId, state.description()));
        return;
    }
    // A knock without a session id is accepted for the active call. One that names a session must
    // match ours, and having no session id yet counts as a mismatch.
    if (payload.sessionId) {
        const auto& ours = m_callFlow.sessionId();
        if (!ours || *ours != *payload.sessionId) {
            VUru::log(QStringLiteral("[Knock] room-knock %1 ignored — session %2 is not ours")
                          .arg(payload.joinRequestId, *payload.sessionId));
            return;
        }
    }
    m_queue.add(knockFrom(payload));
}

void KnockDesk::handleKnockError(const signaling::ErrorPayload& payload)
{
    // The "nil" text is for the log only; the queue below gets the optional code unchanged.
    const QString code = payload.code.value_or(QStringLiteral("nil"));
    // Without the id there is no telling which knock was refused, so the queue is left as it is.
    if (!payload.joinRequestId) {
        VUru::log(QStringLiteral("[Knock] answer refused code=%1 with no joinRequestId — ignored").arg(code));
        return;
    }
    VUru::log(QStringLiteral("[Knock] answer for %1 refused code=%2 message=%3")
                  .arg(*payload.joinRequestId, code, payload.message));
    m_queue.refused(*payload.joinRequestId, payload.code, payload.message);
}

void KnockDesk::handleRoomKnockResolved(const signaling::RoomKnockResolvedPayload& payload)
{
    m_queue.resolve(payload.joinRequestId, payload.status, payload.byName);
}

} // namespace vornix::session
