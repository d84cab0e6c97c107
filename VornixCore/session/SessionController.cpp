/*
 * Answers the windows' questions about the running call and passes signalling traffic on to the
 * collaborators held in the wiring. Outgoing knock answers go through the current signalling
 * client, while incoming messages, subscription changes and presence lists arrive as delegate
 * callbacks and are forwarded without being interpreted here. Who is in the call is worked out on
 * each request from the call flow and the peer store, so no copy is kept that could go stale.
 */
#include "VornixCore/session/SessionController.h"

#include "Platform/MainQueue.h"

namespace vornix::session {

// The wiring receives this object while m_w is still being set, so nothing may call back into
// methods that use m_w until construction is done.
SessionController::SessionController(Dependencies dependencies)
    : m_w(std::make_unique<SessionWiring>(std::move(dependencies), *this))
{
}

SessionController::~SessionController() = default;

signaling::SignalingProtocol* SessionController::signaling() const
{
    return m_w->signaling();
}

// MARK: knocks

bool SessionController::sendAnswerKnock(const QString& joinRequestId, bool admit)
{
    auto* s = signaling();
    return s ? s->sendAnswerKnock(joinRequestId, admit) : false;
}

qint64 SessionController::signalingConnectionGeneration() const
{
    auto* s = signaling();
    return s ? s->connectionGeneration() : 0;
}

// MARK: state the windows read

std::set<QString> SessionController::currentCallPeerIds() const
{
    // A share without a call has no peers, whatever the call flow holds.
    if (isSoloSharing()) {
        return {};
    }
    const auto& flow = callFlow();
    const auto& state = flow.callState();
    switch (state.kind()) {
    case callflow::CallState::Kind::inviting:
    case callflow::CallState::Kind::ringing: return {state.peerId()};
    case callflow::CallState::Kind::connecting:
        return flow.primaryPeerId() ? std::set<QString>{*flow.primaryPeerId()} : std::set<QString>{};
    case callflow::CallState::Kind::connected: {
        std::set<QString> ids;
        for (const auto& id : m_w->m_peerStore->peerIds()) {
            ids.insert(id);
        }
        // The primary peer counts even without a stored session; the set absorbs a duplicate.
        // Sessions A and B with primary A give two ids, with primary C three.
        if (flow.primaryPeerId()) {
            ids.insert(*flow.primaryPeerId());
        }
        return ids;
    }
    case callflow::CallState::Kind::idle:
    case callflow::CallState::Kind::ended: return {};
    }
    return {};
}

std::optional<QDateTime> SessionController::callConnectedAt() const
{
    // One entry per stored session; CallAggregates derives the call's single date from them.
    std::vector<std::optional<QDateTime>> dates;
    for (const auto& s : m_w->m_peerStore->all()) {
        dates.push_back(s->client()->metrics().connectedAt);
    }
    return callflow::CallAggregates::connectedAt(dates);
}

bool SessionController::isPrivateIP(const QString& address)
{
    std::vector<int> numbers;
    // Pieces that don't parse as decimal are skipped: "fe80::1" yields no numbers and fails the
    // count of four.
    for (const auto& piece : address.split(QLatin1Char('.'), Qt::SkipEmptyParts)) {
        bool ok = false;
        const int n = piece.toInt(&ok, 10);
        if (ok) {
            numbers.push_back(n);
        }
    }
    if (numbers.size() != 4) {
        return false;
    }
    if (numbers[0] == 10) {
        return true;
    }
    if (numbers[0] == 172) {
        return numbers[1] >= 16 && numbers[1] <= 31;
    }
    return numbers[0] == 192 && numbers[1] == 168;
}

// MARK: WebSocketSignalingDelegate

void SessionController::signalingDidReceiveMessage(signaling::WebSocketSignaling&, const signaling::WireDict& message)
{
    // All four callbacks ignore which client reported, so reports are forwarded from any of them.
    m_w->m_router->receive(message);
}

void SessionController::signalingDidChangeState(signaling::WebSocketSignaling&, bool subscribed)
{
    subscriptionChanged(subscribed);
}

void SessionController::signalingDidReceivePresence(signaling::WebSocketSignaling&,
                                                    const QList<signaling::PresenceUser>& users)
{
    m_w->m_presenceWatch->handlePresence(users);
}

void SessionController::signalingDidReceiveContactsUpdated(signaling::WebSocketSignaling&)
{
    m_w->m_presenceWatch->contactsUpdated();
}

} // namespace vornix::session
