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

#include <functional>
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

class MeetingJoinCoordinator {
public:
    using Joiner = std::function<QCoro::Task<api::Result<api::MeetingRoom, api::MeetingJoinFailure>>(QString slug)>;
    using AwaitSignedIn = std::function<QCoro::Task<signin::SessionRestoreWait::Outcome>()>;

    static inline const QString alreadyInCallText = QStringLiteral("You're already in a call.");
    static inline const QString alreadyJoiningText = QStringLiteral("Already joining a meeting.");
    static inline const QString tryAgainText = QStringLiteral("Couldn't join the meeting — try the link again.");

    MeetingJoinCoordinator(std::function<bool()> isIdle, Joiner joiner, AwaitSignedIn awaitSignedIn);
    // Joins through `api`'s join and waits for its session's restore; `api` outlives the join.
    static MeetingJoinCoordinator overAccount(std::function<bool()> isIdle, api::VornixAPI& api);

    // Never fails toward the caller. The coordinator may go away before the join ends: the join
    // keeps its own copies of what it needs.
    QCoro::Task<MeetingJoinOutcome> join(QString slug) const;

    static QString message(api::MeetingJoinError error);
    // True while a join of this process waits for sign-in or for the account service.
    static bool isJoinInFlight();

private:
    std::function<bool()> m_isIdle;
    Joiner m_joiner;
    AwaitSignedIn m_awaitSignedIn;
};

} // namespace vornix::calls
