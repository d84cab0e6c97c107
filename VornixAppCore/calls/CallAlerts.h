#pragma once
// The call alerts of the running application, put together: the incoming-call alert with its card,
// the join-request queue with its panel, the meeting join of a link, the card that tells why a
// call did not happen or a partner is gone, and the alert for a call that could not start. It is the session
// controller's call windows.
//
// The application's assembly makes one before the session controller, which takes it at birth, and
// keeps it as long. Main thread only.
#include "VornixAppCore/calls/CallErrorAlert.h"
#include "VornixAppCore/calls/CallResultPanel.h"
#include "VornixAppCore/calls/FirstCallCelebration.h"
#include "VornixAppCore/calls/IncomingCallAlert.h"
#include "VornixAppCore/calls/IncomingCallPanel.h"
#include "VornixAppCore/calls/KnockPanel.h"
#include "VornixAppCore/calls/KnockQueue.h"
#include "VornixAppCore/calls/MeetingJoinCoordinator.h"
#include "VornixAppCore/session/SessionRoles.h"
#include "VornixCore/session/SessionSeams.h"

#include <QCoro/QCoroTask>

#include <memory>

namespace vornix::session {
class RingtonePlayer;
}

namespace vornix::calls {

class CallAlerts final : public session::CallWindows,
                         private KnockCards,
                         private IncomingCallRinging,
                         private CelebrationSound,
                         private MeetingSeat {
public:
    // Over `answering`, `sounds`, `account` (a meeting link's join) and `avatars` (the cards'
    // pictures), which outlive the alerts. With `alertAtLaunch` false (automated runs) the
    // incoming-call alert is made on first use.
    CallAlerts(roles::CallAnswering& answering, session::RingtonePlayer& sounds, api::VornixAPI& account,
               avatars::AvatarSource& avatars, bool alertAtLaunch);

    IncomingCallAlert& incomingCallAlert();
    KnockQueue& knockQueue() { return m_knockQueue; }
    KnockPanel& knockPanel() { return m_knockPanel; }
    FirstCallCelebration& firstCallCelebration() { return m_celebration; }

    // A meeting link's code: joins and enters the room, or says why not. The outcome is also
    // what the caller shows (refusal text, sign-in).
    QCoro::Task<MeetingJoinOutcome> joinMeeting(QString slug);

    // session::CallWindows
    void showTimeout(const QString& name, const std::optional<QString>& friendId) override;
    void showRejection(const std::optional<QString>& message, const QString& from,
                       const std::optional<QString>& friendId) override;
    void showWentOffline(const QString& name, const QString& friendId) override;
    void showConnectionLost(const QString& name, const QString& friendId) override;
    void showPeerLeft(const QString& name, const QString& friendId) override;
    void showPeerUnreachable(const QString& name, const QString& friendId) override;
    void showCouldNotConnect(const QString& name, const QString& friendId) override;
    void dismissIncomingCall() override;
    void setBadgeLabel(const QString& label) override;

private:
    // MeetingSeat
    bool isIdleForMeeting() const override;
    QCoro::Task<signin::SessionRestoreWait::Outcome> signedInAfterRestore() override;
    QCoro::Task<api::Result<api::MeetingRoom, api::MeetingJoinFailure>> askToJoin(QString slug) override;

    // The knock queue's cards.
    void chime() override;
    void present(const std::vector<session::Knock>& knocks) override;
    // The ringtone and the celebration's pops.
    void startRinging() override;
    void stopRinging() override;
    void playPops(const std::vector<double>& offsets) override;
    bool isMuted() const override;
    void showResult(CallResultKind kind, const QString& name, const std::optional<QString>& friendId,
                    const std::optional<QString>& message = std::nullopt);

    roles::CallAnswering& m_calls;
    session::RingtonePlayer& m_sounds;
    api::VornixAPI& m_account;
    IncomingCallPanel m_incomingPanel;
    std::unique_ptr<IncomingCallAlert> m_alert;
    // The queue outlives the panel: the panel lets go of the queue's observer as it goes.
    KnockQueue m_knockQueue;
    KnockPanel m_knockPanel;
    CallResultPanel m_resultPanel;
    FirstCallCelebration m_celebration;
    CallErrorAlert m_callErrorAlert; // "Can't Start Call", for every call error
};

} // namespace vornix::calls
