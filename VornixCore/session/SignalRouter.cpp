/*
 * Takes each raw signalling message through a refusal check, decoding and the trimming of its
 * texts, then hands it to the part of the call that acts on it. Call-flow messages are tried
 * first; offers, answers and candidates follow, and go on only when isCallPeer() knows the sender.
 * A room join makes this side the offering one, and server errors are sorted by context before the
 * call's state decides what they end. The router leans on the call flow machine and the peer store
 * for call state, so the order of reads and calls around them matters.
 */
#include "VornixCore/session/SignalRouter.h"

#include "Platform/Log.h"
#include "VornixCore/callflow/CoreNotifications.h"
#include "VornixCore/events/PeerText.h"
#include "VornixCore/events/VUru.h"
#include "VornixCore/session/RingtonePlayer.h"
#include "VornixCore/signaling/ServiceOrigin.h"

namespace vornix::session {

using namespace vornix::signaling;

namespace {

void print(const QString& line)
{
    platform::Log::print(line);
}

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

QString orNil(const std::optional<QString>& value)
{
    return value ? *value : QStringLiteral("nil");
}

// Every human text a message carries (names, reasons, error texts), cut to what a window or a log
// line may hold, before anything reads it. Descriptions and candidates are left whole.
SignalingMessage withShownTexts(const SignalingMessage& message)
{
    using events::maxMessage;
    using events::maxName;
    using events::shownText;
    // The visitor takes the payload by value, so the caller's message stays as it was. A payload
    // type without a branch here goes through unchanged, so a new type that carries shown text
    // needs its own branch.
    return std::visit(
        [](auto p) -> SignalingMessage {
            using P = decltype(p);
            if constexpr (std::is_same_v<P, OfferPayload> || std::is_same_v<P, AnswerPayload>) {
                p.from_name = shownText(p.from_name, maxName);
            } else if constexpr (std::is_same_v<P, CallInvitePayload>) {
                p.from_name = shownText(p.from_name, maxName);
            } else if constexpr (std::is_same_v<P, CallRejectPayload>) {
                p.message = shownText(p.message, maxMessage);
                p.from_name = shownText(p.from_name, maxName);
            } else if constexpr (std::is_same_v<P, CallAddPayload>) {
                p.from_name = shownText(p.from_name, maxName);
                if (p.participants) {
                    for (auto& participant : *p.participants) {
                        for (auto it = participant.begin(); it != participant.end(); ++it) {
                            *it = shownText(*it, maxName);
                        }
                    }
                }
            } else if constexpr (std::is_same_v<P, RoomPeerJoinedPayload>) {
                p.newPeerName = shownText(p.newPeerName, maxName);
            } else if constexpr (std::is_same_v<P, RoomKnockPayload>) {
                p.name = shownText(p.name, maxName);
            } else if constexpr (std::is_same_v<P, RoomKnockResolvedPayload>) {
                p.byName = shownText(p.byName, maxName);
            } else if constexpr (std::is_same_v<P, ErrorPayload>) {
                p.message = shownText(p.message, maxMessage);
            }
            return SignalingMessage(std::move(p));
        },
        message.payload());
}

} // namespace

SignalRouter::SignalRouter(callflow::CallFlowMachine& callFlow, callflow::PeerSessionStore& peerStore,
                           callflow::PresenceManager& presence, PeerNegotiation& negotiation, RingtonePlayer& ringtone,
                           CallWindows& windows, RoomKnockNotices& knocks, platform::Clock& clock,
                           platform::NotificationCenter& center)
    : m_callFlow(callFlow)
    , m_peerStore(peerStore)
    , m_presence(presence)
    , m_negotiation(negotiation)
    , m_ringtone(ringtone)
    , m_windows(windows)
    , m_clock(clock)
    , m_center(center)
    , m_knocks(knocks)
{
}

std::optional<QString> SignalRouter::contactName(const QString& userId) const
{
    return m_presence.contactName(userId);
}

QString SignalRouter::callerName(const QString& stamped, const QString& userId) const
{
    // A contact rings under the name the contact list gives it, whatever it wrote on its message;
    // only someone who is not a contact is shown by its own name, marked as a guest.
    if (auto contact = contactName(userId)) {
        return *contact;
    }
    const QString trimmed = stamped.trimmed();
    callflow::PeerIdentity identity;
    // A name of blanks only counts as no name: "  " trims to empty, and label() is left with just
    // the guest flag.
    identity.name = trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
    identity.isGuest = true;
    return identity.label();
}

bool SignalRouter::isCallPeer(const QString& userId) const
{
    // A message without a sender reaches this test as an empty id, which must not match any peer.
    if (userId.isEmpty()) {
        return false;
    }
    if (m_peerStore.session(userId) || m_callFlow.primaryPeerId() == userId || m_callFlow.isKnownRoomMember(userId)) {
        return true;
    }
    // Someone being added to the call has no session yet, but may already send an offer or
    // candidates.
    if (const auto& add = m_callFlow.pendingAddTarget(); add && add->id == userId) {
        return true;
    }
    const auto& state = m_callFlow.callState();
    // The invited person counts only while the invitation is out, and only under the id that was
    // invited.
    return state.isInviting() && state.peerId() == userId;
}

void SignalRouter::receive(const WireDict& message)
{
    // The signalling client drops these already; the router holds to the same table on its own.
    if (const auto refusal = ServiceOrigin::refusal(message)) {
        // Decides only whether the refusal gets a log line; the message is dropped either way.
        if (m_refusalLines.deservesLine(*refusal)) {
            VUru::log(QStringLiteral("[Session] ") + refusal->line);
        }
        return;
    }
    if (const auto message_ = decode(message)) {
        route(withShownTexts(*message_));
    }
}

std::optional<SignalingMessage> SignalRouter::decode(const WireDict& message) const
{
    // Read for the log lines below only. A message that is no object, or whose type is not a
    // string, keeps the placeholder, and the decoding still gives its own verdict.
    QString type = QStringLiteral("(none)");
    if (message.is_object()) {
        const auto it = message.find("type");
        if (it != message.end() && it->is_string()) {
            type = QString::fromStdString(it->get<std::string>());
        }
    }
    auto decoded = SignalingMessage::fromWireDict(message);
    if (decoded) {
        return std::move(decoded).toOptional();
    }
    const QString error = QString::fromStdString(decoded.refusal().reason);
    // An unknown type is reported apart from a known one with bad content; both give none, so
    // nothing is routed.
    if (SignalingMessage::isUnknownTypeError(error)) {
        print(QStringLiteral("[Session] Unhandled message type: ") + type);
    } else {
        print(QStringLiteral("[Session] Failed to decode signaling message type=%1: %2").arg(type, error));
    }
    return std::nullopt;
}

// True means the message was one of the call-flow types and is used up, even if the machine chose
// to ignore it. None of these senders is tested with isCallPeer() here: the id goes to the machine
// as it came, empty when missing.
bool SignalRouter::routeCallFlowMessage(const SignalingMessage& message)
{
    if (const auto* invite = message.as<CallInvitePayload>()) {
        const QString from = invite->from.value_or(QString());
        m_callFlow.handleCallInvite(from, callerName(invite->from_name, from), invite->sessionId);
    } else if (const auto* accept = message.as<CallAcceptPayload>()) {
        // An empty session id is turned into none, so the machine does not compare a real id with
        // an empty string.
        const std::optional<QString> sessionId =
            accept->sessionId.isEmpty() ? std::nullopt : std::optional<QString>(accept->sessionId);
        m_callFlow.handleCallAccept(accept->from.value_or(QString()), sessionId);
    } else if (const auto* end = message.as<CallEndPayload>()) {
        m_callFlow.handleCallEnd(end->from.value_or(QString()), end->sessionId);
    } else if (const auto* reject = message.as<CallRejectPayload>()) {
        const QString from = reject->from.value_or(QString());
        const auto& state = m_callFlow.callState();
        print(QStringLiteral("[Session] Received call-reject from %1, callState=%2").arg(from, state.description()));
        // Looked up before the machine handles the rejection, while the state still tells who was
        // invited; outside an invitation there is no name to give.
        const std::optional<QString> peerName = state.isInviting() ? contactName(state.peerId()) : std::nullopt;
        m_callFlow.handleCallReject(from, reject->message, peerName, reject->sessionId);
    } else if (const auto* add = message.as<CallAddPayload>()) {
        const QString from = add->from.value_or(QString());
        const QString name = callerName(add->from_name, from);
        VUru::log(QStringLiteral("[Session] Received call-add from %1 (%2) for room %3").arg(from, name, add->roomId));
        QStringList participants;
        // A missing list counts as empty, and entries without a name are skipped, so
        // `participants` can be shorter than the room.
        for (const auto& p : add->participants.value_or(std::vector<Participant>{})) {
            if (p.contains(QStringLiteral("name"))) {
                participants << p.value(QStringLiteral("name"));
            }
        }
        m_callFlow.handleCallAdd(from, name, add->roomId, add->sessionId, participants);
        // The room's other members as the adder named them may connect to this side.
        if (m_callFlow.callState().isRinging() && m_callFlow.callState().peerId() == from) {
            // Reached only if handleCallAdd() left this side ringing for this very sender. Noting
            // ids from an add that was not taken up would let strangers pass isCallPeer() as room
            // members.
            for (const auto& p : add->participants.value_or(std::vector<Participant>{})) {
                if (p.contains(QStringLiteral("id"))) {
                    m_callFlow.noteRoomMember(p.value(QStringLiteral("id")));
                }
            }
        }
    } else if (const auto* cancel = message.as<CallCancelPayload>()) {
        m_callFlow.handleCallCancel(cancel->from, cancel->sessionId);
    } else {
        // Tells route() to go on to the negotiation, room and error types.
        return false;
    }
    return true;
}

void SignalRouter::route(const SignalingMessage& message)
{
    if (routeCallFlowMessage(message)) {
        return;
    }
    if (const auto* offer = message.as<OfferPayload>()) {
        const QString from = offer->from.value_or(QString());
        // Tested before the negotiation sees the offer, so a stranger's offer cannot set up a
        // connection. The call flow machine is told of it instead, in case the sender still
        // believes in a call this side has left.
        if (!isCallPeer(from)) {
            VUru::log(QStringLiteral("[Session] offer from %1 ignored — not a peer of this call (callState=%2)")
                          .arg(from, m_callFlow.callState().description()));
            m_callFlow.answerTrafficForLeftCall(from, QStringLiteral("offer"));
            return;
        }
        m_negotiation.handlePeerOffer(from, offer->sdp, offer->candidates, offer->stampedIdentity());
    } else if (const auto* answer = message.as<AnswerPayload>()) {
        const QString from = answer->from.value_or(QString());
        // Same rule as for offers: only a peer of this call may complete a negotiation.
        if (!isCallPeer(from)) {
            VUru::log(QStringLiteral("[Session] answer from %1 ignored — not a peer of this call").arg(from));
            m_callFlow.answerTrafficForLeftCall(from, QStringLiteral("answer"));
            return;
        }
        m_negotiation.handlePeerAnswer(from, answer->sdp, answer->candidates, answer->stampedIdentity());
    } else if (const auto* candidate = message.as<ICECandidatePayload>()) {
        handleCandidate(*candidate);
    } else if (const auto* joined = message.as<RoomPeerJoinedPayload>()) {
        handleRoomPeerJoined(*joined);
    } else if (const auto* knock = message.as<RoomKnockPayload>()) {
        // Knocks are handed on without the isCallPeer() test that offers, answers and candidates
        // must pass.
        m_knocks.handleRoomKnock(*knock);
    } else if (const auto* resolved = message.as<RoomKnockResolvedPayload>()) {
        m_knocks.handleRoomKnockResolved(*resolved);
    } else if (const auto* error = message.as<ErrorPayload>()) {
        handleError(*error);
    }
}

void SignalRouter::handleCandidate(const ICECandidatePayload& payload)
{
    const QString from = payload.from.value_or(QString());
    // Checked before the sender, so an empty candidate causes neither a log line nor a reply about
    // a left call.
    if (payload.sdp.isEmpty()) {
        return;
    }
    if (!isCallPeer(from)) {
        VUru::log(QStringLiteral("[Session] ICE candidate from %1 dropped — not a peer of this call").arg(from));
        m_callFlow.answerTrafficForLeftCall(from, QStringLiteral("ICE candidate"));
        return;
    }
    const media::IceCandidate candidate{payload.sdp, payload.sdpMLineIndex, payload.sdpMid};
    // Candidates can come before their connection exists: an invited person passes isCallPeer()
    // with no session in the store yet. Those are kept under the sender's id instead of being
    // lost.
    if (const auto session = m_peerStore.session(from)) {
        session->client()->addCandidate(candidate);
    } else {
        m_peerStore.bufferCandidate(candidate, from);
    }
}

void SignalRouter::handleRoomPeerJoined(const RoomPeerJoinedPayload& payload)
{
    const QString& id = payload.newPeerId;
    // Both this test and the session test below come before noteRoomMember(), so an ignored join
    // does not leave behind an id that isCallPeer() would accept.
    if (!m_callFlow.canAdmitMeshPeer(id)) {
        VUru::log(
            QStringLiteral("[Session] room-peer-joined ignored — canAdmitMeshPeer=false (multiPeer=%1 callState=%2 "
                           "rack=%3), newPeerId=%4")
                .arg(boolText(m_callFlow.multiPeerEnabled()), m_callFlow.callState().description())
                .arg(m_peerStore.count())
                .arg(id));
        return;
    }
    if (!m_callFlow.admitsRoomPeerJoined(payload.sessionId)) {
        VUru::log(
            QStringLiteral("[Session] room-peer-joined ignored — another session (msgSid=%1 sid=%2), newPeerId=%3")
                .arg(orNil(payload.sessionId), orNil(m_callFlow.sessionId()), id));
        return;
    }
    m_callFlow.noteRoomMember(id);
    // A join without a stamped identity still goes ahead, under the unknown one.
    const auto identity = payload.stampedIdentity().value_or(callflow::PeerIdentity::unknown());
    if (m_peerStore.session(id)) {
        // Read before the removal, which may change who is primary; the role is given back below
        // so that a re-join does not cost the peer its place.
        const bool wasPrimary = m_callFlow.primaryPeerId() == id;
        VUru::log(QStringLiteral("[Session] room-peer-joined for %1, already in the rack — it re-joined; replacing its "
                                 "connection (wasPrimary=%2)")
                      .arg(id, boolText(wasPrimary)));
        // The old connection has to go before setupOfferingPeer() makes a new one for the same id.
        m_negotiation.removePeerFromRoom(id, QStringLiteral("rejoined"));
        if (wasPrimary) {
            m_callFlow.setPrimaryPeerId(id);
        }
        // Never a call start, even for the primary peer: the call was already running when the
        // peer came back.
        m_negotiation.setupOfferingPeer(id, std::nullopt, false, identity);
        VUru::log(QStringLiteral("[E2E] roomPeerReplaced peer=") + id);
        m_center.post(vornixCallStateChanged);
        return;
    }
    const auto& primary = m_callFlow.primaryPeerId();
    // With A as primary, a join by A starts the call and one by B does not. With no primary, the
    // join starts the call only while the store is empty, so a second peer is not taken for the
    // first.
    const bool isCallStart = primary ? *primary == id : m_peerStore.count() == 0;
    if (isCallStart) {
        m_callFlow.adoptPrimaryIfNeeded(id);
    }
    VUru::log(QStringLiteral("[Session] room-peer-joined: setting up WebRTC for %1 isCallStart=%2")
                  .arg(id, boolText(isCallStart)));
    m_negotiation.setupOfferingPeer(id, std::nullopt, isCallStart, identity);
    m_center.post(vornixCallStateChanged);
}

// Errors with a context of their own are dealt with first, so a refused knock or room_ready does
// not end an invitation that happens to be out.
void SignalRouter::handleError(const ErrorPayload& payload)
{
    print(QStringLiteral("[Session] Server error: ") + payload.message);
    if (payload.context == QStringLiteral("knock")) {
        m_knocks.handleKnockError(payload);
        return;
    }
    // Only logged: the call goes on as it is.
    if (payload.context == QStringLiteral("room_ready")) {
        VUru::log(QStringLiteral("[Session] room_ready refused code=%1 session=%2")
                      .arg(orNil(payload.code), orNil(m_callFlow.sessionId())));
        return;
    }
    const auto& state = m_callFlow.callState();
    // While inviting, any other error is taken as the end of the invitation, whatever its context
    // says.
    if (state.isInviting()) {
        m_ringtone.stopRinging();
        m_callFlow.reset(std::nullopt);
        // Posted after the reset, so whoever reads the call state on hearing it finds the
        // invitation already gone.
        m_center.post(vornixCallError, {{QStringLiteral("message"), payload.message}});
        return;
    }
    // In a connected call an error matters only if it concerns the person being added: that add is
    // given up and the call itself continues. Errors that match neither state stop at the line
    // printed above.
    if (state.kind() == callflow::CallState::Kind::connected && m_callFlow.pendingAddTarget()
        && m_callFlow.isAboutPendingAdd(payload.context.value_or(QString()), payload.target)) {
        // Copied, because cancelPendingAdd() gives up the target while its name and id are still
        // needed for the window.
        const auto add = *m_callFlow.pendingAddTarget();
        VUru::log(QStringLiteral("[Session] add-peer rejected by server for %1: %2").arg(add.id, payload.message));
        VUru::log(QStringLiteral("[E2E] addPeerRejectedByServer"));
        m_callFlow.cancelPendingAdd();
        m_center.post(vornixCallStateChanged);
        const QString message = payload.message;
        // The lambda runs after this method has returned, so it carries its own copies of the
        // message and the target. It also holds a bare `this`, which is why m_alive goes along
        // with it.
        later(m_clock, m_alive, [this, message, add] { m_windows.showRejection(message, add.name, add.id); });
    }
}

} // namespace vornix::session
