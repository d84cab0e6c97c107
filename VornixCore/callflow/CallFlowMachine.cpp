/*
 * Drives one call at a time through idle, inviting or ringing, connecting and connected, fed by
 * the user's actions, inbound signaling messages and timers. An outgoing call goes from
 * inviteUser() through handleCallAccept() to markConnected(); an incoming one from
 * handleCallInvite() or handleCallAdd() through acceptIncomingCall(). State changes pass through
 * setCallState(), which also runs the connect timer and tells the delegate. The session id
 * separates messages of this call from late ones of earlier calls, and short memories of
 * cancelled, withdrawn and left calls settle messages that crossed on the way. Because
 * sendMessage() stamps the current session id, messages must go out before that id is cleared.
 */
#include "VornixCore/callflow/CallFlowMachine.h"

#include "VornixCore/events/VUru.h"

#include <QUuid>

#include <algorithm>
#include <cmath>

namespace vornix::callflow {

namespace {

QString orNil(const std::optional<QString>& value)
{
    return value ? *value : QStringLiteral("nil");
}

QString newUuid()
{
    // Ids are compared as exact text, case included, so they must be passed on unchanged.
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

// Seconds as the log lines write them: "35.0", "2.5".
QString secondsText(double seconds)
{
    // Whole numbers get one forced decimal, so 35 reads "35.0"; fractions and non-finite values
    // use Qt's general format.
    if (std::isfinite(seconds) && seconds == std::floor(seconds)) {
        return QString::number(seconds, 'f', 1);
    }
    return QString::number(seconds);
}

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

void log(const QString& line)
{
    VUru::log(QStringLiteral("[CallFlow] ") + line);
}

} // namespace

CallFlowMachine::CallFlowMachine(const MultiPeerPolicy& multiPeer, platform::Clock& clock)
    : m_multiPeer(multiPeer)
    , m_scheduler(clock)
{
}

CallFlowMachine::~CallFlowMachine()
{
    // The timers call back into this machine.
    cancelWork(m_inviteTimer);
    cancelWork(m_ringTimer);
    cancelWork(m_addTimer);
    cancelWork(m_connectTimer);
}

void CallFlowMachine::setCallState(const CallState& state)
{
    // Read before the assignment, because the connect timer starts only on entering connecting.
    // Setting connecting again leaves the running timer alone, so repeated calls cannot postpone
    // the timeout.
    const bool wasConnecting = m_callState.kind() == CallState::Kind::connecting;
    m_callState = state;
    if (state.isIdle()) {
        // The record of call-ends already sent belongs to one call; kept longer, it would make
        // reset() skip a peer of the next one.
        m_callEndSentTo.clear();
    }
    if (state.kind() != CallState::Kind::connecting) {
        cancelWork(m_connectTimer);
    } else if (!wasConnecting) {
        // Nothing else ends a connecting call whose peer vanished without a word.
        cancelWork(m_connectTimer);
        m_connectTimer = m_scheduler.schedule(connectTimeout, [this] {
            m_connectTimer.reset();
            // failToConnect() must act only on a call that is still connecting, so the state is
            // checked again when the timer fires.
            if (m_callState.kind() != CallState::Kind::connecting) {
                return;
            }
            const QString peer = m_primaryPeerId.value_or(QString());
            log(QStringLiteral("connecting to %1 timed out after %2s — ending").arg(peer, secondsText(connectTimeout)));
            failToConnect(peer, QStringLiteral("connect_timeout"));
        });
    }
    // Told last, once the state and the timer are settled, because the delegate may call back into
    // this machine.
    if (auto d = m_delegate.lock()) {
        d->callFlowDidChangeState(m_callState);
    }
}

// MARK: derived values

std::set<QString> CallFlowMachine::rack() const
{
    // The set drops duplicates and gives the ascending order that participantInfos() relies on.
    // With the membership gone the rack counts as empty.
    std::set<QString> ids;
    if (auto m = m_membership.lock()) {
        for (const auto& id : m->peerIds()) {
            ids.insert(id);
        }
    }
    return ids;
}

std::set<QString> CallFlowMachine::trackedPeerIds() const
{
    auto ids = rack();
    // The primary peer can be known before it appears in the rack, as while connecting. Being a
    // set, the result counts a peer found in both places once, which handleCallEnd() needs for its
    // arithmetic.
    if (m_primaryPeerId) {
        ids.insert(*m_primaryPeerId);
    }
    return ids;
}

CallFlowSignaling::Participants CallFlowMachine::participantInfos() const
{
    CallFlowSignaling::Participants infos;
    auto m = m_membership.lock();
    if (!m) {
        return infos;
    }
    for (const auto& id : rack()) { // ascending
        if (auto member = m->membership(id)) {
            infos.push_back({{QStringLiteral("id"), member->peerId}, {QStringLiteral("name"), member->name}});
        }
    }
    return infos;
}

QString CallFlowMachine::pendingAddText() const
{
    return m_pendingAddTarget ? m_pendingAddTarget->id : QStringLiteral("nil");
}

void CallFlowMachine::goIdle()
{
    // Cleared before the state changes, so a delegate told of idle finds no session. Anything that
    // must carry the session id has to be sent before this call.
    m_sessionId.reset();
    setCallState(CallState::idle());
}

void CallFlowMachine::sendMessage(const QString& type, const QString& target)
{
    nlohmann::json message = {{"type", type.toStdString()}, {"target", target.toStdString()}};
    // Without a session the message goes out with no id. A cancel that has one is also remembered,
    // so that handleCallAccept() can recognise an accept that crossed it; this happens even when
    // the signaling object is gone.
    if (m_sessionId) {
        message["sessionId"] = m_sessionId->toStdString();
        if (type == QLatin1String("call-cancel")) {
            m_withdrawnInvites.remember(target, *m_sessionId, m_scheduler.clock().monotonicSeconds());
        }
    }
    if (auto s = m_signaling.lock()) {
        s->send(message);
    }
}

// MARK: queries

bool CallFlowMachine::canAddPeer() const
{
    // One add at a time: while an invitee has not answered, further adds are refused, whatever
    // room is left in the rack.
    return multiPeerEnabled() && m_callState.kind() == CallState::Kind::connected
           && static_cast<int>(rack().size()) < maxPeersInRack && !m_pendingAddTarget;
}

bool CallFlowMachine::canAdmitMeshPeer(const QString& announced) const
{
    if (!multiPeerEnabled() || !m_callState.isActive()) {
        return false;
    }
    const auto ids = rack();
    // A full rack still admits a peer that is already in it, so a renewed connection of a current
    // member is not turned away for lack of space.
    return static_cast<int>(ids.size()) < maxPeersInRack || ids.count(announced) > 0;
}

bool CallFlowMachine::admitsMeshOffer(const QString& from) const
{
    if (from.isEmpty()) {
        return false;
    }
    // An offer counts as known if its sender was noted as a room member or is already tracked in
    // this call. An unknown sender is refused even when there is space.
    const bool known = isKnownRoomMember(from) || trackedPeerIds().count(from) > 0;
    return known && canAdmitMeshPeer(from);
}

void CallFlowMachine::noteRoomMember(const QString& peerId)
{
    // This side's own id is kept out, so the user is not treated as a peer of their own room.
    // While that id is unset, every non-empty id is taken.
    if (!peerId.isEmpty() && (!m_myUserId || peerId != *m_myUserId)) {
        m_knownRoomMembers.insert(peerId);
    }
}

bool CallFlowMachine::isKnownRoomMember(const QString& peerId) const
{
    return m_knownRoomMembers.count(peerId) > 0;
}

bool CallFlowMachine::admitsRoomPeerJoined(const std::optional<QString>& sessionId) const
{
    // Requires a current session; a message that names none is then taken as belonging to it.
    return m_sessionId && (!sessionId || *sessionId == *m_sessionId);
}

bool CallFlowMachine::isAnotherSession(const std::optional<QString>& sessionId) const
{
    // A message without an id is not held to be foreign, so callers go on to their other checks.
    // With no session here, any id that is given is foreign.
    return sessionId && (!m_sessionId || *m_sessionId != *sessionId);
}

bool CallFlowMachine::isPendingAdd(const std::optional<QString>& target) const
{
    return target && m_pendingAddTarget && *target == m_pendingAddTarget->id;
}

bool CallFlowMachine::isAboutPendingAdd(const QString& context, const std::optional<QString>& target) const
{
    // A named target decides alone, even if the context says "call-add". Without one, the context
    // is the only evidence, and it counts only while an add is pending.
    if (target) {
        return isPendingAdd(target);
    }
    return context == QStringLiteral("call-add") && m_pendingAddTarget.has_value();
}

std::optional<std::pair<QString, QString>> CallFlowMachine::pendingCallFrom() const
{
    if (!m_pendingRing) {
        return std::nullopt;
    }
    return std::make_pair(m_pendingRing->id, m_pendingRing->name);
}

QStringList CallFlowMachine::pendingCallParticipants() const
{
    return m_pendingRing ? m_pendingRing->participants : QStringList{};
}

// MARK: timers

void CallFlowMachine::armInviteTimer(const QString& peerName)
{
    cancelWork(m_inviteTimer);
    // The name is captured because the inviting state is created with the peer's id alone, and the
    // delegate needs the name after the state has gone.
    m_inviteTimer = m_scheduler.schedule(inviteTimeout, [this, peerName] {
        if (!m_callState.isInviting()) {
            return;
        }
        m_inviteTimer.reset();
        // The invitee may still be ringing (its ring outlived a lost or late answer): tell it the
        // call is off, so it cannot accept into nothing.
        const QString target = m_callState.peerId();
        log(QStringLiteral("invite to %1 timed out after %2s — sending call-cancel")
                .arg(target, secondsText(inviteTimeout)));
        // Sent before goIdle(), which clears the session id this message must carry. It also
        // records the invitation as withdrawn, so a late accept gets a call-end.
        sendMessage(QStringLiteral("call-cancel"), target);
        goIdle();
        if (auto d = m_delegate.lock()) {
            d->callFlowDidTimeout(peerName);
        }
    });
}

void CallFlowMachine::armRingTimer()
{
    cancelWork(m_ringTimer);
    // The session is captured so that a timer belonging to one ring cannot end a later one: both
    // the state and the session must still match when it fires.
    const std::optional<QString> sessionId = m_sessionId;
    m_ringTimer = m_scheduler.schedule(ringTimeout, [this, sessionId] {
        if (!m_callState.isRinging() || m_sessionId != sessionId) {
            return;
        }
        m_ringTimer.reset();
        // Copied before goIdle() replaces the state that holds them.
        const QString id = m_callState.peerId();
        const QString name = m_callState.peerName();
        log(QStringLiteral("ringing from %1 (%2) timed out after %3s — nobody answered or cancelled; missed")
                .arg(id, name, secondsText(ringTimeout)));
        m_pendingRing.reset();
        goIdle();
        // The delegate is locked anew for each callback, since the first may release the owner;
        // the second is then skipped. Other handlers here follow the same pattern.
        if (auto d = m_delegate.lock()) {
            d->callFlowDidStopRinging();
        }
        // To the owner this is a call the caller gave up on: a missed call.
        if (auto d = m_delegate.lock()) {
            d->callFlowDidReceiveCancel(id, name);
        }
    });
}

void CallFlowMachine::rememberCancelled(const QString& from, const QString& sessionId)
{
    m_cancelledSessions.remember(from, sessionId, m_scheduler.clock().monotonicSeconds());
}

bool CallFlowMachine::wasCancelled(const QString& from, const QString& sessionId) const
{
    return m_cancelledSessions.contains(from, sessionId, m_scheduler.clock().monotonicSeconds());
}

void CallFlowMachine::armAddTimer(const QString& id, const QString& name)
{
    cancelWork(m_addTimer);
    m_addTimer = m_scheduler.schedule(inviteTimeout, [this, id, name] {
        // An add that was answered, cancelled or replaced by one for another peer no longer
        // matches, and the timer does nothing. On a match only the add is dropped; the call itself
        // goes on.
        if (!m_pendingAddTarget || m_pendingAddTarget->id != id) {
            return;
        }
        m_addTimer.reset();
        m_pendingAddTarget.reset();
        log(QStringLiteral("addPeerToRoom timeout — no response from %1 (%2) after %3s")
                .arg(id, name, secondsText(inviteTimeout)));
        if (auto d = m_delegate.lock()) {
            d->callFlowDidAddPeerTimeout(name);
        }
    });
}

// MARK: the user's actions

void CallFlowMachine::inviteUser(const QString& peerId, const QString& fromName, const QString& peerName)
{
    if (!m_callState.isIdle()) {
        return;
    }
    // Members noted during an earlier call must not count as known in this one, or
    // admitsMeshOffer() would accept their offers.
    m_knownRoomMembers.clear();
    m_sessionId = newUuid();
    // A local copy, because setCallState() calls the delegate, which may change the member before
    // the invitation is sent.
    const QString sessionId = *m_sessionId;
    setCallState(CallState::inviting(peerId));
    if (auto s = m_signaling.lock()) {
        s->sendCallInvite(peerId, fromName, sessionId);
    }
    armInviteTimer(peerName);
}

void CallFlowMachine::acceptIncomingCall()
{
    // The ring is dropped below, so a second accept stops here instead of sending another message.
    if (!m_pendingRing || !m_sessionId) {
        return;
    }
    // Ring and session are copied because the delegate runs inside setCallState() and may alter
    // the members.
    const PendingRing ring = *m_pendingRing;
    const QString sessionId = *m_sessionId;
    cancelWork(m_ringTimer);
    // Set before the state change, so a delegate told of connecting can already ask who the peer
    // is.
    m_primaryPeerId = ring.id;
    setCallState(CallState::connecting());
    if (auto s = m_signaling.lock()) {
        s->sendCallAccept(ring.id, sessionId);
    }
    m_pendingRing.reset();
    if (auto d = m_delegate.lock()) {
        d->callFlowDidStopRinging();
    }
}

void CallFlowMachine::rejectIncomingCall(const std::optional<QString>& message, const std::optional<QString>& fromName)
{
    if (!m_pendingRing) {
        return;
    }
    // The id is copied first because the pending ring that holds it is cleared below. The reject
    // goes out before the machine turns idle and can take another call.
    const QString callerId = m_pendingRing->id;
    cancelWork(m_ringTimer);
    if (auto s = m_signaling.lock()) {
        s->sendCallReject(callerId, message, fromName);
    }
    m_pendingRing.reset();
    goIdle();
    if (auto d = m_delegate.lock()) {
        d->callFlowDidStopRinging();
    }
}

// Joins a room without inviting or ringing: the caller supplies room and session ids, and the
// machine goes straight to connecting. Refused with false unless idle, leaving a running call
// untouched.
bool CallFlowMachine::enterMeetingRoom(const QString& roomId, const QString& sessionId, const QStringList& peers)
{
    if (!m_callState.isIdle()) {
        log(QStringLiteral("enterMeetingRoom refused — not idle (state=%1, roomId=%2)")
                .arg(m_callState.description(), roomId));
        return false;
    }
    m_roomId = roomId;
    m_sessionId = sessionId;
    m_isInMeeting = true;
    m_knownRoomMembers.clear();
    for (const auto& id : peers) {
        noteRoomMember(id); // already present in the room, as the service told us
    }
    // With peers A and B, A becomes the primary and both are known members. An empty list sets no
    // primary here, leaving adoptPrimaryIfNeeded() to take one when somebody arrives.
    if (!peers.isEmpty()) {
        m_primaryPeerId = peers.first();
    }
    setCallState(CallState::connecting());
    log(QStringLiteral("enterMeetingRoom — idle → connecting, roomId=%1 sid=%2 peers=%3")
            .arg(roomId, sessionId)
            .arg(peers.size()));
    return true;
}

void CallFlowMachine::adoptPrimaryIfNeeded(const QString& peerId)
{
    // The first adoption wins; later arrivals do not replace a primary that is set.
    if (m_primaryPeerId) {
        return;
    }
    m_primaryPeerId = peerId;
    log(QStringLiteral("adoptPrimaryIfNeeded — adopted %1 as primary (first-arriver meeting fix)").arg(peerId));
}

void CallFlowMachine::addPeerToRoom(const QString& peerId, const QString& fromName, const QString& peerName)
{
    const bool hasCapacity = static_cast<int>(rack().size()) < maxPeersInRack;
    log(QStringLiteral("addPeerToRoom userId=%1 peerName=%2 state=%3 rackPeers=%4 hasCapacity=%5 canAddPeer=%6")
            .arg(peerId, peerName, m_callState.description())
            .arg(rack().size())
            .arg(boolText(hasCapacity), boolText(canAddPeer())));
    if (!canAddPeer()) {
        log(QStringLiteral("addPeerToRoom denied — not connected, room full, or an add is already pending "
                           "(state=%1, hasCapacity=%2, pendingAdd=%3)")
                .arg(m_callState.description(), boolText(hasCapacity), pendingAddText()));
        return;
    }
    // Both ids go into the message, so the invitee joins this room and session rather than
    // starting its own. The room id exists at the latest once markConnected() has run.
    if (!m_sessionId || !m_roomId) {
        log(QStringLiteral("addPeerToRoom denied — sessionId=%1 roomId=%2").arg(orNil(m_sessionId), orNil(m_roomId)));
        return;
    }
    // Recorded before sending, so that an answer can be matched to it and canAddPeer() already
    // refuses a second add.
    m_pendingAddTarget = PendingAdd{peerId, peerName};
    const QString roomId = *m_roomId;
    const QString sessionId = *m_sessionId;
    if (auto s = m_signaling.lock()) {
        s->sendCallAdd(peerId, fromName, roomId, sessionId, participantInfos());
    }
    log(QStringLiteral("call-add sent to %1 (%2) roomId=%3 sid=%4").arg(peerId, peerName, roomId, sessionId));
    armAddTimer(peerId, peerName);
}

void CallFlowMachine::cancelPendingAdd()
{
    // Ends the wait on this side only; no message is sent from here. Afterwards an answer from
    // that invitee no longer matches a pending add.
    cancelWork(m_addTimer);
    m_pendingAddTarget.reset();
}

// MARK: inbound messages

void CallFlowMachine::handleCallInvite(const QString& from, const QString& name, const QString& sessionId)
{
    // Checked before the busy test, so a cancelled invitation is dropped silently and gets no
    // reject even during another call.
    if (wasCancelled(from, sessionId)) {
        // Its cancel overtook it on the way: the caller has already given up.
        log(QStringLiteral("handleCallInvite ignored — already cancelled (from=%1, sid=%2)").arg(from, sessionId));
        return;
    }
    if (!m_callState.isIdle()) {
        log(QStringLiteral("handleCallInvite rejected — not idle (from=%1, state=%2)")
                .arg(from, m_callState.description()));
        if (auto s = m_signaling.lock()) {
            s->sendCallReject(from, std::nullopt, std::nullopt);
        }
        return;
    }
    // From here the order matters: session and pending ring are in place before setCallState()
    // notifies the delegate, which may accept or reject at once, and both of those need the ring.
    m_knownRoomMembers.clear();
    m_sessionId = sessionId;
    m_pendingRing = PendingRing{from, name, {}};
    setCallState(CallState::ringing(from, name));
    armRingTimer();
    log(QStringLiteral("handleCallInvite ringing — from=%1 name=%2").arg(from, name));
    if (auto d = m_delegate.lock()) {
        d->callFlowDidStartRinging(from, name);
    }
}

void CallFlowMachine::handleCallAdd(const QString& from, const QString& name, const QString& roomId,
                                    const QString& sessionId, const QStringList& participants)
{
    if (!multiPeerEnabled()) {
        log(QStringLiteral("handleCallAdd rejected — multi-peer disabled (from=%1)").arg(from));
        if (auto s = m_signaling.lock()) {
            s->sendCallReject(from, std::nullopt, std::nullopt);
        }
        return;
    }
    if (wasCancelled(from, sessionId)) {
        log(QStringLiteral("handleCallAdd ignored — already cancelled (from=%1, sid=%2)").arg(from, sessionId));
        return;
    }
    if (!m_callState.isIdle()) {
        log(QStringLiteral("handleCallAdd rejected — not idle (from=%1, state=%2)")
                .arg(from, m_callState.description()));
        if (auto s = m_signaling.lock()) {
            s->sendCallReject(from, std::nullopt, std::nullopt);
        }
        return;
    }
    m_knownRoomMembers.clear();
    m_sessionId = sessionId;
    // Taken from the message so that markConnected() keeps the existing room instead of generating
    // a new id.
    m_roomId = roomId;
    QStringList names = participants;
    // The inviter is put first when the list lacks it: name Ann with participants [Bob] gives
    // [Ann, Bob], while [Bob, Ann] stays as it is.
    if (!names.contains(name)) {
        names.prepend(name);
    }
    m_pendingRing = PendingRing{from, name, names};
    setCallState(CallState::ringing(from, name));
    armRingTimer();
    log(QStringLiteral("handleCallAdd ringing — from=%1 name=%2 roomId=%3").arg(from, name, roomId));
    if (auto d = m_delegate.lock()) {
        d->callFlowDidStartRinging(from, name);
    }
}

void CallFlowMachine::handleCallAccept(const QString& from, const std::optional<QString>& sessionId)
{
    log(QStringLiteral("handleCallAccept from=%1 state=%2 pendingAdd=%3")
            .arg(from, m_callState.description(), pendingAddText()));
    // An accept for another call (or from someone we did not invite) must not open a connection.
    const bool sameSession = !sessionId || (m_sessionId && *sessionId == *m_sessionId);

    // The accept must come from the peer that was invited. An accept without a session id passes
    // on the sender alone, while one that names another session does not.
    if (m_callState.isInviting() && from == m_callState.peerId() && sameSession) {
        cancelWork(m_inviteTimer);
        m_primaryPeerId = from;
        setCallState(CallState::connecting());
        log(QStringLiteral("handleCallAccept primary path — inviting → connecting, primaryPeerId=%1").arg(from));
        if (auto d = m_delegate.lock()) {
            d->callFlowDidStopRinging();
        }
        // The inviting side starts the WebRTC setup, and only after the state is connecting and
        // the primary peer is set.
        if (auto d = m_delegate.lock()) {
            d->callFlowCallerShouldSetupWebRTC(from);
        }
        return;
    }
    if (m_callState.kind() == CallState::Kind::connected && m_pendingAddTarget && from == m_pendingAddTarget->id
        && sameSession) {
        cancelWork(m_addTimer);
        // Clearing the pending add lets canAddPeer() allow the next one, subject to rack space.
        // The accepted peer is then noted as a room member, so its mesh offers are recognised.
        m_pendingAddTarget.reset();
        noteRoomMember(from);
        log(QStringLiteral("handleCallAccept add-peer path — setting up WebRTC for added peer %1").arg(from));
        if (auto d = m_delegate.lock()) {
            d->callFlowShouldSetupWebRTCForAddedPeer(from, std::nullopt);
        }
        return;
    }
    // Example: an invitation with session S1 times out and is cancelled, the user calls again with
    // S2, and then the accept for S1 arrives. It matches no current call but is found among the
    // withdrawn ones.
    if (sessionId && !(m_sessionId && *sessionId == *m_sessionId)
        && m_withdrawnInvites.contains(from, *sessionId, m_scheduler.clock().monotonicSeconds())) {
        // The accept crossed this side's cancel: the callee is connecting to a call that is gone.
        log(QStringLiteral("handleCallAccept for a withdrawn call (from=%1 sid=%2) — sending call-end")
                .arg(from, *sessionId));
        if (auto s = m_signaling.lock()) {
            // Built by hand rather than through sendMessage(), which would stamp the current
            // session id; the callee must be told about the old one.
            s->send(nlohmann::json{
                {"type", "call-end"}, {"target", from.toStdString()}, {"sessionId", sessionId->toStdString()}});
        }
        return;
    }
    log(QStringLiteral("handleCallAccept ignored — no matching state (from=%1 state=%2)")
            .arg(from, m_callState.description()));
}

void CallFlowMachine::handleCallReject(const QString& from, const std::optional<QString>& message,
                                       const std::optional<QString>& peerName, const std::optional<QString>& sessionId)
{
    log(QStringLiteral("handleCallReject state=%1 pendingAdd=%2 message=%3")
            .arg(m_callState.description(), pendingAddText(), orNil(message)));
    // Comes before the sender check: a late reject of an earlier call to the same person would
    // otherwise end the new invitation.
    if (isAnotherSession(sessionId)) {
        log(QStringLiteral("handleCallReject ignored — another session (msgSid=%1 sid=%2)")
                .arg(*sessionId, orNil(m_sessionId)));
        return;
    }
    if (m_callState.isInviting() && from == m_callState.peerId()) {
        cancelWork(m_inviteTimer);
        goIdle();
        log(QStringLiteral("handleCallReject primary path — inviting → idle"));
        if (auto d = m_delegate.lock()) {
            d->callFlowDidStopRinging();
        }
        if (auto d = m_delegate.lock()) {
            d->callFlowDidReceiveReject(message, peerName);
        }
        return;
    }
    if (m_callState.kind() == CallState::Kind::connected && m_pendingAddTarget && from == m_pendingAddTarget->id) {
        // Copied because the delegate is given the name after the pending add has been cleared.
        const PendingAdd add = *m_pendingAddTarget;
        cancelWork(m_addTimer);
        m_pendingAddTarget.reset();
        log(QStringLiteral("handleCallReject add-peer path — rejected by %1 (%2)").arg(add.id, add.name));
        if (auto d = m_delegate.lock()) {
            d->callFlowDidAddPeerReject(add.name, message);
        }
        return;
    }
    log(QStringLiteral("handleCallReject ignored — no matching state"));
}

void CallFlowMachine::handleCallCancel(const QString& from, const std::optional<QString>& sessionId)
{
    // Remembered whatever happens next: a duplicate or late invitation of this call must not ring.
    if (sessionId && !from.isEmpty()) {
        rememberCancelled(from, *sessionId);
    }
    // Runs after the cancel has been remembered, so a cancel that arrives ahead of its invitation
    // is recorded although it concerns no current session.
    if (isAnotherSession(sessionId)) {
        log(QStringLiteral("handleCallCancel ignored — another session (msgSid=%1 sid=%2 from=%3)")
                .arg(*sessionId, orNil(m_sessionId), from));
        return;
    }
    if (m_callState.isRinging() && m_callState.peerId() == from) {
        // The state that holds both values is replaced by goIdle(), yet the delegate needs them
        // afterwards.
        const QString id = m_callState.peerId();
        const QString name = m_callState.peerName();
        log(QStringLiteral("handleCallCancel — caller %1 (%2) gave up").arg(id, name));
        cancelWork(m_ringTimer);
        m_pendingRing.reset();
        goIdle();
        if (auto d = m_delegate.lock()) {
            d->callFlowDidStopRinging();
        }
        if (auto d = m_delegate.lock()) {
            d->callFlowDidReceiveCancel(id, name);
        }
        return;
    }
    // The caller gave up while this side's accept was on its way: the call it cancelled will not
    // connect, so it ends now (and the caller hears a call-end) rather than by the connect timer.
    if (m_callState.kind() == CallState::Kind::connecting && !from.isEmpty() && m_primaryPeerId == from && sessionId
        && m_sessionId == sessionId && !m_isInMeeting) {
        log(QStringLiteral("handleCallCancel — caller %1 gave up as this side accepted; ending the call").arg(from));
        handleCallEnd(from, sessionId);
        return;
    }
    log(QStringLiteral("handleCallCancel ignored — state=%1 from=%2").arg(m_callState.description(), from));
}

void CallFlowMachine::handleCallEnd(const QString& from, const std::optional<QString>& sessionId)
{
    log(QStringLiteral("handleCallEnd from=%1 state=%2 rackPeers=%3 primary=%4 pendingAdd=%5")
            .arg(from, m_callState.description())
            .arg(rack().size())
            .arg(orNil(m_primaryPeerId), pendingAddText()));
    if (isAnotherSession(sessionId)) {
        log(QStringLiteral("handleCallEnd ignored — another session (msgSid=%1 sid=%2 from=%3)")
                .arg(*sessionId, orNil(m_sessionId), from));
        return;
    }
    if (!m_callState.isActive()) {
        log(QStringLiteral("handleCallEnd ignored — not active (state=%1, from=%2)")
                .arg(m_callState.description(), from));
        return;
    }
    const auto tracked = trackedPeerIds();
    // An invitee who has not joined is in neither the rack nor the primary slot, so it is tested
    // separately; its call-end then withdraws the add.
    const bool isPending = m_pendingAddTarget && m_pendingAddTarget->id == from;
    if (tracked.count(from) == 0 && !isPending) {
        // Only a peer of this call may end it or leave it.
        if (m_isInMeeting) {
            log(QStringLiteral("handleCallEnd ignored — meeting sender we never connected to (from=%1)").arg(from));
        } else {
            log(QStringLiteral("handleCallEnd ignored — sender is not a peer of this call (from=%1)").arg(from));
        }
        return;
    }
    // Subtracting the count handles both kinds of sender. With A and B tracked, a call-end from A
    // leaves 1; one from a pending invitee who is not tracked leaves 2, so only the add is
    // dropped.
    const auto remaining = static_cast<int>(tracked.size() - tracked.count(from));
    // The room may go on without a primary; adoptPrimaryIfNeeded() can then take another peer.
    if (m_primaryPeerId == from) {
        m_primaryPeerId.reset();
    }
    if (isPending) {
        cancelWork(m_addTimer);
        m_pendingAddTarget.reset();
    }
    if (remaining > 0) {
        log(QStringLiteral("handleCallEnd peer-left branch — %1 left, room continues (remaining=%2, primary=%3)")
                .arg(from)
                .arg(remaining)
                .arg(orNil(m_primaryPeerId)));
        if (auto d = m_delegate.lock()) {
            d->callFlowPeerDidLeave(from);
        }
        return;
    }
    log(QStringLiteral("handleCallEnd last-peer branch — %1 was last, ending session (sid=%2)")
            .arg(from, orNil(m_sessionId)));
    cancelWork(m_inviteTimer);
    cancelWork(m_ringTimer);
    cancelWork(m_addTimer);
    m_pendingRing.reset();
    m_pendingAddTarget.reset();
    // Reported while the call is still active, so the owner can run its whole teardown here.
    if (auto d = m_delegate.lock()) {
        d->callFlowDidReceiveEnd(from);
    }
    // If the delegate's teardown has already called reset(), this sets idle again and the delegate
    // is notified once more, so its handling of idle must bear repetition.
    m_sessionId.reset();
    setCallState(CallState::idle());
}

void CallFlowMachine::markConnected()
{
    // Accepted only from connecting: a second report for a connected call, or one arriving after
    // the call ended, changes nothing.
    if (m_callState.kind() != CallState::Kind::connecting) {
        log(QStringLiteral("markConnected ignored — state=%1 (expected .connecting)").arg(m_callState.description()));
        return;
    }
    setCallState(CallState::connected());
    // A call that began without a room gets its id here, since addPeerToRoom() needs one. The
    // delegate has already heard of the connected state by then, so it must not expect a new id
    // inside that callback.
    if (!m_roomId) {
        m_roomId = newUuid();
        log(QStringLiteral("markConnected — connecting → connected, generated roomId=%1").arg(*m_roomId));
    } else {
        log(QStringLiteral("markConnected — connecting → connected, existing roomId=%1").arg(*m_roomId));
    }
}

void CallFlowMachine::noteCallEndSent(const QString& peerId)
{
    // Lets reset() skip peers that were already told. Outside an active call nothing is recorded,
    // so a stray entry cannot carry into the next one.
    if (m_callState.isActive()) {
        m_callEndSentTo.insert(peerId);
    }
}

void CallFlowMachine::connectingPeerWentOffline(const QString& peerId)
{
    // Presence matters only while connecting and only for the primary peer; with no primary set
    // the comparison fails and the report is ignored.
    if (m_callState.kind() != CallState::Kind::connecting || m_primaryPeerId != peerId) {
        return;
    }
    log(QStringLiteral("connecting peer %1 went offline — ending").arg(peerId));
    failToConnect(peerId, QStringLiteral("peer_presence_offline"));
}

void CallFlowMachine::failToConnect(const QString& peerId, const QString& reason)
{
    if (auto d = m_delegate.lock()) {
        d->callFlowDidFailToConnect(peerId, reason);
    }
    // The owner's teardown resets this machine; without one, the state still ends here.
    if (m_callState.kind() == CallState::Kind::connecting) {
        reset(std::nullopt);
    }
}

bool CallFlowMachine::answerTrafficForLeftCall(const QString& from, const QString& what)
{
    // Traffic from a peer of the active call is current, not left over, and must take its normal
    // path even if an earlier call with the same peer was left.
    if (from.isEmpty() || (m_callState.isActive() && trackedPeerIds().count(from) > 0)) {
        return false;
    }
    // reset() fills this memory with the peers and session of each call it leaves. An empty answer
    // means no call-end is due, and the caller is told the traffic was not dealt with.
    const auto sessionId = m_leftCalls.callEndDue(from, m_sessionId, m_scheduler.clock().monotonicSeconds());
    if (!sessionId) {
        return false;
    }
    log(QStringLiteral("%1 from %2 for the call this side left (sid=%3) — its call-end was lost; sending it again")
            .arg(what, from, *sessionId));
    if (auto s = m_signaling.lock()) {
        // Carries the session id of the call that was left, which sendMessage() could not supply
        // because it uses the current one.
        s->send(nlohmann::json{
            {"type", "call-end"}, {"target", from.toStdString()}, {"sessionId", sessionId->toStdString()}});
    }
    return true;
}

// Leaves whatever call is in progress: first tells the other side, then cancels the timers, clears
// the fields and goes idle. The messages must come first because they need the session id, the
// primary peer and the pending add that are cleared below.
void CallFlowMachine::reset(const std::optional<QString>& myTarget)
{
    log(QStringLiteral("reset state=%1 rackPeers=%2 primary=%3 sid=%4")
            .arg(m_callState.description())
            .arg(rack().size())
            .arg(orNil(m_primaryPeerId), orNil(m_sessionId)));
    if (m_callState.isInviting()) {
        // The caller's target takes precedence over the id held in the inviting state, and is used
        // in this branch alone; otherwise it is merely logged.
        const QString target = myTarget ? *myTarget : m_callState.peerId();
        log(QStringLiteral("reset sending call-cancel to %1").arg(target));
        sendMessage(QStringLiteral("call-cancel"), target);
    } else if (m_callState.isActive()) {
        if (m_pendingAddTarget) {
            // An invitee who is still ringing gets a cancel rather than a call-end, since it has
            // not joined the call.
            log(QStringLiteral("reset sending call-cancel to pending invitee %1").arg(m_pendingAddTarget->id));
            sendMessage(QStringLiteral("call-cancel"), m_pendingAddTarget->id);
        }
        const auto tracked = trackedPeerIds();
        if (m_sessionId) {
            // All tracked peers are remembered, including those already sent a call-end, so that
            // answerTrafficForLeftCall() can repeat it if the message was lost.
            m_leftCalls.remember(tracked, *m_sessionId, m_scheduler.clock().monotonicSeconds());
        }
        if (!tracked.empty()) {
            QStringList ids;
            for (const auto& id : tracked) {
                // With A and B tracked and A already told through noteCallEndSent(), only B is
                // sent a call-end here.
                if (m_callEndSentTo.count(id) == 0) {
                    ids << id;
                }
            }
            log(QStringLiteral("reset sending call-end to %1 peer(s): %2")
                    .arg(ids.size())
                    .arg(ids.join(QLatin1Char(','))));
            for (const auto& id : ids) {
                sendMessage(QStringLiteral("call-end"), id);
            }
        } else if (m_isInMeeting && m_sessionId && m_myUserId) {
            log(QStringLiteral("reset — lone meeting occupant, self-targeting call-end (uid=%1)").arg(*m_myUserId));
            sendMessage(QStringLiteral("call-end"), *m_myUserId);
        } else {
            log(QStringLiteral("reset with no peers to notify (myTarget=%1)").arg(orNil(myTarget)));
        }
    }
    cancelWork(m_inviteTimer);
    cancelWork(m_ringTimer);
    cancelWork(m_addTimer);
    cancelWork(m_connectTimer);
    m_callEndSentTo.clear();
    m_pendingRing.reset();
    m_pendingAddTarget.reset();
    m_primaryPeerId.reset();
    m_sessionId.reset();
    m_roomId.reset();
    m_isInMeeting = false;
    m_knownRoomMembers.clear();
    // Comes last, so the delegate is notified when every field is already clear and may start a
    // new call from the callback without having it wiped.
    setCallState(CallState::idle());
}

} // namespace vornix::callflow
