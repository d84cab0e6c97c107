// The restore loop and the restore wait on the manual clock, with a scripted profile fetch.
#include <gtest/gtest.h>

#include <QCoroTimer>

#include <deque>

#include "Platform/MainQueue.h"
#include "Platform/NotificationCenter.h"
#include "VornixAppCore/signin/SessionRestoreLoop.h"
#include "VornixCore/api/AuthState.h"
#include "support/LogCapture.h"
#include "support/LogCheck.h"
#include "support/ManualClock.h"
#include "support/TestUtil.h"

namespace vornix::test {
namespace {

using api::VornixAPIError;
using signin::SessionRestoreLoop;
using signin::SessionRestoreWait;
using Phase = SessionRestoreLoop::Phase;

// A failure the loop retries. Its text matters, because the back-off log line ends with it
// (error=Connection refused) and a test matches that line.
VornixAPIError offline()
{
    return VornixAPIError::networkError(QNetworkReply::ConnectionRefusedError, QStringLiteral("Connection refused"));
}

// Stands in for the account: the loop sees only the four operations built in make(), and those
// read and count through the fields below. Changing a field in mid-test therefore changes what the
// loop sees at its next call.
class RestoreLoop : public ::testing::Test {
protected:
    // Builds a fresh loop over the fixture's fields and drops the loop built before. The counters
    // are not reset, so a test that calls this twice sees the sum of both runs.
    SessionRestoreLoop& make()
    {
        SessionRestoreLoop::Operations ops;
        ops.isSignedIn = [this] { return signedIn; };
        ops.fetch = [this]() -> QCoro::Task<api::Result<api::Done>> {
            ++fetches;
            // While held, the fetch polls in real time, not on the manual clock, so the test has
            // to spin the event loop with waitUntil for it to go on. Without hold the fetch never
            // suspends, which is why tests can check the result directly after start().
            while (hold && released == 0) {
                co_await QCoro::sleepFor(std::chrono::milliseconds(1));
            }
            if (hold) {
                // Each held fetch uses up one release. A test can watch the counter fall back to 0
                // to learn that the fetch has passed the gate.
                --released;
            }
            api::Result<api::Done> answer = api::Done{};
            // An empty queue means success, so a test lists only the failures it wants. Two queued
            // failures, for example, make the third fetch succeed.
            if (!answers.empty()) {
                answer = answers.front();
                answers.pop_front();
            }
            co_return answer;
        };
        ops.onRestored = [this] { ++restored; };
        ops.onUnauthorized = [this]() -> QCoro::Task<void> {
            ++unauthorized;
            // Mimics a real sign-out: after a refusal the loop finds no token until the test sets
            // signedIn again.
            signedIn = false;
            co_return;
        };
        loop = std::make_unique<SessionRestoreLoop>(ops, clock);
        return *loop;
    }

    platform::LogCapture logs;
    platform::ManualClock clock;
    bool signedIn = true;
    std::deque<api::Result<api::Done>> answers;
    bool hold = false;
    int released = 0;
    int fetches = 0;
    int restored = 0;
    int unauthorized = 0;
    // Declared last so that it is destroyed first, before the clock and the counters its
    // operations refer to.
    std::unique_ptr<SessionRestoreLoop> loop;
};

TEST_F(RestoreLoop, WithoutATokenNothingIsRestored)
{
    signedIn = false;
    make().start();
    EXPECT_TRUE(logged(logs, QStringLiteral("[Session] no stored token — nothing to restore")));
    EXPECT_EQ(loop->phase(), Phase::idle);
    EXPECT_EQ(fetches, 0);
    loop->cancel(); // nothing running: nothing logged
    EXPECT_TRUE(notLogged(logs, QStringLiteral("restore cancelled")));
}

TEST_F(RestoreLoop, FailuresAreRetriedWithABackOffUntilTheFetchSucceeds)
{
    // Two different failures, a network error and a 502, show that both kinds are retried and that
    // each one's text reaches the log.
    answers = {offline(), VornixAPIError::invalidResponse(502)};
    make().start();
    EXPECT_EQ(fetches, 1);
    EXPECT_EQ(loop->phase(), Phase::waiting);
    EXPECT_TRUE(logged(logs, QStringLiteral("[E2E] restoreRetry attempt=1 in=2s error=Connection refused")));

    // Stopping one millisecond short of the two seconds proves that the retry comes neither early
    // nor late.
    clock.advance(1.999);
    EXPECT_EQ(fetches, 1);
    clock.advance(0.001);
    EXPECT_EQ(fetches, 2);
    EXPECT_TRUE(logged(logs, QStringLiteral("[E2E] restoreRetry attempt=2 in=4s error=Server error (502)")));
    clock.advance(4.0);
    EXPECT_EQ(fetches, 3);
    EXPECT_TRUE(logged(logs, QStringLiteral("[Session] restore succeeded after 2 failure(s)")));
    EXPECT_EQ(restored, 1);
    EXPECT_EQ(loop->phase(), Phase::idle);
    EXPECT_FALSE(loop->isRunning());
    // Two minutes is well past the longest wait of 30 s, so a sleep left over after the success
    // would show as a fourth fetch.
    clock.advance(120.0);
    EXPECT_EQ(fetches, 3);
    EXPECT_EQ(restored, 1);
}

TEST_F(RestoreLoop, TheWaitGrowsToThirtySecondsAndStaysThere)
{
    // The wait doubles from 2 s and is capped: the fifth would be 32 s and becomes 30. delayAfter
    // counts failures from 1, hence i + 1.
    const int expected[] = {2, 4, 8, 16, 30, 30, 30};
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(SessionRestoreLoop::delayAfter(i + 1), expected[i]);
        answers.push_back(offline());
    }
    make().start();
    for (int i = 0; i < 7; ++i) {
        EXPECT_TRUE(logged(logs, QStringLiteral("[E2E] restoreRetry attempt=%1 in=%2s ").arg(i + 1).arg(expected[i])));
        // Advancing by exactly the announced wait runs the next fetch, which fails at once and
        // logs the line that the next round expects.
        clock.advance(double(expected[i]));
    }
    // Seven queued failures, then an eighth fetch that finds the queue empty and succeeds.
    EXPECT_EQ(fetches, 8);
    EXPECT_EQ(restored, 1);
}

TEST_F(RestoreLoop, ARefusedTokenSignsOutAlsoAfterACancel)
{
    answers = {VornixAPIError::of(VornixAPIError::Kind::unauthorized)};
    make().start();
    EXPECT_TRUE(logged(logs, QStringLiteral("[Session] restore refused (401)")));
    EXPECT_TRUE(notLogged(logs, QStringLiteral("after cancel")));
    EXPECT_EQ(unauthorized, 1);
    EXPECT_EQ(loop->phase(), Phase::idle);
    EXPECT_FALSE(loop->isRunning());

    // The refusal above cleared signedIn. Without this line the second start would stop at the
    // missing token and never fetch.
    signedIn = true;
    hold = true;
    answers = {VornixAPIError::of(VornixAPIError::Kind::unauthorized)};
    loop->start();
    EXPECT_EQ(loop->phase(), Phase::fetching);
    // Cancelling does not drop the fetch already under way. Its answer still arrives, and a 401
    // must sign out even then, because the token is refused whoever asked.
    loop->cancel();
    EXPECT_TRUE(logged(logs, QStringLiteral("[Session] restore cancelled (phase=fetching)")));
    released = 1;
    ASSERT_TRUE(waitUntil([&] { return unauthorized == 2; }));
    EXPECT_TRUE(logged(logs, QStringLiteral("[Session] restore refused (401) after cancel")));
    EXPECT_EQ(loop->phase(), Phase::idle);
}

TEST_F(RestoreLoop, CancelWhileWaitingStopsTheRetries)
{
    answers = {offline()};
    make().start();
    loop->cancel();
    EXPECT_TRUE(logged(logs, QStringLiteral("[Session] restore cancelled (phase=waiting)")));
    EXPECT_EQ(loop->phase(), Phase::idle);
    // Ten times the longest wait, so any retry that survived the cancel would have run.
    clock.advance(300.0);
    EXPECT_EQ(fetches, 1);
    EXPECT_EQ(restored, 0);
}

TEST_F(RestoreLoop, StartJoinsAFetchAndRetriesAWaitAtOnce)
{
    // The second failure is queued so that the loop is waiting with a count of 2 when start() is
    // called again. The restart must then report 0 failures and not 2.
    answers = {offline(), offline()};
    make().start();
    clock.advance(2.0);
    ASSERT_EQ(fetches, 2);
    EXPECT_TRUE(logged(logs, QStringLiteral("attempt=2 in=4s")));

    loop->start(); // waiting: retry now, counting failures afresh
    EXPECT_EQ(fetches, 3);
    EXPECT_TRUE(logged(logs, QStringLiteral("[Session] restore succeeded after 0 failure(s)")));
    EXPECT_EQ(restored, 1);
    clock.advance(60.0); // the abandoned sleep wakes nothing
    EXPECT_EQ(fetches, 3);
    EXPECT_EQ(restored, 1);

    // Holding the fetch keeps the loop in its fetching phase, so the second start has something to
    // join. The count rises by one, from 3 to 4, for the two calls.
    hold = true;
    loop->start();
    loop->start();
    EXPECT_TRUE(logged(logs, QStringLiteral("[Session] restore already in flight — joining it")));
    EXPECT_EQ(fetches, 4);
    released = 1;
    ASSERT_TRUE(waitUntil([&] { return restored == 2; }));
}

TEST_F(RestoreLoop, ASignOutWhileWaitingEndsTheLoopAtItsNextTurn)
{
    answers = {offline()};
    make().start();
    // The sign-out happens during the two-second wait and nobody tells the loop. It notices only
    // when the wait ends and it asks isSignedIn again, before fetching.
    signedIn = false;
    clock.advance(2.0);
    EXPECT_TRUE(logged(logs, QStringLiteral("[Session] restore stopped — signed out")));
    EXPECT_EQ(fetches, 1);
    EXPECT_EQ(loop->phase(), Phase::idle);
    EXPECT_FALSE(loop->isRunning());
}

TEST_F(RestoreLoop, AnAnswerAfterTheLoopIsGoneTouchesNothing)
{
    hold = true;
    make().start();
    // The loop goes away while its fetch is held at the gate.
    loop.reset();
    released = 1;
    // The counter reaches 0 once the held fetch has resumed, so the check on restored comes after
    // that and not before.
    ASSERT_TRUE(waitUntil([&] { return released == 0; }));
    EXPECT_EQ(restored, 0);

    hold = false;
    answers = {offline()};
    make().start();
    loop.reset(); // while sleeping
    clock.advance(10.0);
    // One held fetch and one failed fetch. A third would mean that the sleep of the destroyed loop
    // had still woken a retry.
    EXPECT_EQ(fetches, 2);
}

// Drives a single wait at a time. Token and user are plain flags read through closures, so a test
// changes the state first and then posts the notification that makes the wait look again.
class RestoreWait : public ::testing::Test {
protected:
    SessionRestoreWait make()
    {
        return SessionRestoreWait({[this] { return token; }, [this] { return user; }, &center}, clock);
    }

    std::optional<SessionRestoreWait::Outcome> start()
    {
        outcome.reset();
        // The wait and the output pointer are passed as parameters because a coroutine keeps its
        // parameters in its own frame. Captures would belong to the temporary lambda, which is
        // gone by the time the wait resumes.
        task = std::make_unique<QCoro::Task<void>>(
            [](SessionRestoreWait wait, std::optional<SessionRestoreWait::Outcome>* out) -> QCoro::Task<void> {
                *out = co_await wait();
            }(make(), &outcome));
        QCoreApplication::processEvents();
        // An empty result means the wait is still undecided. The later answer lands in the outcome
        // field, which the tests then watch.
        return outcome;
    }

    // Everything queued on the main thread before this call has run when it returns.
    static void drainMainQueue()
    {
        bool reached = false;
        platform::MainQueue::async([&] { reached = true; });
        ASSERT_TRUE(waitUntil([&] { return reached; }));
    }

    platform::NotificationCenter center;
    platform::ManualClock clock;
    bool token = true;
    bool user = false;
    std::optional<SessionRestoreWait::Outcome> outcome;
    std::unique_ptr<QCoro::Task<void>> task;
};

TEST_F(RestoreWait, DecidedStatesAnswerAtOnce)
{
    // No token decides for signed out, whatever the user flag says. A token together with a loaded
    // user decides for signed in. A token alone is the open case the other tests start from.
    token = false;
    EXPECT_EQ(start(), SessionRestoreWait::Outcome::signedOut);
    token = true;
    user = true;
    EXPECT_EQ(start(), SessionRestoreWait::Outcome::signedIn);
}

TEST_F(RestoreWait, TheFirstDecidingNotificationSettlesItOnce)
{
    EXPECT_EQ(start(), std::nullopt);
    center.post(api::vornixAuthStateChanged); // decides nothing
    // Waiting for an outcome cannot show that none comes. Draining the queue first gives the
    // notification its chance to be handled, so the empty outcome means something.
    drainMainQueue();
    EXPECT_EQ(outcome, std::nullopt);
    user = true;
    center.post(api::vornixAuthStateChanged);
    ASSERT_TRUE(waitUntil([&] { return outcome.has_value(); }));
    EXPECT_EQ(outcome, SessionRestoreWait::Outcome::signedIn);
    // Both a contrary state and the passing of the 15 s limit are tried after the decision.
    // Neither may overwrite the first outcome.
    token = false;
    center.post(api::vornixAuthStateChanged);
    clock.advance(20.0);
    drainMainQueue();
    EXPECT_EQ(outcome, SessionRestoreWait::Outcome::signedIn);

    token = true;
    user = false;
    EXPECT_EQ(start(), std::nullopt);
    token = false;
    center.post(api::vornixAuthStateChanged);
    ASSERT_TRUE(waitUntil([&] { return outcome.has_value(); }));
    EXPECT_EQ(outcome, SessionRestoreWait::Outcome::signedOut);
}

TEST_F(RestoreWait, UndecidedAfterFifteenSecondsTimesOut)
{
    EXPECT_EQ(start(), std::nullopt);
    // 14.9 s is just inside the limit and the further 0.1 s reaches it, which pins the timeout at
    // 15 s from the start of the wait.
    clock.advance(14.9);
    drainMainQueue();
    EXPECT_EQ(outcome, std::nullopt);
    clock.advance(0.1);
    ASSERT_TRUE(waitUntil([&] { return outcome.has_value(); }));
    EXPECT_EQ(outcome, SessionRestoreWait::Outcome::timedOut);
}

} // namespace
} // namespace vornix::test
