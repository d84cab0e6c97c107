/*
 * Ties the call cards, the ringtone player and the call flow together in one object. Outside
 * callers use its public show and join methods, while the parts it owns call back through the
 * privately inherited interfaces for chimes, ringing, pops and the steps of a meeting join. Every
 * call outcome passes through showResult, which builds the text from the current contacts and
 * hands it to the one result panel. A meeting join runs in a coordinator made for that join, and
 * the room it brings back is entered here.
 */
#include "VornixAppCore/calls/CallAlerts.h"

#include "Platform/NotificationCenter.h"
#include "VornixCore/api/VornixAPI.h"
#include "VornixCore/callflow/CoreNotifications.h"
#include "VornixCore/events/VUru.h"
#include "VornixCore/session/RingtonePlayer.h"

namespace vornix::calls {

CallAlerts::CallAlerts(roles::CallAnswering& answering, session::RingtonePlayer& sounds, api::VornixAPI& account,
                       avatars::AvatarSource& avatars, bool alertAtLaunch)
    : m_calls(answering)
    , m_sounds(sounds)
    , m_account(account)
    , m_incomingPanel(avatars)
    , m_knockQueue(answering, *this)
    , m_knockPanel(avatars)
    , m_resultPanel(avatars)
    , m_celebration(static_cast<CelebrationSound&>(*this))
{
    // Done in the body because by now every member is built: the alert is handed the incoming
    // panel and this object's ringing interface.
    if (alertAtLaunch) {
        incomingCallAlert();
    }
}

void CallAlerts::chime()
{
    m_sounds.playOneShot(QStringLiteral("Glass"), 0.3);
}

void CallAlerts::startRinging()
{
    m_sounds.startRinging();
}

void CallAlerts::stopRinging()
{
    m_sounds.stopRinging();
}

void CallAlerts::playPops(const std::vector<double>& offsets)
{
    m_sounds.playFirstCallPops(offsets);
}

bool CallAlerts::isMuted() const
{
    return m_sounds.isMuted();
}

void CallAlerts::present(const std::vector<session::Knock>& knocks)
{
    // Runs only once the queue is built, so the queue it names exists.
    m_knockPanel.show(knocks, m_knockQueue);
}

IncomingCallAlert& CallAlerts::incomingCallAlert()
{
    // Made on the first call and kept, so later calls return the same alert. The panel is declared
    // before m_alert and so is destroyed after the alert that was handed it.
    if (!m_alert) {
        m_alert =
            std::make_unique<IncomingCallAlert>(m_calls, static_cast<IncomingCallRinging&>(*this), m_incomingPanel);
        // The panel and the alert refer to each other, so the alert must exist before this link is
        // set. The pointer is a plain one; m_alert stays the owner.
        m_incomingPanel.setActions(m_alert.get());
    }
    return *m_alert;
}

// Reads the call state afresh at each call, so two questions during one join can get different
// answers.
bool CallAlerts::isIdleForMeeting() const
{
    return m_calls.callState().isIdle();
}

QCoro::Task<signin::SessionRestoreWait::Outcome> CallAlerts::signedInAfterRestore()
{
    return accountSignedIn(m_account);
}

QCoro::Task<api::Result<api::MeetingRoom, api::MeetingJoinFailure>> CallAlerts::askToJoin(QString slug)
{
    return m_account.joinMeeting(std::move(slug));
}

// The slug is taken by value and the coordinator is a local, so both live in the coroutine's frame
// while it is suspended. The steps after the co_await use this object again, so it must outlive
// the task.
QCoro::Task<MeetingJoinOutcome> CallAlerts::joinMeeting(QString slug)
{
    auto& link = m_calls;
    const MeetingJoinCoordinator coordinator(static_cast<MeetingSeat&>(*this));
    MeetingJoinOutcome outcome = co_await coordinator.join(std::move(slug));
    switch (outcome.kind) {
    case MeetingJoinOutcome::Kind::joined:
        // Being admitted is not enough: the call flow can still turn the room down. The outcome is
        // then replaced by a refusal, so the caller never reports a join that did not take effect.
        // A joined outcome must carry a room, since it is dereferenced here.
        if (!link.enterMeetingRoom(*outcome.room)) {
            VUru::log(QStringLiteral("[Meeting] the call flow did not take the meeting room"));
            outcome = MeetingJoinOutcome::refused(MeetingJoinCoordinator::tryAgainText);
        } else {
            VUru::log(QStringLiteral("[Meeting] joined room ") + outcome.room->roomId);
        }
        break;
    case MeetingJoinOutcome::Kind::refused: break;
    case MeetingJoinOutcome::Kind::needsSignIn: VUru::log(QStringLiteral("[Meeting] join needs sign-in")); break;
    }
    // Tested after the switch, not in its refused case, so that a refusal made just above from a
    // joined outcome is logged too.
    if (outcome.kind == MeetingJoinOutcome::Kind::refused) {
        // The caller shows why in the panel's notice, in the coordinator's words.
        VUru::log(QStringLiteral("[Meeting] join refused: ") + outcome.message);
    }
    co_return outcome;
}

void CallAlerts::showResult(CallResultKind kind, const QString& name, const std::optional<QString>& friendId,
                            const std::optional<QString>& message)
{
    // The contacts are read at the moment of showing. Callers that have a plain id always look the
    // person up by id; a timeout or rejection without one falls back to the name.
    m_resultPanel.show(makeCallResult(kind, name, friendId, m_calls.friends(), message));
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

// The label is dropped, so a badge request through the call-windows interface changes nothing
// here.
void CallAlerts::setBadgeLabel(const QString&) {}

} // namespace vornix::calls
