#include "VornixCore/stats/ICEPolicy.h"

namespace vornix::stats {

ICEFailureReason ICEFailureDiagnoser::diagnose(const QMap<QString, int>& candidateTypeCounts)
{
    const bool host = candidateTypeCounts.contains(QStringLiteral("host"));
    const bool srflx = candidateTypeCounts.contains(QStringLiteral("srflx"));
    const bool relay = candidateTypeCounts.contains(QStringLiteral("relay"));
    if (!host) {
        return ICEFailureReason::noHostCandidates;
    }
    if (!srflx && !relay) {
        return ICEFailureReason::noSrflxNoRelay;
    }
    if (!srflx) {
        return ICEFailureReason::noSrflx;
    }
    if (!relay) {
        return ICEFailureReason::noRelay;
    }
    return ICEFailureReason::allPairsFailed;
}

std::vector<ICELifecyclePolicy::Decision> ICELifecyclePolicy::decisions(TransportEvent event, const Context& context)
{
    using K = Decision::Kind;
    const auto d = &Decision::of;
    switch (event) {
    case TransportEvent::connected:
        if (!context.peerResolved) {
            return {d(K::logUnresolvedPeer), Decision::runConnectedSequence(false)};
        }
        return {d(K::cancelTimers), d(K::clearDisconnectedFlag),
                Decision::runConnectedSequence(context.wasDisconnected)};
    case TransportEvent::completed:
        if (!context.peerResolved) {
            return {};
        }
        if (context.wasDisconnected) {
            return {d(K::cancelTimers), d(K::clearDisconnectedFlag), d(K::notifyReconnected)};
        }
        return {d(K::cancelTimers), d(K::clearDisconnectedFlag)};
    case TransportEvent::disconnected:
        if (!context.peerResolved) {
            return {d(K::markDisconnected), d(K::notifyViewerDisconnected)};
        }
        // Earlier timers go first, so a repeated disconnection restarts both clocks.
        if (context.isHost) {
            return {d(K::markDisconnected), d(K::notifyViewerDisconnected), d(K::cancelTimers),
                    Decision::scheduleRestart(restartDelay), Decision::scheduleKill(killDelay)};
        }
        return {d(K::markDisconnected), d(K::notifyViewerDisconnected), d(K::cancelTimers),
                Decision::scheduleKill(killDelay)};
    case TransportEvent::failed:
        // A peer that closed its connection takes its transport with it. Its grace decides what that
        // was: a leaving (no call-end came: its part ends as a close, without the lost-connection
        // panel) or its host making the connection again, whose offer a busy host may send seconds
        // after the old transport gave up.
        if (context.peerClosedConnection) {
            return {};
        }
        if (context.viewerAwaitingFirstFrame) {
            return {d(K::reportFailureMetrics), d(K::showFailureOverlay), d(K::markDisconnected),
                    Decision::scheduleKill(killDelay)};
        }
        return {d(K::reportFailureMetrics), d(K::showConnectionLostPanel),
                Decision::endPeer(QStringLiteral("WebRTC Failed"))};
    case TransportEvent::closed: return {Decision::endPeer(QStringLiteral("WebRTC Closed"))};
    }
    return {};
}

int turnPriority(const QString& uri)
{
    const QString u = uri.toLower();
    if (u.contains(QLatin1String("transport=udp"))) {
        return 0;
    }
    if (!u.contains(QLatin1String("transport=")) && u.startsWith(QLatin1String("turn:"))) {
        return 0; // plain TURN defaults to UDP
    }
    if (!u.contains(QLatin1String("transport=tcp"))) {
        return 2;
    }
    return u.startsWith(QLatin1String("turns:")) ? 2 : 1;
}

} // namespace vornix::stats
