#pragma once
// What happens to a peer's connection as its client reports it: the ICE connection state carried out
// through the ICE lifecycle policy (the connected sequence, the disconnect flag, the 3 s restart and
// 30 s kill timers, the failure report, ending the peer or the call), restarts of a connection,
// locally requested renegotiation (debounced per peer), the quality and connection-type notices,
// and requests to change the capture rate.
//
// The policy decides; this class only executes its decisions and the two timer bodies. A restart or
// a renegotiation re-makes the peer's connection through the negotiation (the media engine cannot
// restart ICE on a running connection), with fresh relay credentials for a restart.
//
// Main thread only: the controller hops the client's reports here. Timers and queued turns find
// their peer again by id and do nothing when it was replaced or removed meanwhile.
#include "Platform/Clock.h"
#include "VornixCore/callflow/CallFlowMachine.h"
#include "VornixCore/callflow/ContactNames.h"
#include "VornixCore/callflow/PeerSessionStore.h"
#include "VornixCore/callflow/Scheduler.h"
#include "VornixCore/events/SessionEventSink.h"
#include "VornixCore/media/WebRTCClientProtocol.h"
#include "VornixCore/session/CallConnections.h"
#include "VornixCore/session/InputDiagLog.h"
#include "VornixCore/session/MainTurn.h"
#include "VornixCore/session/SessionRoles.h"
#include "VornixCore/session/SessionSeams.h"
#include "VornixCore/session/ShareCapture.h"
#include "VornixCore/stats/ICEFailureReason.h"
#include "VornixCore/stats/ICEPolicy.h"

#include <QMap>
#include <QVariantMap>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace vornix::stats {
enum class ConnectionQuality;
struct ConnectionTypeChange;
} // namespace vornix::stats

namespace vornix::signaling {
class SignalingProtocol;
}

namespace vornix::session {

// The windows that show a connection's life. The interface module implements it; every member does
// nothing by default, so the core runs without windows.
class ConnectionWindows {
public:
    virtual ~ConnectionWindows() = default;

    // The peer's viewer window is open.
    virtual bool hasViewer(const QString& /*peerId*/) const { return false; }
    // The peer's viewer window is open and has shown no frame yet (a window without a connection
    // overlay counts as waiting).
    virtual bool viewerAwaitingFirstFrame(const QString& /*peerId*/) const { return false; }
    virtual void notifyICEReconnected(const QString& /*peerId*/) {}
    virtual void notifyICEDisconnected(const QString& /*peerId*/) {}
    // The overlay of a window still waiting for its first frame moves to its connected phase.
    virtual void showConnectedOverlay(const QString& /*peerId*/) {}
    virtual void showFailureOverlay(const QString& /*peerId*/, std::optional<stats::ICEFailureReason>) {}
    virtual void showConnectionLost(const QString& /*name*/, const QString& /*friendId*/) {}
    virtual void showPeerUnreachable(const QString& /*name*/, const QString& /*friendId*/) {}
    // Toasts. The viewer toast returns false when the peer has no window that shows toasts.
    virtual bool showViewerToast(const QString& /*peerId*/, const QString& /*text*/, double /*seconds*/)
    {
        return false;
    }
    virtual void showToastOnEveryViewer(const QString& /*text*/, double /*seconds*/) {}
    virtual void showHostToast(const QString& /*text*/, double /*seconds*/) {}
    virtual void updateConnectionType(const QString& /*peerId*/, bool /*relayed*/, stats::ConnectionQuality) {}
};

// Where a connection's trouble is noted for crash reports: breadcrumbs (category, level, message),
// an event with extra values, a captured message.
class CrashNotes {
public:
    virtual ~CrashNotes() = default;
    virtual void breadcrumb(const QString& category, const QString& level, const QString& message) = 0;
    virtual void reportEvent(const QString& message, const QVariantMap& extras) = 0;
    virtual void captureMessage(const QString& message) = 0;
};

// The process's crash reporter behind that role (it keeps nothing unless the user consented, and
// scrubs what it keeps).
class ReporterCrashNotes final : public CrashNotes {
public:
    void breadcrumb(const QString& category, const QString& level, const QString& message) override;
    void reportEvent(const QString& message, const QVariantMap& extras) override;
    void captureMessage(const QString& message) override;
};

// What a connection's events ask of the rest of the call (every peer's channel, the rack's remaking,
// the running call); the session's wiring implements it over the collaborators it owns.
class ConnectionFollowUps {
public:
    virtual ~ConnectionFollowUps() = default;

    virtual void broadcastLatencyData(const QByteArray& data) = 0;
    // Whether injected input works on this display (the host's trust line).
    virtual bool injectionAvailable() const = 0;
    virtual bool hasInputSimulator() const = 0;
    // Re-makes the connection to a peer: with fresh relay credentials for an ICE restart. How its
    // offer went comes back through `ConnectionEvents::reofferDone` (never when it was superseded).
    virtual void remakeConnection(const QString& peerId, const QString& reason, bool freshRelay) = 0;
    // The running call's part of the connection events; none between calls.
    virtual CallConnections* callConnections() = 0;
};

class ConnectionEvents {
public:
    // User-visible texts.
    static inline const QString reducedQualityText = QStringLiteral("Video quality reduced to keep the call smooth");
    static inline const QString poorConnectionText = QStringLiteral("Weak connection — quality may be reduced");
    static inline const QString relayText =
        QStringLiteral("Couldn't connect directly — the call may be slower than usual");
    static inline const QString firewallText =
        QStringLiteral("Using TCP — allow Vornix through your firewall for best quality");
    static constexpr double renegotiationDebounce = 1.0; // seconds
    // How long a connection the peer closed waits for that peer's call-end or fresh offer before
    // its end is taken as the peer gone (its call-end lost, or its app quit).
    static constexpr double peerClosedGrace = 5.0; // seconds

    ConnectionEvents(callflow::CallFlowMachine& callFlow, callflow::PeerSessionStore& peerStore,
                     ConnectionWindows& windows, CrashNotes& crashNotes,
                     std::shared_ptr<events::SessionEventSink> eventSink, const callflow::ContactNames& contacts,
                     const ShareState& share, const InCallState& inCall, CallSounds& sounds, CallEnder& ender,
                     ServerLink& server, PeerNegotiation& negotiation, InputDiagnostics& diagnostics,
                     const ShareCaptureSource& captures, ConnectionFollowUps& followUps, ConnectedPeerMedia& media,
                     platform::Clock& clock = platform::Clock::system());

    // The client's new ICE connection state.
    void handleConnectionStateChange(media::WebRTCClientProtocol& client, media::IceConnectionState state);
    // The connection ended for `reason`: the peer goes, or the call when it was the last peer.
    void handlePeerConnectionEnded(media::WebRTCClientProtocol& client, const QString& reason);
    // The peer closed the client's connection. Its call-end (the call ends as the peer asked) or,
    // from a host re-making the connection, a fresh offer normally follows; when neither has
    // replaced the connection after the grace, the connection counts as ended: the peer goes, or
    // the call when it was the last one, without waiting for the disconnection timers. The caller
    // does not report a close while the call is ending.
    void handlePeerClosed(media::WebRTCClientProtocol& client);

    // A restart of the client's connection (its own request, or the restart timer).
    void performICERestart(media::WebRTCClientProtocol& client);
    // How the offer of a connection re-made for `reason` went (`freshRelay`: an ICE restart).
    void reofferDone(const QString& reason, bool freshRelay, ReofferOutcome outcome);
    // A renegotiation the client asked for; requests of one peer within a second make one.
    void scheduleRenegotiation(media::WebRTCClientProtocol& client, const QString& reason);
    void handleConnectionTypeChange(media::WebRTCClientProtocol& client, const stats::ConnectionTypeChange& change);
    void handleReducedQuality(media::WebRTCClientProtocol& client);
    void handlePoorConnection(media::WebRTCClientProtocol& client);
    void handleCaptureFpsRequest(int fps);

    // The lower-cased reason with blanks as "_" ("WebRTC Failed" -> "webrtc_failed").
    static QString normalisedReason(const QString& reason);
    // The state's log name ("unknown(N)" for a value outside the known ones).
    static QString stateLogName(media::IceConnectionState state);

private:
    void execute(const stats::ICELifecyclePolicy::Decision& decision, media::WebRTCClientProtocol& client,
                 const std::optional<QString>& peerId);
    void runConnectedSequence(const std::weak_ptr<media::WebRTCClientProtocol>& weakClient, const QString& clientPeerId,
                              bool reconnecting);
    // The timer bodies: the peer still has this very client and is still disconnected.
    using WeakClient = std::weak_ptr<media::WebRTCClientProtocol>;
    callflow::PeerSessionPtr stillDisconnected(const QString& peerId, const WeakClient& client) const;
    void restartTimerFired(const QString& peerId, const WeakClient& client);
    // A restart re-makes the connection under a new session, which drops the old one's timers: the
    // new one starts out disconnected and ends the call when it has not connected by the time the
    // old one would have.
    void carryDisconnection(const QString& peerId, const callflow::PeerSessionPtr& replaced);
    void killTimerFired(const QString& peerId, const WeakClient& client);
    void peerClosedGraceOver(const QString& peerId, const WeakClient& client);
    void renegotiate(const QString& peerId, const QString& reason);
    QString nameForPanel(const QString& peerId) const;
    bool isHosting() const { return m_share.isSharing(); }
    void breadcrumb(const QString& category, const QString& level, const QString& message) const;

    callflow::CallFlowMachine& m_callFlow;
    callflow::PeerSessionStore& m_peerStore;
    ConnectionWindows& m_windows;
    CrashNotes& m_crashNotes;
    std::shared_ptr<events::SessionEventSink> m_eventSink;
    platform::Clock& m_clock;
    const callflow::ContactNames& m_contacts;
    const ShareState& m_share;
    const InCallState& m_inCall;
    CallSounds& m_sounds;
    CallEnder& m_ender;
    ServerLink& m_server;
    PeerNegotiation& m_negotiation;
    InputDiagnostics& m_diagnostics;
    const ShareCaptureSource& m_captures;
    ConnectionFollowUps& m_followUps;
    ConnectedPeerMedia& m_media;
    callflow::Scheduler m_scheduler;
    AliveToken m_alive = makeAliveToken();
};

} // namespace vornix::session
