// The security tab's and sheets' steps against the development service with the real account
// client: turning two-factor on with a code computed from the shown secret, signing in again with
// a code, new backup codes behind a re-authentication, turning it off, changing the password; and
// none of the secrets in any log line.
#include <gtest/gtest.h>

#include <QNetworkAccessManager>
#include <QNetworkReply>

#include "VornixCore/account/SecurityModels.h"
#include "support/DevServerFixture.h"
#include "support/LogCapture.h"
#include "support/LogCheck.h"
#include "support/TestUtil.h"
#include "tests/VornixCore/api/ApiFixture.h"
#include "tools/devserver/lib/DevCrypto.h"

namespace vornix::test {
namespace {

using account::ChangePasswordModel;
using account::SecurityTabModel;
using account::TwoFactorSetupModel;
using Action = SecurityTabModel::ReauthAction;

const QString kEmail = QStringLiteral("ada@vornix.test");
const QString kPassword = QStringLiteral("ada-dev-password");

class SecurityDevServer : public ApiFixture {
protected:
    void SetUp() override
    {
        ApiFixture::SetUp();
        ASSERT_NO_FATAL_FAILURE(startSeededDevServer(server));
        server->store().setClock([this] { return now; });
        makeClient(server->baseURL());
        securityApi = std::make_unique<account::VornixSecurityApi>(*client);
        ASSERT_TRUE(await(client->login(kEmail, kPassword)).ok());
    }
    void TearDown() override
    {
        securityApi.reset();
        ApiFixture::TearDown();
        server.reset();
    }

    // The authenticator app: the code for the present step, then the clock moves on a step so the
    // next code is a fresh one.
    QString authenticatorCode()
    {
        const QString code = devserver::totpCode(*devserver::base32Decode(secret), now);
        now = now.addSecs(30);
        return code;
    }

    // Turns two-factor on through the set-up sheet; returns the codes the tab shows.
    QStringList enableThroughSheet(SecurityTabModel& tab)
    {
        TwoFactorSetupModel sheet(*securityApi, [&tab](const QStringList& codes) { tab.setupSucceeded(codes); });
        await(sheet.beginSetup());
        EXPECT_TRUE(sheet.setup());
        if (!sheet.setup()) {
            return {};
        }
        secret = sheet.setup()->secret;
        sheet.verificationCode = authenticatorCode();
        await(sheet.enable());
        EXPECT_FALSE(sheet.isPresented());
        EXPECT_FALSE(sheet.errorMessage()) << sheet.errorMessage()->toStdString();
        return tab.backupCodesToShow() ? tab.backupCodesToShow()->codes : QStringList{};
    }

    QDateTime now = QDateTime::fromSecsSinceEpoch(1'700'000'010, Qt::UTC);
    std::unique_ptr<DevServer> server;
    std::unique_ptr<account::VornixSecurityApi> securityApi;
    QString secret;
};

TEST_F(SecurityDevServer, TwoFactorOnSignInWithCodeNewCodesThenOff)
{
    platform::LogCapture capture;
    SecurityTabModel tab(*securityApi);
    tab.appear();
    EXPECT_FALSE(tab.otpEnabled());

    const QStringList first = enableThroughSheet(tab);
    ASSERT_EQ(first.size(), 10);
    EXPECT_TRUE(tab.otpEnabled());
    ASSERT_TRUE(waitUntil([&] { return tab.backupCodesRemaining() == 10; }));
    tab.dismissBackupCodes();

    // Out and in again: the password alone is not enough any more.
    await(client->logout());
    const auto challenge = await(client->requestMagicLink(kEmail));
    ASSERT_TRUE(challenge.ok());
    const QString emailed = server->store().mailbox().back().code;
    auto again = await(client->exchangeCode(kEmail, emailed, challenge.value(), std::nullopt, std::nullopt));
    EXPECT_EQ(again.error().kind, api::VornixAPIError::Kind::otpRequired);
    again = await(client->exchangeCode(kEmail, emailed, challenge.value(), std::nullopt, authenticatorCode()));
    ASSERT_TRUE(again.ok());
    EXPECT_TRUE(again.value().otpEnabled);

    // New codes: a wrong password keeps the sheet open; a backup code of the first set works once.
    SecurityTabModel reopened(*securityApi);
    reopened.appear();
    EXPECT_TRUE(reopened.otpEnabled());
    reopened.beginReauth(Action::backupCodes);
    reopened.setReauthValue(QStringLiteral("not-it"));
    await(reopened.submitReauth());
    EXPECT_EQ(reopened.reauthError(), SecurityTabModel::passwordRefusedText);
    ASSERT_TRUE(reopened.reauthAction());
    reopened.toggleReauthMode();
    reopened.setReauthValue(first[0]);
    await(reopened.submitReauth());
    ASSERT_TRUE(reopened.backupCodesToShow());
    const QStringList renewed = reopened.backupCodesToShow()->codes;
    EXPECT_EQ(renewed.size(), 10);
    EXPECT_FALSE(renewed.contains(first[1]));
    reopened.dismissBackupCodes();

    // Off, with the authenticator; a used code is refused first.
    reopened.beginReauth(Action::disable);
    reopened.toggleReauthMode();
    reopened.setReauthValue(first[0]);
    await(reopened.submitReauth());
    EXPECT_EQ(reopened.reauthError(), SecurityTabModel::codeRefusedText);
    reopened.setReauthValue(authenticatorCode());
    await(reopened.submitReauth());
    EXPECT_FALSE(reopened.reauthAction());
    EXPECT_FALSE(reopened.otpEnabled());
    ASSERT_TRUE(waitUntil([&] { return client->currentUser() && !client->currentUser()->otpEnabled; }));

    for (const QString& secretText : QStringList{secret, first[0], first[5], renewed[0], kPassword}) {
        EXPECT_TRUE(notLogged(capture, secretText));
    }
}

TEST_F(SecurityDevServer, PasswordChangeRefusesAWrongCurrentPasswordThenChanges)
{
    platform::LogCapture capture;
    ChangePasswordModel sheet(*securityApi);
    sheet.currentPassword = QStringLiteral("wrong-one");
    sheet.newPassword = QStringLiteral("a-better-password");
    sheet.confirmPassword = QStringLiteral("a-better-password");
    await(sheet.submit());
    EXPECT_EQ(sheet.errorMessage(), QStringLiteral("Server error (422)"));
    EXPECT_TRUE(sheet.isPresented());
    EXPECT_TRUE(client->isAuthenticated()); // a refused password is no lost session

    sheet.currentPassword = kPassword;
    await(sheet.submit());
    EXPECT_FALSE(sheet.isPresented());
    await(client->logout());
    EXPECT_EQ(await(client->login(kEmail, kPassword)).error().kind, api::VornixAPIError::Kind::unauthorized);
    EXPECT_TRUE(await(client->login(kEmail, QStringLiteral("a-better-password"))).ok());
    EXPECT_TRUE(notLogged(capture, QStringLiteral("a-better-password")));
    EXPECT_TRUE(notLogged(capture, kPassword));
}

TEST_F(SecurityDevServer, SetUpForAnAccountThatHasTwoFactorAlreadySaysSo)
{
    SecurityTabModel tab(*securityApi);
    ASSERT_EQ(enableThroughSheet(tab).size(), 10);
    TwoFactorSetupModel sheet(*securityApi, {});
    await(sheet.beginSetup());
    EXPECT_FALSE(sheet.setup());
    EXPECT_EQ(sheet.errorMessage(), QStringLiteral("Two-factor authentication is already on"));
}

} // namespace
} // namespace vornix::test
