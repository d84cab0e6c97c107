/*
 * Ends a call in two turns. endSession() runs the plan's synchronous steps through runStep() with
 * one shared Context, then passes a copy of its snapshot to a zero-delay timer that runs the
 * deferred steps. m_isEndingSession is set before the first step and turns further ends away until
 * clearEndingFlag. The plan, not the switches here, sets the order, and the steps depend on it:
 * the snapshot reads the call flow, the peer store and the edge ledger, which other steps empty.
 * sendCallEndSync() stands apart and tells the peers without tearing anything down.
 */
#include "VornixCore/session/TeardownExecutor.h"

#include "Platform/Log.h"
#include "VornixCore/events/VUru.h"
#include "VornixCore/media/RelayPolicy.h"
#include "VornixCore/session/CallEndReason.h"

namespace vornix::session {

using callflow::CallTeardownPlan;
using callflow::CallTeardownStep;

TeardownExecutor::TeardownExecutor(callflow::CallFlowMachine& callFlow, callflow::PeerSessionStore& peerStore,
                                   stats::EdgeLedger& edgeLedger, std::shared_ptr<events::SessionEventSink> eventSink,
                                   SessionMetricsUploader& uploader, const callflow::ContactNames& contacts,
                                   CallSounds& sounds, const ServerLink& server, SessionLogs& sessionLogs,
                                   RatingPanel& ratingPanel, CallTeardownSteps& steps, platform::Clock& clock)
    : m_callFlow(callFlow)
    , m_peerStore(peerStore)
    , m_edgeLedger(edgeLedger)
    , m_eventSink(std::move(eventSink))
    , m_uploader(uploader)
    , m_clock(clock)
    , m_contacts(contacts)
    , m_sounds(sounds)
    , m_server(server)
    , m_sessionLogs(sessionLogs)
    , m_ratingPanel(ratingPanel)
    , m_steps(steps)
{
}

// Hands each stored peer's disconnect state and the current wall time to CallEndReason, which
// picks the reason. It reads the live store, so it has to run before teardownWebRTCAndCapture()
// empties it.
QString TeardownExecutor::endReasonToLog(const QString& reason, const std::optional<QString>& departingPeerId) const
{
    std::vector<CallEndReason::Peer> peers;
    for (const auto& s : m_peerStore.all()) {
        peers.push_back(CallEndReason::Peer{s->peerId().rawValue, s->iceDisconnected, s->iceDisconnectedAt});
    }
    return CallEndReason::endReasonToLog(reason, departingPeerId, peers, m_clock.wallNow());
}

void TeardownExecutor::endSession(const QString& reason, const std::optional<QString>& departingPeerId)
{
    if (m_isEndingSession) {
        return;
    }
    // Set before the first step, so a step that leads back into endSession() returns at once
    // instead of starting a second teardown.
    m_isEndingSession = true;
    Context ctx{reason, departingPeerId, std::nullopt};
    for (const auto step : CallTeardownPlan::synchronousSteps()) {
        runStep(step, ctx);
    }
    const auto rating = ctx.rating;
    // ctx dies with this call, so the lambda holds its own copy of the snapshot. Capturing this is
    // covered by m_deferredTurn, which stops with the executor.
    m_deferredTurn = m_clock.singleShot(platform::Duration::zero(), [this, rating] {
        for (const auto step : CallTeardownPlan::deferredSteps()) {
            runDeferredStep(step, rating);
        }
    });
}

void TeardownExecutor::runStep(CallTeardownStep step, Context& ctx)
{
    if (step == CallTeardownStep::emitE2EMarker) {
        // The first effect of every teardown; automated runs time the hang-up by it.
        VUru::log(QStringLiteral("[E2E] callEnded reason=") + ctx.reason);
        return;
    }
    VUru::log(QStringLiteral("[Teardown] ") + callflow::rawValue(step));
    switch (step) {
    case CallTeardownStep::logBreadcrumbs: {
        m_eventSink->log(events::kinds::SessionSummary{m_steps.featureFlags()});
        const QString logged = endReasonToLog(ctx.reason, ctx.departingPeerId);
        m_sessionLogs.endSession(logged);
        platform::Log::print(QStringLiteral("[Session] Ending call (%1)").arg(logged));
        break;
    }
    case CallTeardownStep::stopStatsLogging: m_steps.stopStatsLogging(); break;
    case CallTeardownStep::notifyPrimaryPeer:
        // A peer already told isn't sent a second call-end. The peer and the session id come from
        // the call flow, so this step has to precede resetCallFlow.
        if (const auto& primary = m_callFlow.primaryPeerId(); primary && !m_callFlow.callEndSentTo(*primary)) {
            if (auto* signaling = m_server.signalingProtocol()) {
                signaling->sendCallEnd(*primary, m_callFlow.sessionId());
                m_callFlow.noteCallEndSent(*primary);
            }
            VUru::log(QStringLiteral("[Session] Sent call-end to ") + *primary);
        }
        break;
    case CallTeardownStep::captureSnapshot: ctx.rating = captureRatingContext(ctx.departingPeerId); break;
    case CallTeardownStep::resetCallFlow: m_callFlow.reset(std::nullopt); break;
    case CallTeardownStep::restoreAmbient:
        m_sounds.stopRinging();
        // Needs the snapshot taken earlier; a call that never connected ends without the chime.
        if (ctx.rating && ctx.rating->wasConnected) {
            m_sounds.playOneShot(QStringLiteral("Blow"), 0.3);
        }
        m_steps.allowDisplaySleep();
        platform::Log::print(QStringLiteral("[Session] Ending session"));
        break;
    case CallTeardownStep::reportMetrics:
        reportEndSessionMetrics(ctx.rating, m_uploader, m_steps.injectionAvailable(), m_steps.osVersion());
        break;
    case CallTeardownStep::teardownWebcam: m_steps.teardownWebcam(); break;
    case CallTeardownStep::teardownWebRTCAndCapture: teardownWebRTCAndCapture(); break;
    case CallTeardownStep::teardownInputAndOverlays: m_steps.teardownInputAndOverlays(); break;
    case CallTeardownStep::resetSharingState: m_steps.resetSharingState(); break;
    case CallTeardownStep::resetConnectionState:
        // The metrics report uses the edges copied into the snapshot, so this must follow
        // captureSnapshot.
        m_edgeLedger.reset();
        m_steps.resetConnectionState();
        break;
    default: break; // a deferred step: only its line
    }
}

void TeardownExecutor::runDeferredStep(CallTeardownStep step, const std::optional<RatingContext>& rating)
{
    VUru::log(QStringLiteral("[Teardown] ") + callflow::rawValue(step));
    switch (step) {
    case CallTeardownStep::teardownUI: m_steps.teardownUI(); break;
    case CallTeardownStep::showRatingPanel:
        if (rating && rating->wasConnected) {
            m_ratingPanel.showRatingPanel(*rating);
        }
        break;
    // After dropDeferredSteps() this doesn't run, so the flag stays set and later ends are still
    // ignored.
    case CallTeardownStep::clearEndingFlag: m_isEndingSession = false; break;
    default: break;
    }
}

// The person who departed takes precedence over the primary peer. With neither, the name,
// statistics and single-client metrics stay empty, and the edges decide below whether the call was
// connected.
RatingContext TeardownExecutor::captureRatingContext(const std::optional<QString>& departingPeerId) const
{
    RatingContext rating;
    const std::optional<QString> peerId = departingPeerId ? departingPeerId : m_callFlow.primaryPeerId();
    const auto session = peerId ? m_peerStore.session(*peerId) : nullptr;
    const auto client = session ? session->client() : nullptr;
    const QDateTime now = m_clock.wallNow();

    rating.wasConnected = client && client->metrics().connectedAt.has_value();
    if (rating.wasConnected) {
        std::optional<QString> name = m_contacts.contactName(*peerId);
        if (!name && session) {
            name = session->identity.name;
        }
        rating.peerName = name.value_or(QStringLiteral("them"));
    }
    rating.sessionId = m_callFlow.sessionId();
    if (client) {
        if (const auto& connectedAt = client->metrics().connectedAt) {
            // Wall-clock milliseconds to seconds: a connection time 90500 ms before now gives
            // 90.5.
            rating.callDuration = static_cast<double>(connectedAt->msecsTo(now)) / 1000.0;
        }
        rating.callStats = client->latestDetailedStats();
        rating.metrics = client->metrics();
    }
    rating.peerId = peerId;
    rating.featureFlagsSnapshot = m_steps.featureFlags();
    rating.syntheticCapture = m_steps.syntheticCapture();
    // The open connections come from the store and the ledger adds those closed earlier, so people
    // who left a group call are reported too.
    std::vector<stats::Edge> open;
    for (const auto& s : m_peerStore.all()) {
        open.push_back(stats::Edge{s->peerId().rawValue, s->client()->metrics()});
    }
    rating.edges = m_edgeLedger.allEdges(open);
    if (!peerId) {
        // The person the call began with left a group call earlier and nobody departed now: there is
        // no one person to name, and the call counts as connected when any of its connections was.
        std::optional<QDateTime> firstConnected;
        for (const auto& edge : rating.edges) {
            // Keeps the earliest connection time and skips edges without one. Edges connected 300
            // and 120 seconds ago give a duration of 300.0.
            if (const auto& at = edge.metrics.connectedAt; at && (!firstConnected || *at < *firstConnected)) {
                firstConnected = *at;
            }
        }
        if (firstConnected) {
            rating.wasConnected = true;
            rating.callDuration = static_cast<double>(firstConnected->msecsTo(now)) / 1000.0;
        }
    }
    return rating;
}

void TeardownExecutor::teardownWebRTCAndCapture()
{
    m_steps.detachCapture();
    // The list keeps the clients reachable once removeAll() has emptied the store. Closing comes
    // after that, so code that looks a peer up while a client closes finds no session.
    std::vector<media::WebRTCClientPtr> clients;
    for (const auto& s : m_peerStore.all()) {
        clients.push_back(s->client());
        s->client()->removeWebcamTrack();
        s->client()->removeVideoTrack();
    }
    m_peerStore.removeAll();
    for (const auto& client : clients) {
        client->close();
    }
    m_steps.afterConnectionsClosed();
}

// Works from the snapshot alone, not from the call flow or the peer store: one summary line, then
// one upload per telemetry row.
void TeardownExecutor::reportEndSessionMetrics(const std::optional<RatingContext>& rating,
                                               SessionMetricsUploader& uploader, bool injectionAvailable,
                                               const QString& osVersion)
{
    if (!rating) {
        return;
    }
    const auto rows = stats::EdgeTelemetry::rows(rating->edges, rating->sessionId);
    QStringList items;
    for (const auto& row : rows) {
        // "connected" says just that ICE isn't marked as failed, whether or not a connection time
        // was recorded.
        items << row.peerId + QStringLiteral("=")
                     + (row.metrics.iceFailed ? QStringLiteral("failed") : QStringLiteral("connected"));
    }
    // The two-string arg() fills %2 and %3 in one pass, so a percent sequence inside an id isn't
    // taken for a placeholder.
    VUru::log(QStringLiteral("[Session] edge telemetry — %1 row(s) for call %2: %3")
                  .arg(rows.size())
                  .arg(rating->sessionId.value_or(QStringLiteral("nil")), items.join(QLatin1Char(','))));
    for (const auto& row : rows) {
        VUru::log(media::RelayTrace::sessionMetric(row.peerId, row.metrics.isRelayed));
        stats::SessionMetrics copy = row.metrics;
        copy.featureFlags = rating->featureFlagsSnapshot;
        copy.syntheticCapture = rating->syntheticCapture;
        copy.accessibilityGranted = injectionAvailable;
        copy.macosVersion = osVersion;
        uploader.reportSessionMetrics(copy, row.peerId, row.callId, row.peerCount);
    }
}

void TeardownExecutor::sendCallEndSync(std::function<void()> allFlushed)
{
    // Refers to the parameter itself, so it serves the early returns and must not be called once
    // allFlushed has been moved into onFlushed.
    const auto finish = [&allFlushed] {
        if (allFlushed) {
            allFlushed();
        }
    };
    if (!m_callFlow.callState().isActive()) {
        return finish();
    }
    QStringList targets;
    for (const auto& id : m_peerStore.peerIds()) {
        if (!targets.contains(id)) {
            targets << id;
        }
    }
    // When the call is active but the store holds no peer, the primary peer is the one to tell.
    if (targets.isEmpty() && m_callFlow.primaryPeerId()) {
        targets << *m_callFlow.primaryPeerId();
    }
    auto* signaling = m_server.signalingProtocol();
    if (!signaling || targets.isEmpty()) {
        return finish();
    }
    // Counts the flushes still out; the last one to report (written or not) ends the wait.
    auto remaining = std::make_shared<int>(static_cast<int>(targets.size()));
    // The count starts at the full number of targets before the first send, so a callback that
    // runs inside sendAndFlush() can't end the wait early. With three targets it goes 3, 2, 1, 0,
    // and the third report calls allFlushed.
    auto onFlushed = [remaining, allFlushed = std::move(allFlushed)](bool) {
        if (--*remaining == 0 && allFlushed) {
            allFlushed();
        }
    };
    for (const auto& target : targets) {
        signaling::WireDict message{{"type", "call-end"}, {"target", target.toStdString()}};
        if (const auto& sessionId = m_callFlow.sessionId()) {
            message["sessionId"] = sessionId->toStdString();
        }
        // Noted before the send, so a later notifyPrimaryPeer step can skip this peer.
        m_callFlow.noteCallEndSent(target);
        signaling->sendAndFlush(message, 1.0, onFlushed);
    }
}

} // namespace vornix::session
