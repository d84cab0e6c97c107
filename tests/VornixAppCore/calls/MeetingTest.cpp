// Meeting links: the join coordinator's refusals, sign-in wait and outcomes with scripted account
// answers held open by hand.
#include <gtest/gtest.h>

#include <QCoro/QCoroFuture>
#include <QPromise>

#include "VornixAppCore/calls/MeetingJoinCoordinator.h"

namespace vornix::test {
namespace {

using calls::MeetingJoinCoordinator;
using calls::MeetingJoinOutcome;
using SignIn = signin::SessionRestoreWait::Outcome;
using JoinResult = api::Result<api::MeetingRoom, api::MeetingJoinFailure>;

// A well-formed meeting code of eight lower-case letters and digits. The codes the coordinator
// refuses further down differ from it in case, length or characters.
const QString slug = QStringLiteral("ab12cd34");

// Builds an equal room on each call, so an outcome can be compared with joined(room()) without
// sharing an object.
api::MeetingRoom room()
{
    return api::MeetingRoom{QStringLiteral("r1"), QStringLiteral("s1"), {QStringLiteral("u2")}};
}

// Each step answers at once unless its gate is closed; a closed gate answers when opened.
struct ScriptedAccount final : calls::MeetingSeat {
    bool idle = true;
    SignIn signIn = SignIn::signedIn;
    JoinResult answer = room();
    // Empty means that the step does not wait. A test that wants to hold the join open emplaces
    // and starts the promise, and finish() lets the coroutine go on.
    std::optional<QPromise<void>> signInGate;
    std::optional<QPromise<void>> joinGate;
    // The codes that reached askToJoin(). An empty list shows that a join ended before the account
    // was asked.
    QStringList requested;

    // Makes a new coordinator per call around the same account, so no test can lean on state kept
    // inside one coordinator object.
    MeetingJoinCoordinator coordinator() { return MeetingJoinCoordinator(*this); }

    bool isIdleForMeeting() const override { return idle; }
    QCoro::Task<SignIn> signedInAfterRestore() override
    {
        if (signInGate) {
            co_await signInGate->future();
        }
        // Read after the gate, so the value that counts is the one set when the wait ends.
        co_return signIn;
    }
    QCoro::Task<JoinResult> askToJoin(QString s) override
    {
        // Noted before the gate, so a join that is still held open already counts as asked.
        requested << s;
        if (joinGate) {
            co_await joinGate->future();
        }
        co_return answer;
    }
};

// Whether a join may start now: one on an idle, signed-in account is seated unless another is under way.
bool anotherJoinMayStart()
{
    // Uses an account and a coordinator of its own. It can still be refused while a join runs
    // elsewhere, which shows that the one-join-at-a-time rule spans coordinators.
    ScriptedAccount other;
    return QCoro::waitFor(other.coordinator().join(slug)) == MeetingJoinOutcome::joined(room());
}

TEST(MeetingJoin, OutcomesOfTheAccountService)
{
    struct Case {
        const char* name;
        SignIn signIn;
        JoinResult answer;
        MeetingJoinOutcome expected;
        bool asks;
    };
    // Two rows ask for sign-in: signed out stops before the account is asked, unauthorised comes
    // back from it, and asks tells them apart. A restore that timed out and a network failure
    // share tryAgainText, while the meeting's own refusals have their own texts.
    const std::vector<Case> cases = {
        {"seated", SignIn::signedIn, room(), MeetingJoinOutcome::joined(room()), true},
        {"signed out", SignIn::signedOut, room(), MeetingJoinOutcome::needsSignIn(), false},
        {"restore timed out", SignIn::timedOut, room(),
         MeetingJoinOutcome::refused(MeetingJoinCoordinator::tryAgainText), false},
        {"unauthorised", SignIn::signedIn, api::VornixAPIError::of(api::VornixAPIError::Kind::unauthorized),
         MeetingJoinOutcome::needsSignIn(), true},
        {"network failure", SignIn::signedIn, api::VornixAPIError::of(api::VornixAPIError::Kind::networkError),
         MeetingJoinOutcome::refused(MeetingJoinCoordinator::tryAgainText), true},
        {"meeting ended", SignIn::signedIn, api::MeetingJoinError::closed,
         MeetingJoinOutcome::refused(QStringLiteral("This meeting has ended.")), true},
        {"seated in a browser", SignIn::signedIn, api::MeetingJoinError::alreadySeated,
         MeetingJoinOutcome::refused(QStringLiteral("You're in this call in a browser. Leave it there first.")), true},
    };
    for (const auto& c : cases) {
        ScriptedAccount account;
        account.signIn = c.signIn;
        account.answer = c.answer;
        EXPECT_EQ(QCoro::waitFor(account.coordinator().join(slug)), c.expected) << c.name;
        EXPECT_EQ(account.requested.size(), c.asks ? 1 : 0) << c.name;
        // Checked after each outcome, because a path that ended without giving up its claim on the
        // join would block later links.
        EXPECT_TRUE(anotherJoinMayStart()) << c.name;
    }
}

TEST(MeetingJoin, RefusedAtOnceDuringACallOrForACodeThatIsNoMeeting)
{
    ScriptedAccount account;
    account.idle = false;
    EXPECT_EQ(QCoro::waitFor(account.coordinator().join(slug)),
              MeetingJoinOutcome::refused(MeetingJoinCoordinator::alreadyInCallText));
    account.idle = true;
    // A path, upper case, the empty string and nine characters instead of eight. They are refused
    // before the account is asked, as the empty list at the end shows.
    for (const QString& bad :
         {QStringLiteral("../admin"), QStringLiteral("AB12CD34"), QString(), QStringLiteral("ab12cd345")}) {
        EXPECT_EQ(QCoro::waitFor(account.coordinator().join(bad)),
                  MeetingJoinOutcome::refused(QStringLiteral("This link isn't a meeting.")))
            << bad.toStdString();
    }
    EXPECT_TRUE(account.requested.isEmpty());
}

TEST(MeetingJoin, ASecondLinkDuringAJoinIsRefusedWithoutDisturbingTheFirst)
{
    ScriptedAccount account;
    account.joinGate.emplace();
    account.joinGate->start();
    const auto coordinator = account.coordinator();
    std::optional<MeetingJoinOutcome> first;
    // A QCoro task starts running at once, so by the end of this statement the join is already
    // waiting at the closed gate. The result lands in first when the gate opens.
    auto firstTask = coordinator.join(slug).then([&](MeetingJoinOutcome o) { first = o; });
    EXPECT_FALSE(anotherJoinMayStart());
    EXPECT_EQ(QCoro::waitFor(coordinator.join(slug)),
              MeetingJoinOutcome::refused(MeetingJoinCoordinator::alreadyJoiningText));
    // The refused second join must not release the claim that the first one still holds.
    EXPECT_FALSE(anotherJoinMayStart());
    account.joinGate->finish();
    QCoro::waitFor(firstTask);
    EXPECT_EQ(first, MeetingJoinOutcome::joined(room()));
    EXPECT_TRUE(anotherJoinMayStart());
    EXPECT_EQ(account.requested.size(), 1);
}

TEST(MeetingJoin, ACallThatStartsDuringTheSignInWaitStopsTheJoin)
{
    ScriptedAccount account;
    account.signInGate.emplace();
    account.signInGate->start();
    std::optional<MeetingJoinOutcome> outcome;
    // The coordinator is a temporary that is gone after this statement, while the join is still
    // waiting for the sign-in. The coroutine has to carry what it needs beyond the wait by itself.
    auto task = account.coordinator().join(slug).then([&](MeetingJoinOutcome o) { outcome = o; });
    EXPECT_FALSE(outcome);
    // The account was idle when the join began, so the first check passed. The coordinator has to
    // check again after the wait, before it asks for a seat.
    account.idle = false;
    account.signInGate->finish();
    QCoro::waitFor(task);
    EXPECT_EQ(outcome, MeetingJoinOutcome::refused(MeetingJoinCoordinator::alreadyInCallText));
    EXPECT_TRUE(account.requested.isEmpty());
    EXPECT_TRUE(anotherJoinMayStart());
}

} // namespace
} // namespace vornix::test
