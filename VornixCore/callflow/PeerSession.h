#pragma once
// One remote peer of the running call: its peer-connection client, whether the local side hosts that
// connection, who it is, its remote-control standing both ways, and the timers of its connection's
// life. Main thread only, except pendingICE, which only the peer store touches, under its lock.
#include "VornixCore/callflow/ControlStanding.h"
#include "VornixCore/callflow/PeerIdentity.h"
#include "VornixCore/callflow/Scheduler.h"
#include "VornixCore/media/WebRTCClientProtocol.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace vornix::callflow {

class PeerSession {
public:
    using State = PeerSessionState;

    PeerSession(PeerID peerId, media::WebRTCClientPtr client, QString name, bool isHost, State state,
                PeerIdentity identity);
    PeerSession(const PeerSession&) = delete;
    PeerSession& operator=(const PeerSession&) = delete;

    const PeerID& peerId() const { return m_peerId; }
    const media::WebRTCClientPtr& client() const { return m_client; }
    // True when the local side made this connection's first offer.
    bool isHost() const { return m_isHost; }

    QString name;
    State state;
    IncomingControl incomingControl = IncomingControl::none;
    std::optional<QDateTime> deniedAt;
    ViewerControlPhase viewerControl = ViewerControlPhase::idle;
    int consentGeneration = 0;
    int viewerRequestGeneration = 0;
    WorkHandle viewerNoAnswerWork;
    bool hasLoggedRejectedInput = false;
    std::optional<QString> sharingName;
    PeerIdentity identity;
    std::optional<int64_t> lastSharingStatusSeq; // milliseconds since 1970 in practice
    bool cameraOn = false;
    // An offer to this peer went out and its answer has not come: only then is an answer applied
    // (a late or repeated one would fail on the connection and end it).
    bool offerAwaitingAnswer = false;
    bool iceDisconnected = false;
    std::optional<QDateTime> iceDisconnectedAt;
    std::vector<media::IceCandidate> pendingICE; // guarded by the peer store's lock
    WorkHandle disconnectTimer;
    WorkHandle iceRestartTimer;
    WorkHandle presenceOfflineTimer;

    bool controllingPeer() const { return isControlling(viewerControl); }

    // Cancels and clears the disconnect, ICE-restart, presence-offline and no-answer work.
    void cancelTimers();

private:
    PeerID m_peerId;
    media::WebRTCClientPtr m_client; // held strongly for the session's life
    bool m_isHost;
};

using PeerSessionPtr = std::shared_ptr<PeerSession>;

} // namespace vornix::callflow
