#pragma once
// Whether a meeting link may seat the user, and the one outcome of trying: joined with the room,
// refused with a sentence for the user, or sign-in needed. It refuses during a call and while
// another join runs, waits for a sign-in that is still being restored, then asks the account
// service. What follows (entering the room, showing the sentence) is the caller's.
//
// Main thread only.
#include "VornixAppCore/signin/SessionRestoreLoop.h"
#include "VornixCore/api/ApiError.h"
#include "VornixCore/api/Outcomes.h"

#include <QCoro/QCoroTask>

#include <optional>

namespace vornix::api {
class VornixAPI;
}

namespace vornix::calls {

struct MeetingJoinOutcome {
    enum class Kind { joined, refused, needsSignIn };
    Kind kind = Kind::refused;
    std::optional<api::MeetingRoom> room; // joined
    QString message;                      // refused: shown to the user unchanged

    static MeetingJoinOutcome joined(api::MeetingRoom room) { return {Kind::joined, std::move(room), {}}; }
    static MeetingJoinOutcome refused(QString message) { return {Kind::refused, std::nullopt, std::move(message)}; }
    static MeetingJoinOutcome needsSignIn() { return {Kind::needsSignIn, std::nullopt, {}}; }
    bool operator==(const MeetingJoinOutcome&) const = default;
};

// What a join asks of its owner: whether this side is free for a call, the sign-in once a
// restore under way has ended, and the account service's answer for the link's code.
class MeetingSeat {
public:
    virtual bool isIdleForMeeting() const = 0;
    virtual QCoro::Task<signin::SessionRestoreWait::Outcome> signedInAfterRestore() = 0;
    virtual QCoro::Task<api::Result<api::MeetingRoom, api::MeetingJoinFailure>> askToJoin(QString slug) = 0;

protected:
    ~MeetingSeat() = default;
};

// The account's sign-in once a restore under way has ended; `api` outlives the wait.
QCoro::Task<signin::SessionRestoreWait::Outcome> accountSignedIn(api::VornixAPI& api);

class MeetingJoinCoordinator {
public:
    static inline const QString alreadyInCallText = QStringLiteral("You're already in a call.");
    static inline const QString alreadyJoiningText = QStringLiteral("Already joining a meeting.");
    static inline const QString tryAgainText = QStringLiteral("Couldn't join the meeting — try the link again.");

    // Over `seat`, which outlives every join.
    explicit MeetingJoinCoordinator(MeetingSeat& seat) : m_seat(seat) {}

    // Never fails toward the caller. The coordinator may go away before the join ends: the join
    // keeps the seat.
    QCoro::Task<MeetingJoinOutcome> join(QString slug) const;

    static QString message(api::MeetingJoinError error);

private:
    MeetingSeat& m_seat;
};

} // namespace vornix::calls
