/*
 * Renders a call state as one line of log text: inviting and ringing carry their peer values, the
 * other kinds are bare names, and a value outside the enumerators gives "unknown".
 */
#include "VornixCore/callflow/CallState.h"

namespace vornix::callflow {

QString CallState::description() const
{
    switch (m_kind) {
    case Kind::idle: return QStringLiteral("idle");
    case Kind::inviting: return QStringLiteral("inviting(targetId: %1)").arg(m_peerId);
    case Kind::ringing: return QStringLiteral("ringing(fromId: %1, fromName: %2)").arg(m_peerId, m_peerName);
    case Kind::connecting: return QStringLiteral("connecting");
    case Kind::connected: return QStringLiteral("connected");
    case Kind::ended: return QStringLiteral("ended");
    }
    return QStringLiteral("unknown");
}

} // namespace vornix::callflow
