/*
 * Turns call actions and the call flow's reports into sounds, windows, notifications and the
 * set-up or removal of peers. An action such as inviting or accepting first checks the flow's
 * state, then hands over to m_callFlow, whose later steps come back through the callFlow methods
 * at the end. callFlowDidChangeState works out from successive states when a call begins, with
 * m_callUnderWay as its memory. Automated runs go through the same inviteUser and
 * acceptIncomingCall as a user's action. Work put off to a later turn or a timer carries m_alive,
 * so that it does not reach into a desk that is gone.
 */
#include "VornixCore/session/CallDesk.h"

#include "Platform/Log.h"
#include "VornixCore/callflow/CoreNotifications.h"
#include "VornixCore/events/TestModeConfig.h"
#include "VornixCore/events/VUru.h"
#include "VornixCore/session/RingtonePlayer.h"

namespace vornix::session {

using callflow::CallState;

namespace {
void print(const QString& line)
{
    platform::Log::print(line);
}
} // namespace

CallDesk::Automation CallDesk::Automation::from(const events::TestModeConfig& config)
{
    return Automation{config.isAutomated(), config.isAutoCall(), config.isAutoAccept(), config.autoAcceptDelay(),
                      config.autoWebcamDelay()};
}

CallDesk::CallDesk(callflow::CallFlowMachine& callFlow, callflow::PeerSessionStore& peerStore,
                   callflow::PresenceManager& presence, AccountService& account,
                   callflow::MissedCallTracker& missedCalls, RingtonePlayer& ringtone, CallWindows& windows,
                   PeerNegotiation& negotiation, Automation automation, CallEnder& ender, const ServerLink& server,
                   CallDeskFollowUps& followUps, platform::Clock& clock, platform::NotificationCenter& center)
    : m_callFlow(callFlow)
    , m_peerStore(peerStore)
    , m_presence(presence)
    , m_account(account)
    , m_missedCalls(missedCalls)
    , m_ringtone(ringtone)
    , m_windows(windows)
    , m_negotiation(negotiation)
    , m_automation(automation)
    , m_ender(ender)
    , m_server(server)
    , m_followUps(followUps)
    , m_clock(clock)
    , m_center(center)
    , m_scheduler(clock)
{
}

CallDesk::~CallDesk()
{
    // The waiting auto-accept captures this desk, so it is called off before the members go.
    callflow::cancelWork(m_autoAcceptWork);
}

std::optional<QString> CallDesk::contactName(const QString& userId) const
{
    return m_presence.contactName(userId);
}

QString CallDesk::localName() const
{
    return m_account.currentUserName().value_or(QStringLiteral("Unknown"));
}

void CallDesk::setBadge(const QString& label)
{
    // The label is kept here as well, because badgeLabel() answers from this copy and not from the
    // windows.
    m_badgeLabel = label;
    m_windows.setBadgeLabel(label);
}

void CallDesk::clearMissedCall()
{
    // Without a recorded missed call nothing is touched, so the calls from each invite and each
    // ring do not post needless notifications.
    if (m_missedCalls.clear()) {
        setBadge(QString());
        m_center.post(vornixMissedCall);
    }
}

// MARK: the user's actions

void CallDesk::inviteUser(const QString& userId)
{
    // Only an idle flow may invite. The check comes before the missed call is cleared and the
    // ringback starts, so a refused invite leaves the badge and the sounds as they were.
    if (!m_callFlow.callState().isIdle()) {
        VUru::log(QStringLiteral("[Session] Cannot invite — not idle (state: ") + m_callFlow.callState().description()
                  + QLatin1Char(')'));
        return;
    }
    clearMissedCall();
    const QString calleeName = contactName(userId).value_or(QStringLiteral("They"));
    m_ringtone.startRingback();
    m_callFlow.inviteUser(userId, localName(), calleeName);
}

void CallDesk::acceptIncomingCall()
{
    // Both the user and the auto-accept timer come through here. Once no caller is pending, a
    // further accept returns before it touches the window or the flow.
    if (!m_callFlow.pendingCallFrom()) {
        return;
    }
    m_windows.dismissIncomingCall();
    m_callFlow.acceptIncomingCall();
}

void CallDesk::rejectIncomingCall(const std::optional<QString>& message)
{
    // Taken as a copy before the flow is told of the rejection, since the closing log line still
    // needs the caller's name after the pending call is settled.
    const auto caller = m_callFlow.pendingCallFrom();
    if (!caller) {
        return;
    }
    m_windows.dismissIncomingCall();
    m_callFlow.rejectIncomingCall(message, localName());
    // Peers may already be in the store before the call is answered. Each one is sent a call-end
    // where signaling exists, and is removed on this side either way.
    for (const auto& id : m_peerStore.peerIds()) {
        VUru::log(QStringLiteral("[Session] rejectIncomingCall — tearing down early peer ") + id);
        if (auto* signaling = m_server.signalingProtocol()) {
            signaling->sendCallEnd(id);
        }
        m_negotiation.removePeerFromRoom(id, QStringLiteral("left"));
    }
    print(QStringLiteral("[Session] Rejected call from ") + caller->second
          + (message ? QStringLiteral(" with message: ") + *message : QString()));
}

void CallDesk::recordMissedCall(const QString& id, const QString& name)
{
    m_missedCalls.record(id, name, m_clock.wallNow());
    // The badge is a fixed mark and not a tally: after two missed calls in a row it still reads
    // "1".
    setBadge(QStringLiteral("1"));
    m_center.post(vornixMissedCall);
    print(QStringLiteral("[Session] Missed call from ") + name);
}

bool CallDesk::enterMeetingRoom(const api::MeetingRoom& room)
{
    const QString userId = m_account.currentUserId().value_or(QString());
    // Set before the entry is tried, and set even when no user is known; the id is then empty, and
    // a refusal can only be logged below.
    m_callFlow.setMyUserId(userId);
    const bool entered = m_callFlow.enterMeetingRoom(room.roomId, room.sessionId, room.peers);
    if (entered) {
        m_followUps.announceMeetingReady(room.sessionId);
        return true;
    }
    if (userId.isEmpty()) {
        VUru::log(QStringLiteral("[Session] meeting entry refused and no user id is known to release the seat, sid=")
                  + room.sessionId);
        return false;
    }
    VUru::log(QStringLiteral("[Session] meeting entry refused — releasing the seat, self-targeted call-end sid=")
              + room.sessionId);
    // A refused entry leaves the seat taken on the server, so a call-end aimed at the user's own
    // id is sent for that session. If the link is already gone nothing is sent, and the result is
    // false all the same.
    if (auto link = m_callFlow.signaling().lock()) {
        link->send(nlohmann::json{
            {"type", "call-end"}, {"target", userId.toStdString()}, {"sessionId", room.sessionId.toStdString()}});
    }
    return false;
}

// MARK: the automated-run auto-call

void CallDesk::initAutoTestIfNeeded()
{
    // An active timer means polling is under way, so calling this again neither restarts it nor
    // adds a second one.
    if (!m_automation.isAutoCall || m_autoCallTimer.isActive()) {
        return;
    }
    VUru::log(QStringLiteral("[AutoCall] Polling for online peers to call..."));
    std::weak_ptr<int> alive = m_alive;
    m_autoCallTimer = m_clock.repeating(platform::fromSeconds(1.0), [this, alive] {
        if (!alive.expired()) {
            autoCallTick();
        }
    });
}

void CallDesk::autoCallTick()
{
    for (const auto& f : m_presence.allFriends()) {
        if (f.status == callflow::Friend::Status::offline) {
            continue;
        }
        // Polling stops before the invite, so one round of polling places at most one call, to the
        // first friend who is not offline. If everyone is offline the timer stays and the next
        // tick, a second later, looks again.
        m_autoCallTimer.cancel();
        VUru::log(QStringLiteral("[AutoCall] Calling ") + f.name);
        const QString id = f.id;
        inviteUser(id);
        return;
    }
}

bool CallDesk::mayLogNotControlling(const QString& peerId)
{
    return m_notControllingLog.shouldLog(peerId, m_clock.wallNow());
}

// MARK: CallFlowDelegate

void CallDesk::callFlowDidChangeState(const CallState& state)
{
    // The machine reports every assignment, also of an equal state: a call begins only where none
    // was under way, and before anyone hears of its state.
    const bool underWay = state.isActive();
    if (underWay && !m_callUnderWay) {
        // Set before callBegan() runs, so a state reported from inside it would not begin the call
        // twice. For example, inviting, connecting, connected gives false, true, true: callBegan()
        // is told at connecting only.
        m_callUnderWay = true;
        m_followUps.callBegan();
    }
    m_callUnderWay = underWay;
    m_center.post(vornixCallStateChanged);
    // These two branches have no guard like the one above: a repeated idle or connected report is
    // passed on again, so the follow-ups have to bear being told more than once.
    if (state.isIdle()) {
        m_notControllingLog.lastLogged.clear();
        m_followUps.callIdle();
    } else if (state.kind() == CallState::Kind::connected) {
        VUru::log(QStringLiteral("[E2E] callConnected"));
        m_followUps.callConnected();
    }
}

void CallDesk::callFlowCallerShouldSetupWebRTC(const QString& remoteUserId)
{
    // The ringback started by inviteUser ends here, before the offer to the callee is set up.
    m_ringtone.stopRinging();
    m_negotiation.setupOfferingPeer(remoteUserId, std::nullopt, true, callflow::PeerIdentity::unknown());
}

void CallDesk::callFlowDidStartRinging(const QString& from, const QString& name)
{
    clearMissedCall();
    if (!m_automation.isAutoAccept) {
        print(QStringLiteral("[Session] callFlowDidStartRinging from %1 (%2) — posting .vornixIncomingCall")
                  .arg(from, name));
        m_ringtone.startRinging();
        later(m_clock, m_alive, [this] { m_center.post(vornixIncomingCall); });
        return;
    }
    // Without a delay the call is accepted inside the flow's own ringing report, with no ringtone
    // and no incoming-call notification.
    if (!m_automation.autoAcceptDelay) {
        acceptIncomingCall();
        return;
    }
    std::weak_ptr<int> alive = m_alive;
    // A new ring replaces the accept still waiting for an earlier one, so the delay counts from
    // the latest ring.
    callflow::cancelWork(m_autoAcceptWork);
    m_autoAcceptWork = m_scheduler.schedule(*m_automation.autoAcceptDelay, [this, alive] {
        // The ringing may have ended during the delay. With a delay of 5 and a caller who cancels
        // after 3, the state is no longer ringing and nothing is accepted.
        if (alive.expired() || !m_callFlow.callState().isRinging()) {
            return;
        }
        VUru::log(QStringLiteral("[E2E] autoAcceptFired"));
        acceptIncomingCall();
    });
}

void CallDesk::callFlowDidStopRinging()
{
    m_ringtone.stopRinging();
}

void CallDesk::callFlowDidTimeout(const QString& peerName)
{
    // The sound stops at once, while the window is left to a later turn, outside the flow's
    // report; peerName is captured by value for that.
    m_ringtone.stopRinging();
    later(m_clock, m_alive, [this, peerName] { m_windows.showTimeout(peerName, std::nullopt); });
}

void CallDesk::callFlowDidReceiveReject(const std::optional<QString>& message, const std::optional<QString>& peerName)
{
    VUru::log(QStringLiteral("[E2E] callRejected"));
    print(QStringLiteral("[Session] Call was rejected")
          + (message ? QStringLiteral(" with message: ") + *message : QString()));
    m_ringtone.stopRinging();
    const QString from = peerName.value_or(QStringLiteral("They"));
    later(m_clock, m_alive, [this, message, from] { m_windows.showRejection(message, from, std::nullopt); });
}

void CallDesk::callFlowDidReceiveCancel(const QString& from, const QString& name)
{
    // Only a cancel by the caller is recorded as missed here; rejectIncomingCall records nothing.
    recordMissedCall(from, name);
    m_ringtone.stopRinging();
    m_windows.dismissIncomingCall();
    print(QStringLiteral("[Session] Call cancelled by ") + from);
}

void CallDesk::callFlowDidReceiveEnd(const QString& from)
{
    print(QStringLiteral("[Session] Received call-end from ") + from);
    m_ender.endSession(QStringLiteral("remote_peer_ended"), from);
}

void CallDesk::callFlowDidFailToConnect(const QString& peerId, const QString& reason)
{
    m_ender.endSession(reason, peerId);
}

void CallDesk::callFlowDidAddPeerTimeout(const QString& peerName)
{
    // The running call goes on when an added peer does not answer, so this only announces a change
    // and shows the window; no ringing is stopped and no session ended.
    m_center.post(vornixCallStateChanged);
    later(m_clock, m_alive, [this, peerName] { m_windows.showTimeout(peerName, std::nullopt); });
}

void CallDesk::callFlowDidAddPeerReject(const QString& peerName, const std::optional<QString>& message)
{
    m_center.post(vornixCallStateChanged);
    VUru::log(QStringLiteral("[Session] callFlowDidAddPeerReject — Add-to-room rejected by %1 message=%2")
                  .arg(peerName, message.value_or(QStringLiteral("nil"))));
    VUru::log(QStringLiteral("[E2E] addPeerRejected"));
    later(m_clock, m_alive, [this, peerName, message] { m_windows.showRejection(message, peerName, std::nullopt); });
}

void CallDesk::callFlowShouldSetupWebRTCForAddedPeer(const QString& remoteUserId, const std::optional<QString>& name)
{
    m_negotiation.setupOfferingPeer(remoteUserId, name, false, callflow::PeerIdentity::unknown());
    m_center.post(vornixCallStateChanged);
}

void CallDesk::callFlowPeerDidLeave(const QString& peerId)
{
    VUru::log(QStringLiteral("[Session] callFlowPeerDidLeave — peer %1 left the room, removing").arg(peerId));
    // The name is settled before the peer is removed, because the fallback reads the peer's
    // session from the store. The contact's name wins, then a non-empty session name, then "Peer".
    QString name = contactName(peerId).value_or(QString());
    if (name.isEmpty()) {
        const auto session = m_peerStore.session(peerId);
        name = session && !session->name.isEmpty() ? session->name : QStringLiteral("Peer");
    }
    m_negotiation.removePeerFromRoom(peerId, QStringLiteral("call_end"));
    later(m_clock, m_alive, [this, name, peerId] { m_windows.showPeerLeft(name, peerId); });
}

} // namespace vornix::session
