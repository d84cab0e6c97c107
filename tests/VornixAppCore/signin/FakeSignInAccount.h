/*
 * Lets sign-in tests drive the account without a network. Apart from logout, each request first
 * records itself in calls, then waits in gate(), and picks its answer only after that. A test can
 * therefore see a request before it is answered, and queued answers go to requests in the order
 * they pass the gate. The public fields are the shared state, so a test sets its answers before
 * the request gets through.
 */
#pragma once
// A scripted account client: answers in the order given, records every call, and can hold its
// answers until the test releases them (to overlap requests).
#include <QCoroTimer>

#include <chrono>
#include <deque>
#include <vector>

#include "VornixAppCore/signin/SignInAccount.h"

namespace vornix::test {

// A held request uses these members again when it resumes, so the object must outlive every
// request still waiting.
class FakeSignInAccount final : public signin::SignInAccount {
public:
    // The order in args is that of the method's own parameters. invite and otp are filled by the
    // two exchange methods and stay empty for the others.
    struct Call {
        QString op;
        QStringList args;
        std::optional<QString> invite;
        std::optional<QString> otp;
    };

    bool authenticated = false;
    std::optional<api::LastUser> last;
    std::deque<api::Result<QString>> linkAnswers;             // default: "challenge-<n>"
    std::deque<api::Result<api::VornixUser>> exchangeAnswers; // default: a user
    // Unlike the queued answers, this one is not used up: each login gets the same result until
    // the test changes it.
    api::Result<api::VornixUser> loginAnswer = api::VornixUser{};
    std::vector<Call> calls;
    bool hold = false;
    int released = 0; // answers the test lets through while holding

    bool isAuthenticated() const override { return authenticated; }
    std::optional<api::LastUser> lastSignedInUser() const override { return last; }

    QCoro::Task<api::Result<QString>> requestMagicLink(QString email) override
    {
        calls.push_back({QStringLiteral("link"), {email}, {}, {}});
        co_await gate();
        if (linkAnswers.empty()) {
            // The number is the count of all recorded calls when the answer is made, not of links
            // alone. A link requested after one login gets "challenge-2".
            co_return QStringLiteral("challenge-%1").arg(calls.size());
        }
        auto a = linkAnswers.front();
        linkAnswers.pop_front();
        co_return a;
    }
    QCoro::Task<api::Result<api::VornixUser>>
    exchangeToken(QString token, QString challenge, std::optional<QString> invite, std::optional<QString> otp) override
    {
        calls.push_back({QStringLiteral("token"), {token, challenge}, invite, otp});
        co_await gate();
        co_return nextExchange();
    }
    QCoro::Task<api::Result<api::VornixUser>> exchangeCode(QString email, QString code, QString challenge,
                                                           std::optional<QString> invite,
                                                           std::optional<QString> otp) override
    {
        calls.push_back({QStringLiteral("code"), {email, code, challenge}, invite, otp});
        co_await gate();
        co_return nextExchange();
    }
    QCoro::Task<api::Result<api::VornixUser>> login(QString email, QString password) override
    {
        calls.push_back({QStringLiteral("login"), {email, password}, {}, {}});
        co_await gate();
        co_return loginAnswer;
    }
    api::Result<api::GoogleSignInStart> googleAnswer = api::GoogleSignInStart{
        QUrl(QStringLiteral("https://accounts.google.com/o/oauth2/auth?x=1")), QStringLiteral("g-challenge")};
    QCoro::Task<api::Result<api::GoogleSignInStart>> startGoogleSignIn() override
    {
        calls.push_back({QStringLiteral("google"), {}, {}, {}});
        co_await gate();
        co_return googleAnswer;
    }
    QCoro::Task<void> logout() override
    {
        calls.push_back({QStringLiteral("logout"), {}, {}, {}});
        // Nothing else in this class changes authenticated; a successful login or exchange leaves
        // it to the test.
        authenticated = false;
        co_return;
    }

    int count(const QString& op) const
    {
        int n = 0;
        for (const auto& c : calls) {
            n += c.op == op ? 1 : 0;
        }
        return n;
    }

private:
    // Without hold this finishes at once, and the request runs through without suspending. With
    // hold it looks again every millisecond, which needs a running event loop.
    QCoro::Task<void> gate()
    {
        while (hold && released == 0) {
            co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        }
        if (hold) {
            // Each pass uses up one release: with released at 1 and two requests waiting, the
            // first to wake goes on and the other keeps waiting. Setting hold to false lets them
            // all through and leaves the counter alone.
            --released;
        }
    }

    // Token and code exchanges draw from the same queue, so mixed requests share one sequence of
    // answers.
    api::Result<api::VornixUser> nextExchange()
    {
        if (exchangeAnswers.empty()) {
            return api::VornixUser{};
        }
        auto a = exchangeAnswers.front();
        exchangeAnswers.pop_front();
        return a;
    }
};

} // namespace vornix::test
