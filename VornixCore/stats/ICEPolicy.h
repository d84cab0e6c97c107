#pragma once
// Pure policies about the ICE side of a peer connection: the likely cause of a failure, what to
// do on each ICE transport event, and the order of relay-server URIs.
#include "VornixCore/stats/ICEFailureReason.h"

#include <QMap>
#include <QString>

#include <vector>

namespace vornix::stats {

struct ICEFailureDiagnoser {
    // From the kinds of local candidates gathered (type -> count); only which keys exist counts.
    static ICEFailureReason diagnose(const QMap<QString, int>& candidateTypeCounts);
};

struct ICELifecyclePolicy {
    static constexpr double restartDelay = 3.0; // seconds
    static constexpr double killDelay = 30.0;

    // The ICE connection states that matter ("new" and "checking" are ignored by the caller).
    enum class TransportEvent { connected, completed, disconnected, failed, closed };

    struct Context {
        bool peerResolved = false;             // the connection belongs to a known remote peer
        bool isHost = false;                   // this side shares in its call with that peer
        bool wasDisconnected = false;          // marked disconnected and not back since
        bool viewerAwaitingFirstFrame = false; // a viewer window for the peer has shown no frame yet
        bool peerClosedConnection = false;     // the peer closed its connection; its call-end may come
    };

    struct Decision {
        enum class Kind {
            runConnectedSequence, // reconnecting: came back after a disconnection
            scheduleRestart,      // after: seconds; restart ICE when the timer fires and shouldFireTimer holds
            scheduleKill,         // after: seconds; end the peer as a disconnect time-out likewise
            endPeer,              // reason: end that peer's connection now
            cancelTimers,
            clearDisconnectedFlag,
            logUnresolvedPeer,
            notifyReconnected,
            markDisconnected,
            notifyViewerDisconnected,
            reportFailureMetrics,
            showFailureOverlay,
            showConnectionLostPanel,
        };
        Kind kind;
        bool reconnecting = false;
        double after = 0;
        QString reason;

        static Decision of(Kind kind) { return {kind, false, 0, {}}; }
        static Decision runConnectedSequence(bool reconnecting)
        {
            return {Kind::runConnectedSequence, reconnecting, 0, {}};
        }
        static Decision scheduleRestart(double after) { return {Kind::scheduleRestart, false, after, {}}; }
        static Decision scheduleKill(double after) { return {Kind::scheduleKill, false, after, {}}; }
        static Decision endPeer(QString reason) { return {Kind::endPeer, false, 0, std::move(reason)}; }

        bool operator==(const Decision&) const = default;
    };

    // The decisions for one event, in the order they are to be applied.
    static std::vector<Decision> decisions(TransportEvent event, const Context& context);
    // A restart or kill timer acts only when the peer is still disconnected and still known.
    static bool shouldFireTimer(bool stillDisconnected, bool peerResolved) { return stillDisconnected && peerResolved; }
};

// Sort key of one relay-server URI, lower first: UDP, then TCP, then TLS.
int turnPriority(const QString& uri);

} // namespace vornix::stats
