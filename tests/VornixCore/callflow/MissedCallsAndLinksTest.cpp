/*
 * Checks three call helpers with fixed times and strings and no network: the memory of the latest
 * missed call with its age text, the meeting code read from a link, and the claim that a call is a
 * user's first. The claim tests steer coroutines by hand. PendingClaim holds a claim open until
 * resolve() is called, so a test decides what happens while the request is out. The answer or the
 * error must be set before resolve(), because the resumed coroutine reads it at once.
 */
#include "support/QtPrinters.h"

#include "VornixCore/callflow/FirstCallClaimer.h"
#include "VornixCore/callflow/MeetingDeepLink.h"
#include "VornixCore/callflow/MissedCallTracker.h"

#include <QCoro/QCoroTask>

#include <coroutine>
#include <memory>
#include <utility>

#include <gtest/gtest.h>

using namespace vornix::callflow;

TEST(MissedCallTracker, RelativeTime)
{
    const QDateTime t0 = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    struct Case {
        qint64 ms;
        const char* text;
    };
    // Units are cut, not rounded: 3,599,000 ms is 59 min 59 s and reads "59 min ago". Hours do not
    // turn into days, so 90,000,000 ms gives "25h ago". A negative age, where the call lies later
    // than now, reads "just now".
    for (const auto& c : {Case{59'900, "just now"}, Case{60'000, "1 min ago"}, Case{300'000, "5 min ago"},
                          Case{3'599'000, "59 min ago"}, Case{3'600'000, "1h ago"}, Case{7'200'000, "2h ago"},
                          Case{90'000'000, "25h ago"}, Case{-120'000, "just now"}}) {
        EXPECT_EQ(MissedCallTracker::formatRelativeTime(t0, t0.addMSecs(c.ms)), QString::fromLatin1(c.text)) << c.ms;
    }
}

TEST(MissedCallTracker, KeepsOnlyTheLatest)
{
    const QDateTime t0 = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    MissedCallTracker tracker;
    EXPECT_FALSE(tracker.current());
    EXPECT_TRUE(tracker.record(QStringLiteral("u2"), QStringLiteral("Bob"), t0));
    EXPECT_TRUE(tracker.record(QStringLiteral("u3"), QStringLiteral("Carol"), t0.addSecs(10)));
    EXPECT_EQ(tracker.current(),
              (MissedCallTracker::MissedCall{QStringLiteral("u3"), QStringLiteral("Carol"), t0.addSecs(10)}));
    // The result tells whether there was a call to forget, so the second clear() returns false.
    EXPECT_TRUE(tracker.clear());
    EXPECT_FALSE(tracker.clear());
    EXPECT_FALSE(tracker.current());
}

TEST(MeetingDeepLink, ReadsTheSlugQueryItem)
{
    struct Case {
        const char* link;
        std::optional<QString> code;
    };
    // A code is exactly eight lower-case ASCII letters or digits, taken from the query and not the
    // path. The first slug item wins, whatever follows it. "%C3%A9" decodes to one accented
    // letter, which makes eight characters but is still refused. The host must be written
    // "meeting" in lower case after "//", while a trailing slash or a fragment does no harm.
    const std::vector<Case> cases = {
        {"vornix://meeting?slug=ab12cd34", QStringLiteral("ab12cd34")},
        {"vornix-dev://meeting/?x=1&slug=00000000&slug=zzzzzzzz", QStringLiteral("00000000")},
        {"vornix://meeting?slug=ab12cD34", std::nullopt},
        {"vornix://meeting?slug=ab12cd3", std::nullopt},
        {"vornix://meeting?slug=ab12cd345", std::nullopt},
        {"vornix://meeting?slug=ab12-d34", std::nullopt},
        {"vornix://meeting?slug=ab12cd3%C3%A9", std::nullopt},
        {"vornix://meeting/ab12cd34", std::nullopt},
        {"vornix://Meeting?slug=ab12cd34", std::nullopt},
        {"vornix://invite?slug=ab12cd34", std::nullopt},
        {"vornix://meeting?slug", std::nullopt},
        {"vornix://meeting?slug=", std::nullopt},
        {"vornix://meeting?slug=ab12cd34&slug=", QStringLiteral("ab12cd34")},
        {"vornix://meeting?slug=ab12cd34#frag", QStringLiteral("ab12cd34")},
        {"vornix:meeting?slug=ab12cd34", std::nullopt},
        {"not a url", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MeetingDeepLink::slug(QString::fromLatin1(c.link)), c.code) << c.link;
    }
}

namespace {

// A claim whose answer the test gives later, by resolving it: an answer given before the claim is
// made is used at once, else the claim waits until resolve() resumes it.
struct PendingClaim final : FirstCallClaim {
    int calls = 0;
    // Left empty, it makes the claim throw with error as its text.
    std::optional<bool> answer;
    QString error;

    QCoro::Task<bool> claimFirstCall() override
    {
        ++calls;
        if (!m_resolved) {
            Suspend suspend{this}; // a named local: no braced temporary beside co_await (GCC 12)
            co_await suspend;
        }
        // Uses up the resolve(), so each one lets a single claim through and the next claim waits
        // again.
        m_resolved = false;
        if (!answer) {
            throw std::runtime_error(error.toStdString());
        }
        co_return *answer;
    }

    void resolve()
    {
        m_resolved = true;
        // The handle is taken out before resuming: the resumed code may start another claim that
        // stores a new handle here, and a finished coroutine must not be resumed twice.
        if (auto waiting = std::exchange(m_waiting, {})) {
            waiting.resume();
        }
    }

private:
    struct Suspend {
        PendingClaim* claim;
        // Suspends unconditionally, since claimFirstCall() has already looked at m_resolved.
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> h) { claim->m_waiting = h; }
        void await_resume() const noexcept {}
    };
    bool m_resolved = false;
    std::coroutine_handle<> m_waiting;
};

using O = FirstCallClaimer::Outcome;
using Skip = FirstCallClaimer::Skip;

} // namespace

TEST(FirstCallClaimer, AsksOnceAtATimeUntilAnswered)
{
    PendingClaim claim;
    FirstCallClaimer claimer(claim);
    const QString me = QStringLiteral("u1");

    // Unknown and not-pending users are turned away before any request, so calls stays 0.
    EXPECT_EQ(QCoro::waitFor(claimer.callConnected(me, std::nullopt)), O::skipped(Skip::unknown));
    EXPECT_EQ(QCoro::waitFor(claimer.callConnected(me, false)), O::skipped(Skip::notPending));
    EXPECT_EQ(claim.calls, 0);

    // Two calls connect before the first claim is answered.
    std::optional<O> first;
    // The task runs up to the claim and stays suspended there, which keeps the request in flight
    // for the next line.
    auto firstTask = claimer.callConnected(me, true).then([&](O o) { first = o; });
    // Returns at once without joining the first claim; if it waited for the answer, waitFor()
    // would block before resolve() is reached.
    EXPECT_EQ(QCoro::waitFor(claimer.callConnected(me, true)), O::skipped(Skip::inFlight));
    claim.answer = true;
    claim.resolve();
    QCoro::waitFor(firstTask);
    EXPECT_EQ(first, O::celebrating());
    // The answer is remembered for this user, so no second request goes out.
    EXPECT_EQ(QCoro::waitFor(claimer.callConnected(me, true)), O::skipped(Skip::settled));
    EXPECT_EQ(claim.calls, 1);

    // A failure is not settled: the next connected call asks again. A "no" is settled.
    const QString other = QStringLiteral("u9");
    claim.answer.reset();
    claim.error = QStringLiteral("offline");
    // Resolved ahead of the call: waitFor() blocks this test, so nothing could resolve the claim
    // afterwards.
    claim.resolve();
    EXPECT_EQ(QCoro::waitFor(claimer.callConnected(other, true)), O::skipped(Skip::claimFailed));
    claim.answer = false;
    claim.resolve();
    EXPECT_EQ(QCoro::waitFor(claimer.callConnected(other, true)), O::skipped(Skip::notFirst));
    EXPECT_EQ(QCoro::waitFor(claimer.callConnected(other, true)), O::skipped(Skip::settled));
    // One request for u1 and two for u9, the failed one and the "no"; the settled call adds none.
    EXPECT_EQ(claim.calls, 3);

    EXPECT_EQ(FirstCallClaimer::rawValue(Skip::claimFailed), QStringLiteral("claim-failed"));
}

TEST(FirstCallClaimer, AnAnswerAfterTheClaimerIsGoneTouchesNothingOfIt)
{
    PendingClaim claim;
    auto claimer = std::make_unique<FirstCallClaimer>(claim);
    std::optional<O> outcome;
    auto task = claimer->callConnected(QStringLiteral("u1"), true).then([&](O o) { outcome = o; });
    // The coroutine is still suspended inside the claim, so it outlives its claimer and has to
    // notice that when it resumes.
    claimer.reset(); // the controller went while the request was out

    claim.answer = true;
    claim.resolve();
    QCoro::waitFor(task);
    // Even a "yes" is reported as a failed claim once the claimer is gone, so nothing is
    // celebrated.
    EXPECT_EQ(outcome, O::skipped(Skip::claimFailed));
    EXPECT_EQ(claim.calls, 1);
}
