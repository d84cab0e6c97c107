#pragma once
// Placing, answering and declining calls, missed calls and meeting entry, the call flow's
// delegate (what the application does at each step of a call's set-up), the call sounds of those
// steps, and the automated-run auto-call and auto-accept. It never changes the call state itself:
// the call flow does, and reports here. Main thread only.
#include "Platform/Clock.h"
#include "Platform/NotificationCenter.h"
#include "VornixCore/api/Outcomes.h"
#include "VornixCore/callflow/CallFlowMachine.h"
#include "VornixCore/callflow/MissedCallTracker.h"
#include "VornixCore/callflow/PeerSessionStore.h"
#include "VornixCore/callflow/PresenceManager.h"
#include "VornixCore/session/MainTurn.h"
#include "VornixCore/session/RateLimitedLog.h"
#include "VornixCore/session/SessionRoles.h"
#include "VornixCore/session/SessionSeams.h"

namespace vornix::events {
class TestModeConfig;
}

namespace vornix::session {

class RingtonePlayer;

// What else happens at the call's steps (statistics, the webcam sequence, the first-call
// celebration, the meeting-ready announcement, knocks), outside the desk.
class CallDeskFollowUps {
public:
    virtual ~CallDeskFollowUps() = default;

    // The meeting-ready announcement of an entered meeting; dropped when the call goes idle.
    virtual void announceMeetingReady(const QString& sessionId) = 0;
    // A call is under way: the call flow went from no call (idle, inviting, ringing) to
    // connecting or connected, as an answer was accepted, a call answered or a meeting entered.
    // Told once per call, before its first peer connection and before it counts as connected.
    virtual void callBegan() = 0;
    virtual void callConnected() = 0;
    virtual void callIdle() = 0;
};

class CallDesk final : public callflow::CallFlowDelegate, public collaboration::NotControllingLogPace {
public:
    // The automated-run switches this part reads.
    struct Automation {
        bool isAutomated = false;
        bool isAutoCall = false;
        bool isAutoAccept = false;
        std::optional<double> autoAcceptDelay;
        std::optional<double> autoWebcamDelay; // the webcam sequence's start after connecting
        static Automation from(const events::TestModeConfig& config);
    };

    CallDesk(callflow::CallFlowMachine& callFlow, callflow::PeerSessionStore& peerStore,
             callflow::PresenceManager& presence, AccountService& account, callflow::MissedCallTracker& missedCalls,
             RingtonePlayer& ringtone, CallWindows& windows, PeerNegotiation& negotiation, Automation automation,
             CallEnder& ender, const ServerLink& server, CallDeskFollowUps& followUps,
             platform::Clock& clock = platform::Clock::system(),
             platform::NotificationCenter& center = platform::NotificationCenter::defaultCenter());
    ~CallDesk() override;

    void inviteUser(const QString& userId);
    void acceptIncomingCall();
    void rejectIncomingCall(const std::optional<QString>& message);
    void recordMissedCall(const QString& id, const QString& name);
    bool enterMeetingRoom(const api::MeetingRoom& room);
    // Starts polling for a contact to call, in an auto-call run, unless it already polls.
    void initAutoTestIfNeeded();

    // One "not controlling" line per peer and window, afresh in each call.
    bool mayLogNotControlling(const QString& peerId) override;
    const QString& badgeLabel() const { return m_badgeLabel; }

    // CallFlowDelegate
    void callFlowDidChangeState(const callflow::CallState& state) override;
    void callFlowCallerShouldSetupWebRTC(const QString& remoteUserId) override;
    void callFlowDidStartRinging(const QString& from, const QString& name) override;
    void callFlowDidStopRinging() override;
    void callFlowDidTimeout(const QString& peerName) override;
    void callFlowDidReceiveReject(const std::optional<QString>& message,
                                  const std::optional<QString>& peerName) override;
    void callFlowDidReceiveCancel(const QString& from, const QString& name) override;
    void callFlowDidReceiveEnd(const QString& from) override;
    void callFlowDidAddPeerTimeout(const QString& peerName) override;
    void callFlowDidAddPeerReject(const QString& peerName, const std::optional<QString>& message) override;
    void callFlowShouldSetupWebRTCForAddedPeer(const QString& remoteUserId,
                                               const std::optional<QString>& name) override;
    void callFlowPeerDidLeave(const QString& peerId) override;
    void callFlowDidFailToConnect(const QString& peerId, const QString& reason) override;

private:
    std::optional<QString> contactName(const QString& userId) const;
    QString localName() const;
    void clearMissedCall();
    void setBadge(const QString& label);
    void autoCallTick();

    callflow::CallFlowMachine& m_callFlow;
    callflow::PeerSessionStore& m_peerStore;
    callflow::PresenceManager& m_presence;
    AccountService& m_account;
    callflow::MissedCallTracker& m_missedCalls;
    RingtonePlayer& m_ringtone;
    CallWindows& m_windows;
    PeerNegotiation& m_negotiation;
    Automation m_automation;
    CallEnder& m_ender;
    const ServerLink& m_server;
    CallDeskFollowUps& m_followUps;
    platform::Clock& m_clock;
    platform::NotificationCenter& m_center;
    callflow::Scheduler m_scheduler;
    RateLimitedLog m_notControllingLog;
    QString m_badgeLabel;
    bool m_callUnderWay = false; // the call flow's last state was connecting or connected
    platform::Timer m_autoCallTimer;
    callflow::WorkHandle m_autoAcceptWork;
    AliveToken m_alive = makeAliveToken();
};

} // namespace vornix::session
