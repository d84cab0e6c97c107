#include "VornixCore/session/ConnectionEvents.h"

#include "Platform/Log.h"
#include "VornixCore/collaboration/DataChannelMessage.h"
#include "VornixCore/diagnostics/CrashReporter.h"
#include "VornixCore/events/SessionEventKind.h"
#include "VornixCore/events/VUru.h"
#include "VornixCore/media/RelayPolicy.h"
#include "VornixCore/session/CallEndReason.h"
#include "VornixCore/session/SessionController.h"
#include "VornixCore/signaling/SignalingProtocol.h"
#include "VornixCore/stats/ConnectionQuality.h"
#include "VornixCore/stats/SessionMetrics.h"

namespace vornix::session {

using Decision = stats::ICELifecyclePolicy::Decision;
using Kind = stats::ICELifecyclePolicy::Decision::Kind;
using TransportEvent = stats::ICELifecyclePolicy::TransportEvent;

namespace {

const char* flag(bool value)
{
    return value ? "true" : "false";
}

std::optional<TransportEvent> transportEvent(media::IceConnectionState state)
{
    switch (state) {
    case media::IceConnectionState::connected: return TransportEvent::connected;
    case media::IceConnectionState::completed: return TransportEvent::completed;
    case media::IceConnectionState::failed: return TransportEvent::failed;
    case media::IceConnectionState::disconnected: return TransportEvent::disconnected;
    case media::IceConnectionState::closed: return TransportEvent::closed;
    case media::IceConnectionState::newState:
    case media::IceConnectionState::checking: return std::nullopt;
    }
    return std::nullopt;
}

} // namespace

ConnectionEvents::ConnectionEvents(callflow::CallFlowMachine& callFlow, callflow::PeerSessionStore& peerStore,
                                   ConnectionWindows& windows, CrashNotes& crashNotes,
                                   std::shared_ptr<events::SessionEventSink> eventSink,
                                   const callflow::ContactNames& contacts, const ShareState& share,
                                   const InCallState& inCall, CallSounds& sounds, CallEnder& ender, ServerLink& server,
                                   PeerNegotiation& negotiation, InputDiagnostics& diagnostics,
                                   const ShareCaptureSource& captures, ConnectionFollowUps& followUps,
                                   ConnectedPeerMedia& media, platform::Clock& clock)
    : m_callFlow(callFlow)
    , m_peerStore(peerStore)
    , m_windows(windows)
    , m_crashNotes(crashNotes)
    , m_eventSink(std::move(eventSink))
    , m_clock(clock)
    , m_contacts(contacts)
    , m_share(share)
    , m_inCall(inCall)
    , m_sounds(sounds)
    , m_ender(ender)
    , m_server(server)
    , m_negotiation(negotiation)
    , m_diagnostics(diagnostics)
    , m_captures(captures)
    , m_followUps(followUps)
    , m_media(media)
    , m_scheduler(clock)
{
}

namespace {
diagnostics::CrashLevel crashLevel(const QString& level)
{
    if (level == QLatin1String("error")) {
        return diagnostics::CrashLevel::error;
    }
    return level == QLatin1String("warning") ? diagnostics::CrashLevel::warning : diagnostics::CrashLevel::info;
}
} // namespace

void ReporterCrashNotes::breadcrumb(const QString& category, const QString& level, const QString& message)
{
    diagnostics::CrashReporter::shared().addBreadcrumb(crashLevel(level), category, message);
}

void ReporterCrashNotes::reportEvent(const QString& message, const QVariantMap& extras)
{
    diagnostics::CrashReporter::shared().captureEvent(diagnostics::CrashLevel::error, message, extras);
}

void ReporterCrashNotes::captureMessage(const QString& message)
{
    diagnostics::CrashReporter::shared().captureMessage(message);
}

QString ConnectionEvents::normalisedReason(const QString& reason)
{
    QString out = reason.toLower();
    for (auto& c : out) {
        if (c.isSpace()) {
            c = QLatin1Char('_');
        }
    }
    return out;
}

QString ConnectionEvents::stateLogName(media::IceConnectionState state)
{
    switch (state) {
    case media::IceConnectionState::newState:
    case media::IceConnectionState::checking:
    case media::IceConnectionState::connected:
    case media::IceConnectionState::completed:
    case media::IceConnectionState::failed:
    case media::IceConnectionState::disconnected:
    case media::IceConnectionState::closed: return QString::fromLatin1(media::iceConnectionStateName(state));
    }
    return QStringLiteral("unknown(%1)").arg(static_cast<int>(state));
}

void ConnectionEvents::breadcrumb(const QString& category, const QString& level, const QString& message) const
{
    m_crashNotes.breadcrumb(category, level, message);
}

// MARK: connection state

void ConnectionEvents::handleConnectionStateChange(media::WebRTCClientProtocol& client, media::IceConnectionState state)
{
    if (m_share.isSoloSharing()) {
        return;
    }
    breadcrumb(QStringLiteral("webrtc.ice"), QStringLiteral("info"), stateLogName(state));
    const auto event = transportEvent(state);
    if (!event) {
        return;
    }
    const auto peerId = m_peerStore.peerIdOf(client);
    const auto session = peerId ? m_peerStore.session(*peerId) : nullptr;
    if (session && (*event == TransportEvent::connected || *event == TransportEvent::completed)) {
        // The room counts this peer as connected from here on.
        session->state = callflow::PeerSession::State::connected;
    }
    stats::ICELifecyclePolicy::Context context;
    context.peerResolved = peerId.has_value();
    context.isHost = session ? session->isHost() : isHosting();
    context.wasDisconnected = session ? session->iceDisconnected : false;
    context.viewerAwaitingFirstFrame = peerId ? m_windows.viewerAwaitingFirstFrame(*peerId) : false;
    const auto* call = m_followUps.callConnections();
    context.peerClosedConnection = peerId && call && call->peerClosedWork.contains(*peerId);
    for (const auto& decision : stats::ICELifecyclePolicy::decisions(*event, context)) {
        execute(decision, client, peerId);
    }
}

void ConnectionEvents::execute(const Decision& decision, media::WebRTCClientProtocol& client,
                               const std::optional<QString>& peerId)
{
    const auto session = peerId ? m_peerStore.session(*peerId) : nullptr;
    const QString shownId = peerId.value_or(QStringLiteral("unknown"));
    switch (decision.kind) {
    case Kind::runConnectedSequence: {
        if (peerId) {
            VUru::log(QStringLiteral("[E2E] peerConnected peerId=%1 reconnect=%2")
                          .arg(*peerId, QLatin1String(flag(decision.reconnecting))));
        }
        const auto diag = [this](const QString& line) { m_diagnostics.log(line); };
        diag(QStringLiteral("[Session] WebRTC Connected%1!")
                 .arg(decision.reconnecting ? QStringLiteral(" (reconnected)") : QString()));
        diag(QStringLiteral("[Session] Role: %1 | controlChannelReady: %2")
                 .arg(isHosting() ? QStringLiteral("HOST") : QStringLiteral("VIEWER"),
                      QLatin1String(flag(client.controlChannelReady()))));
        if (isHosting()) {
            const bool trusted = m_followUps.injectionAvailable();
            diag(QStringLiteral("[Session] Host connected — Accessibility: %1")
                     .arg(trusted ? QStringLiteral("GRANTED") : QStringLiteral("NOT GRANTED")));
            const bool simulator = m_followUps.hasInputSimulator();
            diag(QStringLiteral("[Session] inputSimulator: %1")
                     .arg(simulator ? QStringLiteral("SET") : QStringLiteral("NIL")));
        }
        std::weak_ptr<media::WebRTCClientProtocol> weakClient;
        if (session) {
            weakClient = session->client();
        }
        const QString clientPeerId = client.peerId().rawValue;
        const bool reconnecting = decision.reconnecting;
        // After the rest of the decision list, on a later turn.
        later(m_clock, m_alive, [this, weakClient, clientPeerId, reconnecting] {
            runConnectedSequence(weakClient, clientPeerId, reconnecting);
        });
        break;
    }
    case Kind::scheduleRestart:
    case Kind::scheduleKill: {
        if (!peerId) {
            break;
        }
        const bool restart = decision.kind == Kind::scheduleRestart;
        const QString id = *peerId;
        std::weak_ptr<media::WebRTCClientProtocol> weakClient;
        if (session) {
            weakClient = session->client();
        }
        std::weak_ptr<int> alive = m_alive;
        auto work = m_scheduler.schedule(decision.after, [this, alive, id, weakClient, restart] {
            if (alive.expired()) {
                return;
            }
            if (restart) {
                restartTimerFired(id, weakClient);
            } else {
                killTimerFired(id, weakClient);
            }
        });
        // Replaces without cancelling: an earlier item still fires and checks for itself.
        if (session) {
            (restart ? session->iceRestartTimer : session->disconnectTimer) = std::move(work);
        }
        break;
    }
    case Kind::endPeer: handlePeerConnectionEnded(client, decision.reason); break;
    case Kind::cancelTimers:
        if (session) {
            callflow::cancelWork(session->disconnectTimer);
            callflow::cancelWork(session->iceRestartTimer);
        }
        break;
    case Kind::clearDisconnectedFlag:
        if (session) {
            session->iceDisconnected = false;
            session->iceDisconnectedAt.reset();
        }
        break;
    case Kind::logUnresolvedPeer:
        VUru::log(QStringLiteral("[Session] ICE connected but peer UNRESOLVED — client.peerId=%1 rack=%2")
                      .arg(client.peerId().rawValue, m_peerStore.peerIds().join(QLatin1Char(','))));
        break;
    case Kind::notifyReconnected:
        if (peerId) {
            platform::Log::print(QStringLiteral("[Session] ICE recovered to completed for peer ") + *peerId);
            const QString id = *peerId;
            later(m_clock, m_alive, [this, id] { m_windows.notifyICEReconnected(id); });
        }
        break;
    case Kind::markDisconnected:
        if (session && !session->iceDisconnected) {
            session->iceDisconnectedAt = m_clock.wallNow();
        }
        if (session) {
            session->iceDisconnected = true;
        }
        platform::Log::print(QStringLiteral("[Session] WebRTC Disconnected (peer %1)").arg(shownId));
        break;
    case Kind::notifyViewerDisconnected:
        if (peerId) {
            const QString id = *peerId;
            later(m_clock, m_alive, [this, id] { m_windows.notifyICEDisconnected(id); });
        }
        break;
    case Kind::reportFailureMetrics: {
        platform::Log::print(QStringLiteral("[Session] WebRTC Connection failed"));
        const auto& metrics = client.metrics();
        QVariantMap candidateTypes;
        for (auto it = metrics.candidateTypes.cbegin(); it != metrics.candidateTypes.cend(); ++it) {
            candidateTypes.insert(it.key(), it.value());
        }
        QVariantMap extras;
        extras.insert(QStringLiteral("iceFailureReason"), metrics.iceFailureReason
                                                              ? stats::rawValue(*metrics.iceFailureReason)
                                                              : QStringLiteral("unknown"));
        extras.insert(QStringLiteral("candidateTypes"), candidateTypes);
        extras.insert(QStringLiteral("connectTimeMs"), metrics.connectTimeMs);
        extras.insert(QStringLiteral("callRole"), metrics.callRole);
        extras.insert(QStringLiteral("iceRestartCount"), metrics.iceRestartCount);
        extras.insert(QStringLiteral("turnServerCount"), media::RelayTrace::relayURICount(m_server.relayURIs()));
        m_crashNotes.reportEvent(QStringLiteral("ICE connection failed"), extras);
        break;
    }
    case Kind::showFailureOverlay:
        if (peerId && m_windows.hasViewer(*peerId)) {
            const QString id = *peerId;
            const auto reason = client.metrics().iceFailureReason;
            later(m_clock, m_alive, [this, id, reason] { m_windows.showFailureOverlay(id, reason); });
        }
        break;
    case Kind::showConnectionLostPanel: {
        const QString name = peerId ? nameForPanel(*peerId) : QStringLiteral("Your call partner");
        const bool several = m_peerStore.count() > 1;
        const QString friendId = peerId.value_or(QString());
        later(m_clock, m_alive, [this, name, friendId, several] {
            if (several) {
                m_windows.showPeerUnreachable(name, friendId);
            } else {
                m_windows.showConnectionLost(name, friendId);
            }
        });
        break;
    }
    }
}

QString ConnectionEvents::nameForPanel(const QString& peerId) const
{
    if (auto name = m_contacts.contactName(peerId)) {
        return *name;
    }
    const auto session = m_peerStore.session(peerId);
    const auto identity = session ? session->identity : callflow::PeerIdentity::unknown();
    return identity.name.value_or(QStringLiteral("Your call partner"));
}

void ConnectionEvents::runConnectedSequence(const std::weak_ptr<media::WebRTCClientProtocol>& weakClient,
                                            const QString& clientPeerId, bool reconnecting)
{
    m_callFlow.markConnected();
    const auto client = weakClient.lock();
    const auto session = client ? m_peerStore.session(*client) : nullptr;
    const std::optional<QString> peerId = session ? std::optional<QString>(session->peerId().rawValue) : std::nullopt;
    if (reconnecting) {
        if (peerId) {
            m_windows.notifyICEReconnected(*peerId);
        }
    } else {
        m_sounds.playOneShot(QStringLiteral("Tink"), 0.4);
        if (peerId && m_windows.viewerAwaitingFirstFrame(*peerId)) {
            m_windows.showConnectedOverlay(*peerId);
        }
    }
    const bool muted = m_inCall.isMuted();
    m_followUps.broadcastLatencyData(collaboration::DataChannelMessage(collaboration::MuteStatus{muted}).toJSON());
    if (!client || !session) {
        VUru::log(QStringLiteral("[Session] connected sequence: connection of %1 is no longer in the call — no media "
                                 "announced")
                      .arg(clientPeerId));
        return;
    }
    m_media.announceActiveMedia(*client);
    m_media.requestActiveMedia(*client);
    m_media.peerConnected(*client);
}

// MARK: timers

callflow::PeerSessionPtr ConnectionEvents::stillDisconnected(const QString& peerId, const WeakClient& client) const
{
    const auto session = m_peerStore.session(peerId);
    const auto held = client.lock();
    if (!session || !held || session->client() != held) {
        return nullptr;
    }
    return stats::ICELifecyclePolicy::shouldFireTimer(session->iceDisconnected, true) ? session : nullptr;
}

void ConnectionEvents::restartTimerFired(const QString& peerId, const WeakClient& client)
{
    const auto session = stillDisconnected(peerId, client);
    if (!session) {
        return;
    }
    platform::Log::print(QStringLiteral("[Session] ICE still disconnected after 3s — attempting ICE restart for peer ")
                         + peerId);
    m_eventSink->log(events::kinds::IceRestart{QStringLiteral("ice_disconnected")});
    performICERestart(*session->client());
    carryDisconnection(peerId, session);
}

void ConnectionEvents::carryDisconnection(const QString& peerId, const callflow::PeerSessionPtr& replaced)
{
    const auto fresh = m_peerStore.session(peerId);
    if (!fresh || fresh == replaced || !fresh->client()) {
        return;
    }
    fresh->iceDisconnected = true;
    fresh->iceDisconnectedAt = replaced->iceDisconnectedAt;
    // The restart fired 3 s after the last disconnection; the end was due 30 s after it.
    using Policy = stats::ICELifecyclePolicy;
    execute(Decision::scheduleKill(Policy::killDelay - Policy::restartDelay), *fresh->client(), peerId);
}

void ConnectionEvents::killTimerFired(const QString& peerId, const WeakClient& client)
{
    const auto session = stillDisconnected(peerId, client);
    if (!session) {
        return;
    }
    platform::Log::print(QStringLiteral("[Session] Disconnect timeout for peer ") + peerId);
    m_crashNotes.captureMessage(QStringLiteral("ICE disconnected for 30s"));
    if (m_peerStore.count() >= 2) {
        std::optional<QString> name = m_contacts.contactName(peerId);
        if (!name) {
            name = session->identity.name;
        }
        const QString shown =
            name.value_or(session->identity.isGuest ? QStringLiteral("Guest") : QStringLiteral("Peer"));
        if (auto* signaling = m_server.signalingProtocol()) {
            signaling->sendCallEnd(peerId, std::nullopt);
        }
        later(m_clock, m_alive, [this, shown, peerId] { m_windows.showPeerUnreachable(shown, peerId); });
    }
    const auto keep = session->client(); // the end may drop the session
    handlePeerConnectionEnded(*keep, QStringLiteral("Disconnect timeout"));
}

void ConnectionEvents::handlePeerConnectionEnded(media::WebRTCClientProtocol& client, const QString& reason)
{
    const auto peerId = m_peerStore.peerIdOf(client);
    if (!peerId) {
        return;
    }
    // Whatever ends the peer's part, its closed connection's grace has nothing left to wait for.
    if (auto* call = m_followUps.callConnections()) {
        if (const auto pending = call->peerClosedWork.find(*peerId); pending != call->peerClosedWork.end()) {
            callflow::cancelWork(pending->second);
            call->peerClosedWork.erase(pending);
        }
    }
    const QString normalised = normalisedReason(reason);
    if (m_peerStore.count() < 2) {
        platform::Log::print(QStringLiteral("[Session] %1 — last peer %2, ending session").arg(reason, *peerId));
        m_ender.endSession(CallEndReason::peerEnded(reason), std::nullopt);
    } else {
        platform::Log::print(
            QStringLiteral("[Session] %1 for peer %2 — removing peer, session continues").arg(reason, *peerId));
        m_negotiation.removePeerFromRoom(*peerId, normalised);
    }
}

void ConnectionEvents::handlePeerClosed(media::WebRTCClientProtocol& client)
{
    const auto peerId = m_peerStore.peerIdOf(client);
    if (!peerId) {
        return;
    }
    platform::Log::print(
        QStringLiteral("[Session] peer %1 closed its connection — waiting %2s for its call-end or a new offer")
            .arg(*peerId)
            .arg(peerClosedGrace));
    auto* call = m_followUps.callConnections();
    if (!call) {
        return; // no call runs: nothing of one waits
    }
    const auto session = m_peerStore.session(*peerId);
    WeakClient weakClient = session->client();
    const QString id = *peerId;
    std::weak_ptr<int> alive = m_alive;
    auto& pending = call->peerClosedWork[id];
    callflow::cancelWork(pending);
    pending = m_scheduler.schedule(peerClosedGrace, [this, alive, id, weakClient] {
        if (!alive.expired()) {
            peerClosedGraceOver(id, weakClient);
        }
    });
}

void ConnectionEvents::peerClosedGraceOver(const QString& peerId, const WeakClient& client)
{
    if (auto* call = m_followUps.callConnections()) {
        call->peerClosedWork.erase(peerId);
    }
    const auto session = m_peerStore.session(peerId);
    const auto held = client.lock();
    if (!session || !held || session->client() != held) {
        return; // the peer left by its call-end, or its host made the connection again
    }
    platform::Log::print(
        QStringLiteral("[Session] peer %1 closed its connection and no call-end came — its part of the call ends")
            .arg(peerId));
    handlePeerConnectionEnded(*held, QStringLiteral("WebRTC Closed"));
}

// MARK: restarts and renegotiation

void ConnectionEvents::performICERestart(media::WebRTCClientProtocol& client)
{
    const auto peerId = m_peerStore.peerIdOf(client);
    if (!peerId) {
        // Its offer would reach another peer's connection: a stale client restarts nothing.
        VUru::log(QStringLiteral("[Session] ICE restart for a connection no longer in the call (%1) — dropped")
                      .arg(client.peerId().rawValue));
        return;
    }
    breadcrumb(QStringLiteral("webrtc.ice.restart"), QStringLiteral("warning"),
               QStringLiteral("ICE restart requested (restartCount=%1)").arg(client.metrics().iceRestartCount));
    m_followUps.remakeConnection(*peerId, QStringLiteral("ice_restart"), true);
}

void ConnectionEvents::scheduleRenegotiation(media::WebRTCClientProtocol& client, const QString& reason)
{
    const auto peerId = m_peerStore.peerIdOf(client);
    if (!peerId) {
        VUru::log(QStringLiteral("[Session] renegotiation for a connection no longer in the call (%1) — dropped")
                      .arg(client.peerId().rawValue));
        return;
    }
    auto* call = m_followUps.callConnections();
    if (!call) {
        VUru::log(QStringLiteral("[Session] renegotiation outside a call (%1) — dropped").arg(*peerId));
        return;
    }
    // One pending request per peer: another peer's request never cancels this one.
    auto& pending = call->renegotiationWork[*peerId];
    callflow::cancelWork(pending);
    const QString id = *peerId;
    std::weak_ptr<int> alive = m_alive;
    pending = m_scheduler.schedule(renegotiationDebounce, [this, alive, id, reason] {
        if (!alive.expired()) {
            renegotiate(id, reason);
        }
    });
    platform::Log::print(QStringLiteral("[Session] Renegotiation requested: %1 (debounced 1s)").arg(reason));
}

void ConnectionEvents::renegotiate(const QString& peerId, const QString& reason)
{
    if (auto* call = m_followUps.callConnections()) {
        call->renegotiationWork.erase(peerId);
    }
    if (!m_peerStore.session(peerId)) {
        return;
    }
    VUru::log(QStringLiteral("[Session] Renegotiation executing: ") + reason);
    m_followUps.remakeConnection(peerId, reason, false);
}

void ConnectionEvents::reofferDone(const QString& reason, bool freshRelay, ReofferOutcome outcome)
{
    if (freshRelay) {
        if (!outcome.offerCreated) {
            platform::Log::print(QStringLiteral("[Session] ICE restart offer failed"));
            m_eventSink->log(events::kinds::Error{QStringLiteral("ice"), QStringLiteral("ICE restart offer failed")});
        } else if (outcome.sent) {
            platform::Log::print(QStringLiteral("[Session] ICE restart offer sent"));
            VUru::log(QStringLiteral("[E2E] iceRestarted"));
        } else {
            platform::Log::print(QStringLiteral("[Session] ICE restart offer not sent — no signalling connection"));
        }
        return;
    }
    if (!outcome.offerCreated) {
        platform::Log::print(QStringLiteral("[Session] Failed to create renegotiation offer (%1)").arg(reason));
        m_eventSink->log(
            events::kinds::Error{QStringLiteral("sdp"), QStringLiteral("Renegotiation offer failed (%1)").arg(reason)});
    } else if (outcome.sent) {
        VUru::log(QStringLiteral("[Session] Sent renegotiation offer (%1)").arg(reason));
    } else {
        VUru::log(QStringLiteral("[Session] renegotiation offer not sent — no signalling connection (%1)").arg(reason));
    }
}

// MARK: quality and connection type

void ConnectionEvents::handleReducedQuality(media::WebRTCClientProtocol& client)
{
    if (const auto peerId = m_peerStore.peerIdOf(client)) {
        m_windows.showViewerToast(*peerId, reducedQualityText, 5.0);
    }
}

void ConnectionEvents::handlePoorConnection(media::WebRTCClientProtocol& client)
{
    if (const auto peerId = m_peerStore.peerIdOf(client)) {
        m_windows.showViewerToast(*peerId, poorConnectionText, 4.0);
    }
}

void ConnectionEvents::handleCaptureFpsRequest(int fps)
{
    // One capture serves every peer: the last request wins.
    if (auto* capture = m_captures.capture()) {
        capture->updateCaptureFps(fps);
    }
}

void ConnectionEvents::handleConnectionTypeChange(media::WebRTCClientProtocol& client,
                                                  const stats::ConnectionTypeChange& change)
{
    const auto peerId = m_peerStore.peerIdOf(client);
    if (peerId && m_windows.hasViewer(*peerId)) {
        m_windows.updateConnectionType(*peerId, change.isRelayed, client.connectionQuality());
    }
    auto* call = m_followUps.callConnections();
    if (change.isRelayed && call && !call->relayWarningShown) {
        call->relayWarningShown = true;
        m_windows.showToastOnEveryViewer(relayText, 6.0);
        m_windows.showHostToast(relayText, 6.0);
    }
    if (change.protocol_ == QLatin1String("tcp") && !change.isRelayed
        && SessionController::isPrivateIP(change.remoteAddress) && peerId) {
        m_windows.showViewerToast(*peerId, firewallText, 5.0);
    }
}

} // namespace vornix::session
