#pragma once
// Turns a ringing call into a card the user sees and a ringtone the user hears: on the incoming-
// call notification it checks that the call still rings, finds the caller and the other people in
// the call among the contacts, shows the card, starts the ringtone and arms a 30 s automatic
// decline that records a missed call. The card's buttons answer through here.
//
// Main thread only. The timer runs on the injected clock and dies with the alert.
#include "Platform/Clock.h"
#include "Platform/NotificationCenter.h"
#include "VornixAppCore/session/SessionRoles.h"
#include "VornixCore/callflow/CallState.h"
#include "VornixCore/callflow/PresenceManager.h"

#include <QUrl>

#include <optional>
#include <vector>

namespace vornix::calls {

// What the card shows of one ringing call.
struct IncomingCallContent {
    struct Participant {
        QString name;
        std::optional<QUrl> avatarURL;
        bool operator==(const Participant&) const = default;
    };
    QString callerName;
    std::optional<QUrl> callerAvatarURL;
    QString callerId;
    std::vector<Participant> participants; // the people of a group call, in the call's order

    // One-to-one unless two or more participants are listed.
    bool isGroup() const { return participants.size() >= 2; }
    // The caller's name, or every participant's joined with " and ".
    QString title() const;
    QString subtitle() const;
    bool operator==(const IncomingCallContent&) const = default;
};

// The card the alert shows; the interface module draws it.
class IncomingCallCard {
public:
    virtual ~IncomingCallCard() = default;
    // Replaces any card on screen.
    virtual void show(const IncomingCallContent& content) = 0;
    // Safe when nothing is shown.
    virtual void close() = 0;
};

// The ringtone of a ringing call; the alert's owner plays it.
class IncomingCallRinging {
public:
    virtual ~IncomingCallRinging() = default;
    virtual void startRinging() = 0;
    virtual void stopRinging() = 0;
};

class IncomingCallAlert {
public:
    static constexpr double autoRejectSeconds = 30.0;
    // The canned replies of the card's decline list, sent as the decline's message.
    static const QStringList& cannedReplies();

    // `calls`, `ringing` and `card` outlive the alert.
    IncomingCallAlert(roles::IncomingCalls& calls, IncomingCallRinging& ringing, IncomingCallCard& card,
                      platform::Clock& clock = platform::Clock::system(),
                      platform::NotificationCenter& center = platform::NotificationCenter::defaultCenter());

    // The reaction to one incoming-call notification.
    void handleIncomingCall();

    // The card's buttons. Each also stops the ringtone, drops the timer and closes the card, so a
    // stale card can always be dismissed.
    void acceptTapped();
    void declineTapped();
    // An index outside the list does nothing.
    void cannedReplyTapped(int index);

    // The call was answered, declined or cancelled elsewhere: drop the timer and close the card.
    void dismiss();

private:
    void autoReject();
    void finish();

    roles::IncomingCalls& m_calls;
    IncomingCallRinging& m_ringing;
    IncomingCallCard& m_card;
    platform::Clock& m_clock;
    platform::Timer m_rejectTimer;
    platform::ScopedObserver m_observer;
};

} // namespace vornix::calls
