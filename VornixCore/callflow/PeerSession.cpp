/*
 * Sets up one peer's session state and cancels its four pieces of scheduled work together, which
 * the session store relies on when it replaces or removes a session.
 */
#include "VornixCore/callflow/PeerSession.h"

namespace vornix::callflow {

PeerSession::PeerSession(PeerID peerId, media::WebRTCClientPtr client, QString name_, bool isHost, State state_,
                         PeerIdentity identity_)
    : name(std::move(name_))
    , state(state_)
    , identity(std::move(identity_))
    , m_peerId(std::move(peerId))
    , m_client(std::move(client))
    , m_isHost(isHost)
{
}

void PeerSession::cancelTimers()
{
    cancelWork(disconnectTimer);
    cancelWork(iceRestartTimer);
    cancelWork(presenceOfflineTimer);
    cancelWork(viewerNoAnswerWork);
}

} // namespace vornix::callflow
