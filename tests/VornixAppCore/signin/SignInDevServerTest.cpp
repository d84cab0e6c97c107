// The sign-in model over the real account client and the development service on loopback: the
// six-digit code is read from the service's mailbox, as a person reads their e-mail.
#include <gtest/gtest.h>

#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <nlohmann/json.hpp>

#include "VornixAppCore/signin/SessionRestoreLoop.h"
#include "VornixAppCore/signin/SignInViewModel.h"
#include "support/DevServerFixture.h"
#include "support/LogCapture.h"
#include "support/LogCheck.h"
#include "support/TestUtil.h"
#include "tests/VornixCore/api/ApiFixture.h"

namespace vornix::test {
namespace {

using signin::Phase;

// Runs the model against a service process of its own for each test. Requests take real time here,
// so every step ends in a waitUntil, while the model's and loop's own timers still use the manual
// clock.
class SignInDevServer : public ApiFixture {
protected:
    void SetUp() override
    {
        ApiFixture::SetUp();
        // A fatal failure inside a helper only leaves the helper. The wrapper stops SetUp as well,
        // since the next line would otherwise use a server that never started.
        ASSERT_NO_FATAL_FAILURE(startSeededDevServer(server));
        makeClient(server->baseURL());
        // Built from the inside out: the account refers to the client and the model to the
        // account, so this order has to stay.
        account = std::make_unique<signin::VornixAPISignInAccount>(*client);
        model = std::make_unique<signin::SignInViewModel>(*account, defaults(), clock, [this] { ++restores; });
    }

    void TearDown() override
    {
        // Undone in the reverse order, each object before the one it refers to. The server goes
        // last, after the base class has finished with the client that talks to it.
        model.reset();
        account.reset();
        ApiFixture::TearDown();
        server.reset();
    }

    // Asks the service directly, through its own network manager, and blocks until the answer is
    // in. The client under test takes no part, so reading mail does not disturb its state.
    std::vector<nlohmann::json> mails(const QString& to)
    {
        QNetworkAccessManager nam;
        QNetworkReply* reply =
            nam.get(QNetworkRequest(QUrl(server->baseURL() + QStringLiteral("/dev/mailbox?to=") + to)));
        EXPECT_TRUE(waitUntil([&] { return reply->isFinished(); }));
        // The body is read before the reply is deleted. Text that is not JSON makes the parser
        // throw, which fails the test.
        const auto box = nlohmann::json::parse(reply->readAll().toStdString());
        delete reply;
        return box["messages"].get<std::vector<nlohmann::json>>();
    }

    std::unique_ptr<DevServer> server;
    std::unique_ptr<signin::VornixAPISignInAccount> account;
    std::unique_ptr<signin::SignInViewModel> model;
    int restores = 0;
};

TEST_F(SignInDevServer, SignsInByTheCodeFromTheMailboxOnce)
{
    platform::LogCapture logs;
    const QString email = QStringLiteral("ben@vornix.test");
    model->setEmail(email);
    model->sendMagicLink();
    // Both conditions are needed: the phase shows that the request succeeded, and the loading flag
    // shows that it has ended, so the next action is not ignored as a second one.
    ASSERT_TRUE(waitUntil([&] { return model->phase() == Phase::checkEmail(email) && !model->isLoading(); }));
    const auto box = mails(email);
    // A single message proves that one request sent one mail, and makes back() below unambiguous.
    ASSERT_EQ(box.size(), 1u);
    // The code is handled as text throughout, so leading zeros survive.
    const QString code = QString::fromStdString(box.back()["code"].get<std::string>());
    ASSERT_EQ(code.size(), 6);

    // Typed with spaces; the field commits on the sixth digit and again on Return.
    model->filterCode(code.left(3) + QStringLiteral(" ") + code.mid(3));
    model->submitCode();
    // This call comes while the first exchange is still on the network. It must be ignored, since
    // a second exchange of the same code could end in an error over a sign-in that worked.
    model->submitCode();
    ASSERT_TRUE(waitUntil([&] { return restores == 1 && !model->isLoading(); }));
    EXPECT_TRUE(client->isAuthenticated());
    EXPECT_EQ(client->currentUser()->email, email);
    EXPECT_EQ(model->phase(), Phase::checkEmail(email)); // no error from a second exchange
    EXPECT_EQ(defaults().stringValue(signin::kLastMethodKey), QStringLiteral("email"));
    EXPECT_TRUE(logged(logs, QStringLiteral("[SignIn] exchange ignored")));
    // Neither the code nor the session token may show up in the log, although the log does record
    // the ignored exchange.
    EXPECT_TRUE(notLogged(logs, code));
    EXPECT_TRUE(notLogged(logs, *client->token()));
}

TEST_F(SignInDevServer, AWrongCodeAndAnotherDevicesLinkShowTheirErrors)
{
    const QString email = QStringLiteral("ada@vornix.test");
    model->setEmail(email);
    model->sendMagicLink();
    ASSERT_TRUE(waitUntil([&] { return model->phase() == Phase::checkEmail(email) && !model->isLoading(); }));
    const QString code = QString::fromStdString(mails(email).back()["code"].get<std::string>());
    // Picks a code that is surely wrong: 000000, or 111111 in the rare case that 000000 was
    // mailed. It keeps six digits, because a shorter one would be refused before reaching the
    // service.
    model->filterCode(code == QLatin1String("000000") ? QStringLiteral("111111") : QStringLiteral("000000"));
    model->submitCode();
    ASSERT_TRUE(waitUntil([&] { return !model->isLoading(); }));
    EXPECT_EQ(model->phase().kind, Phase::Kind::error);
    EXPECT_FALSE(client->isAuthenticated());

    // The link of a request made by another device does not work with this device's challenge.
    ASSERT_TRUE(await(client->requestMagicLink(email)).ok());
    // That request went straight to the client, past the model, so the model still holds the
    // challenge of its own earlier request. The newest mail therefore carries a link that does not
    // match it.
    const QString foreignLink = QString::fromStdString(mails(email).back()["token"].get<std::string>());
    model->runExchange(signin::PendingExchange::magicLink(foreignLink), std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return !model->isLoading(); }));
    EXPECT_EQ(model->phase(), Phase::failed(signin::SignInError::of(signin::SignInError::Kind::deviceMismatch)));
    EXPECT_EQ(restores, 0);
}

TEST_F(SignInDevServer, AStoredTokenIsRestoredAndARefusedOneSignsOut)
{
    platform::LogCapture logs;
    // Signs in by password without the model, only to give the client a token that the loop can
    // restore.
    ASSERT_TRUE(await(client->login(QStringLiteral("ada@vornix.test"), QStringLiteral("ada-dev-password"))).ok());
    int restored = 0;
    int refused = 0;
    // The check for a token and the fetch come from the real client; the test supplies just the
    // two endings. The counters are declared before the loop because its callbacks refer to them.
    signin::SessionRestoreLoop loop(signin::accountRestoreOperations(
                                        *client, [&] { ++restored; },
                                        [&]() -> QCoro::Task<void> {
                                            ++refused;
                                            co_await client->logout();
                                        }),
                                    clock);
    loop.start();
    ASSERT_TRUE(waitUntil([&] { return restored == 1; }));
    EXPECT_TRUE(logged(logs, QStringLiteral("[Session] restore succeeded after 0 failure(s)")));

    // The service forgets the session: the next restore is refused and signs out.
    client->setToken(QStringLiteral("not-a-session-the-service-knows"));
    loop.start();
    // The counter rises before the logout is awaited, so it alone would end the wait too early.
    // The second condition waits for the token to be gone.
    ASSERT_TRUE(waitUntil([&] { return refused == 1 && !client->isAuthenticated(); }));
    EXPECT_TRUE(logged(logs, QStringLiteral("[Session] restore refused (401)")));
    EXPECT_TRUE(notLogged(logs, QStringLiteral("not-a-session-the-service-knows")));
    // Idle and not waiting: a refusal is final and schedules no retry.
    EXPECT_EQ(loop.phase(), signin::SessionRestoreLoop::Phase::idle);
}

} // namespace
} // namespace vornix::test
