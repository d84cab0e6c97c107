// The first-call claim against the account client and the development service.
#include "VornixCore/api/ApiFixture.h"

#include "support/DevServerFixture.h"
#include "support/QtPrinters.h"

#include "VornixCore/callflow/AccountLinks.h"
#include "tools/devserver/lib/DevServer.h"

using namespace vornix::callflow;
using vornix::test::await;

namespace {

// Every test gets a freshly seeded service with its own client. SetUp() needs the server running
// before makeClient(), which takes its address.
class AccountLinks : public vornix::test::ApiFixture {
protected:
    void SetUp() override
    {
        ApiFixture::SetUp();
        ASSERT_NO_FATAL_FAILURE(vornix::test::startSeededDevServer(server));
        makeClient(server->baseURL());
    }
    void TearDown() override
    {
        // The base class cleans up while the server still exists, and only then is the server
        // destroyed.
        ApiFixture::TearDown();
        server.reset();
    }

    std::unique_ptr<vornix::devserver::DevServer> server;
};

} // namespace

TEST_F(AccountLinks, FirstCallFromTheAccountService)
{
    const auto user = await(client->login(QStringLiteral("ada@vornix.test"), QStringLiteral("ada-dev-password")));
    ASSERT_TRUE(user.ok());

    AccountFirstCallClaim claim(*client);
    FirstCallClaimer claimer(claim);
    const auto me = await(client->fetchMe());
    ASSERT_TRUE(me.ok());
    const auto pending = me.value().firstCallPending;
    // Compared with a filled optional, so a missing field fails just as false does.
    ASSERT_EQ(pending, std::optional<bool>(true));
    EXPECT_EQ(QCoro::waitFor(claimer.callConnected(user.value().id, pending)),
              FirstCallClaimer::Outcome::celebrating());
    // `pending` was read before the claim and is still true, so the skip must come from the call
    // already being settled.
    EXPECT_EQ(QCoro::waitFor(claimer.callConnected(user.value().id, pending)),
              FirstCallClaimer::Outcome::skipped(FirstCallClaimer::Skip::settled));

    // Signed out: the claim fails unsettled.
    await(client->logout());
    // A new claimer has settled nothing yet, and true is passed by hand, so it goes on to the
    // claim itself, which fails without a sign-in.
    FirstCallClaimer second(claim);
    EXPECT_EQ(QCoro::waitFor(second.callConnected(user.value().id, true)),
              FirstCallClaimer::Outcome::skipped(FirstCallClaimer::Skip::claimFailed));
}
