#include "VornixAppCore/calls/CallAlerts.h"

#include "Platform/NotificationCenter.h"
#include "VornixCore/callflow/CoreNotifications.h"
#include "VornixCore/events/VUru.h"
#include "VornixCore/session/RingtonePlayer.h"
#include "VornixCore/session/SessionController.h"

namespace vornix::calls {

namespace {

CallAlerts* s_shared = nullptr;

session::SessionController& controller()
{
    return session::SessionController::shared();
}

} // namespace

CallAlerts::CallAlerts()
    : m_knockQueue(makeKnockParts())
    , m_celebration(FirstCallCelebration::Sound{
          [](const std::vector<double>& offsets) { session::RingtonePlayer::shared().playFirstCallPops(offsets); },
          [] { return session::RingtonePlayer::shared().isMuted(); }})
{
}

KnockQueue::Parts CallAlerts::makeKnockParts()
{
    KnockQueue::Parts hooks;
    hooks.send = [](const QString& id, bool admit) { return controller().sendAnswerKnock(id, admit); };
    hooks.chime = [] { session::RingtonePlayer::shared().playOneShot(QStringLiteral("Glass"), 0.3); };
    // Runs only once the queue is built, so the queue it names exists.
    hooks.present = [this](const std::vector<session::Knock>& knocks) { m_knockPanel.show(knocks, m_knockQueue); };
    hooks.connection = [] { return controller().signalingConnectionGeneration(); };
    return hooks;
}

CallAlerts& CallAlerts::install(bool alertAtLaunch)
{
    if (!s_shared) {
        s_shared = new CallAlerts; // lives for the process, as the session controller does
        if (alertAtLaunch) {
            s_shared->incomingCallAlert();
        }
    }
    return *s_shared;
}

CallAlerts* CallAlerts::shared()
{
    return s_shared;
}

IncomingCallAlert& CallAlerts::incomingCallAlert()
{
    if (!m_alert) {
        IncomingCallSession session;
        session.callState = [] { return controller().callFlow().callState(); };
        session.friends = [] { return controller().presence().allFriends(); };
        session.pendingCallParticipants = [] { return controller().callFlow().pendingCallParticipants(); };
        session.recordMissedCall = [](const QString& id, const QString& name) {
            controller().recordMissedCall(id, name);
        };
        session.acceptIncomingCall = [] { controller().acceptIncomingCall(); };
        session.rejectIncomingCall = [](const std::optional<QString>& message) {
            controller().rejectIncomingCall(message);
        };
        session.startRinging = [] { session::RingtonePlayer::shared().startRinging(); };
        session.stopRinging = [] { session::RingtonePlayer::shared().stopRinging(); };
        m_alert = std::make_unique<IncomingCallAlert>(std::move(session), m_incomingPanel);
        m_incomingPanel.setActions(m_alert.get());
    }
    return *m_alert;
}

QCoro::Task<MeetingJoinOutcome> CallAlerts::joinMeeting(QString slug)
{
    const MeetingJoinCoordinator coordinator([] { return controller().callFlow().callState().isIdle(); });
    MeetingJoinOutcome outcome = co_await coordinator.join(std::move(slug));
    switch (outcome.kind) {
    case MeetingJoinOutcome::Kind::joined:
        if (!controller().enterMeetingRoom(*outcome.room)) {
            VUru::log(QStringLiteral("[Meeting] the call flow did not take the meeting room"));
            outcome = MeetingJoinOutcome::refused(MeetingJoinCoordinator::tryAgainText);
        } else {
            VUru::log(QStringLiteral("[Meeting] joined room ") + outcome.room->roomId);
        }
        break;
    case MeetingJoinOutcome::Kind::refused: break;
    case MeetingJoinOutcome::Kind::needsSignIn: VUru::log(QStringLiteral("[Meeting] join needs sign-in")); break;
    }
    if (outcome.kind == MeetingJoinOutcome::Kind::refused) {
        // The caller shows why in the panel's notice, in the coordinator's words.
        VUru::log(QStringLiteral("[Meeting] join refused: ") + outcome.message);
    }
    co_return outcome;
}

void CallAlerts::showResult(CallResultKind kind, const QString& name, const std::optional<QString>& friendId,
                            const std::optional<QString>& message)
{
    m_resultPanel.show(makeCallResult(kind, name, friendId, controller().presence().allFriends(), message));
}

void CallAlerts::showTimeout(const QString& name, const std::optional<QString>& friendId)
{
    VUru::log(QStringLiteral("[Session] call result: timeout, ") + name);
    showResult(CallResultKind::timeout, name, friendId);
}

void CallAlerts::showRejection(const std::optional<QString>& message, const QString& from,
                               const std::optional<QString>& friendId)
{
    VUru::log(QStringLiteral("[Session] call result: declined by ") + from
              + (message ? QStringLiteral(" with message: ") + *message : QString()));
    showResult(CallResultKind::rejection, from, friendId, message);
}

void CallAlerts::showWentOffline(const QString& name, const QString& friendId)
{
    VUru::log(QStringLiteral("[Session] call result: went offline, ") + name);
    showResult(CallResultKind::wentOffline, name, friendId);
}

void CallAlerts::showConnectionLost(const QString& name, const QString& friendId)
{
    VUru::log(QStringLiteral("[Session] call result: connection lost, ") + name);
    showResult(CallResultKind::connectionLost, name, friendId);
}

void CallAlerts::showPeerLeft(const QString& name, const QString& friendId)
{
    VUru::log(QStringLiteral("[Session] call result: left, ") + name);
    showResult(CallResultKind::peerLeft, name, friendId);
}

void CallAlerts::showPeerUnreachable(const QString& name, const QString& friendId)
{
    VUru::log(QStringLiteral("[Session] call result: unreachable, ") + name);
    showResult(CallResultKind::peerUnreachable, name, friendId);
}

void CallAlerts::showCouldNotConnect(const QString& name, const QString& friendId)
{
    VUru::log(QStringLiteral("[Session] call result: could not connect, ") + name);
    showResult(CallResultKind::couldNotConnect, name, friendId);
}

void CallAlerts::dismissIncomingCall()
{
    // The first accept or decline of an automated run makes the alert here.
    incomingCallAlert().dismiss();
}

void CallAlerts::setBadgeLabel(const QString&) {}

} // namespace vornix::calls
