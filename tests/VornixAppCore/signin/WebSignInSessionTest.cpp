// One web sign-in at a time: a second start ends the first as a cancelled login.
#include <gtest/gtest.h>

#include "VornixAppCore/signin/WebSignInSession.h"
#include "support/QtPrinters.h"
#include "support/TestUtil.h"

namespace vornix::test {
namespace {

using signin::WebAuthError;
using signin::WebSignInSession;
using Outcome = WebSignInSession::Outcome;

// Carries a session's result into an optional that the tests can poll. It stays empty until the
// awaited task ends, which is how a pending sign-in is told from a finished one. The coroutine
// writes through the pointer, so the optional must outlive it; the tests declare it before the
// task.
QCoro::Task<void> into(QCoro::Task<Outcome> task, std::optional<Outcome>* out)
{
    *out = co_await task;
}

TEST(WebSignInSession, ASecondStartCancelsTheFirstAndOnlyTheWaitingOneTakesALink)
{
    int opens = 0;
    WebSignInSession session([&](const QUrl&) {
        ++opens;
        return true;
    });
    EXPECT_FALSE(session.deliverCallback(QStringLiteral("vornix://auth?token=early"))); // nothing waits

    std::optional<Outcome> first;
    std::optional<Outcome> second;
    auto a = into(session.start(QUrl(QStringLiteral("https://a.test/")), QStringLiteral("vornix")), &first);
    auto b = into(session.start(QUrl(QStringLiteral("https://b.test/")), QStringLiteral("vornix")), &second);
    ASSERT_TRUE(waitUntil([&] { return first.has_value(); }));
    EXPECT_EQ(*first, Outcome(WebAuthError{WebAuthError::cancelledLogin}));
    EXPECT_FALSE(second.has_value());
    // A link whose scheme isn't the one given to start() is refused without ending the wait, so
    // the next link still finds the second sign-in. That one matches in capitals, so the scheme is
    // compared without regard to case.
    EXPECT_FALSE(session.deliverCallback(QStringLiteral("other://auth?token=t")));
    EXPECT_TRUE(session.deliverCallback(QStringLiteral("VORNIX://auth?token=t")));
    ASSERT_TRUE(waitUntil([&] { return second.has_value(); }));
    EXPECT_EQ(*second, Outcome(QStringLiteral("VORNIX://auth?token=t"))); // as received
    EXPECT_FALSE(session.deliverCallback(QStringLiteral("vornix://auth?token=t"))) << "nothing waits";
    // The cancelled start had opened its page too, so both count.
    EXPECT_EQ(opens, 2);
}

TEST(WebSignInSession, ABrowserThatCannotOpenFailsAtOnce)
{
    WebSignInSession session([](const QUrl&) { return false; });
    std::optional<Outcome> out;
    auto t = into(session.start(QUrl(QStringLiteral("https://a.test/")), QStringLiteral("vornix")), &out);
    ASSERT_TRUE(waitUntil([&] { return out.has_value(); }));
    // An opener that returns false ends the sign-in with this error instead of leaving it waiting
    // for a link.
    EXPECT_EQ(*out, Outcome(WebAuthError{WebAuthError::presentationContextInvalid}));
    EXPECT_FALSE(session.deliverCallback(QStringLiteral("vornix://auth?token=t"))) << "nothing waits";
}

} // namespace
} // namespace vornix::test
