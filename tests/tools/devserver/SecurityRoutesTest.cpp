// The development service's password and two-factor routes: codes of the authenticator are good
// within one step either side and only once, backup codes are used up, the first set of backup
// codes comes without a credential only right after two-factor was turned on, and every other
// security change needs the password or a code.
#include <gtest/gtest.h>

#include "support/DevServerFixture.h"
#include "tools/devserver/lib/DevCrypto.h"

namespace vornix::test {
namespace {

using nlohmann::json;

QByteArray body(const json& j)
{
    return QByteArray::fromStdString(j.dump());
}

class SecurityRoutes : public DevServerTest {
protected:
    void SetUp() override
    {
        DevServerTest::SetUp();
        server->store().setClock([this] { return now; });
        token = signIn(QStringLiteral("ada@vornix.test"), QStringLiteral("ada-dev-password"));
    }

    // Sets up and turns on two-factor with the current step's code; returns the key.
    QByteArray enableTwoFactor()
    {
        const auto setup = authed("POST", QStringLiteral("/api/v1/me/two_factor/setup"), token);
        EXPECT_EQ(setup.status, 200);
        const QByteArray k = *devserver::base32Decode(QString::fromStdString(setup.json()["secret"]));
        EXPECT_EQ(authed("POST", QStringLiteral("/api/v1/me/two_factor/enable"), token,
                         body({{"code", devserver::totpCode(k, now).toStdString()}}))
                      .status,
                  200);
        return k;
    }
    std::string codeAt(const QByteArray& k, qint64 offsetSeconds) const
    {
        return devserver::totpCode(k, now.addSecs(offsetSeconds)).toStdString();
    }
    HttpReply backupCodes(const json& credential)
    {
        return authed("POST", QStringLiteral("/api/v1/me/two_factor/backup_codes"), token, body(credential));
    }
    HttpReply disable(const json& credential)
    {
        return authed("DELETE", QStringLiteral("/api/v1/me/two_factor/disable"), token, body(credential));
    }

    QDateTime now = QDateTime::fromSecsSinceEpoch(1'700'000'010, Qt::UTC);
    QString token;
};

TEST_F(SecurityRoutes, AuthenticatorCodesCountOneStepEitherSideAndOnlyOnce)
{
    const QByteArray k = enableTwoFactor();
    ASSERT_EQ(backupCodes(json::object()).status, 200); // the first set
    now = now.addSecs(300);

    struct Case {
        qint64 offset;
        int status;
    };
    // Offsets from the present step; each accepted code is then used up.
    for (const Case& c : {Case{-60, 422}, Case{60, 422}, Case{-30, 200}, Case{-30, 422}, Case{0, 200}, Case{0, 422},
                          Case{30, 200}, Case{30, 422}}) {
        SCOPED_TRACE(c.offset);
        EXPECT_EQ(backupCodes({{"code", codeAt(k, c.offset)}}).status, c.status);
    }
    // Once a later step's code was taken, an earlier step's unused code is no good either.
    now = now.addSecs(30);
    EXPECT_EQ(backupCodes({{"code", codeAt(k, -30)}}).status, 422);
    EXPECT_EQ(backupCodes({{"code", codeAt(k, 30)}}).status, 200);
}

TEST_F(SecurityRoutes, FirstBackupCodesComeWithoutCredentialOnceRightAfterEnabling)
{
    enableTwoFactor();
    const auto first = backupCodes(json::object());
    ASSERT_EQ(first.status, 200);
    EXPECT_EQ(first.json()["backup_codes"].size(), 10u);
    // Once issued, more codes need a credential.
    EXPECT_EQ(backupCodes(json::object()).status, 422);
    EXPECT_EQ(backupCodes({{"current_password", "ada-dev-password"}}).status, 200);

    // Too late after enabling: refused, and not offered again.
    const auto disabled = disable({{"current_password", "ada-dev-password"}});
    ASSERT_EQ(disabled.status, 200);
    now = now.addSecs(60);
    enableTwoFactor();
    now = now.addSecs(11 * 60);
    EXPECT_EQ(backupCodes(json::object()).status, 422);
    now = now.addSecs(-11 * 60);
    EXPECT_EQ(backupCodes(json::object()).status, 422);
}

TEST_F(SecurityRoutes, ReauthenticationTakesPasswordCodeOrUnusedBackupCode)
{
    const QByteArray k = enableTwoFactor();
    const auto first = backupCodes(json::object());
    ASSERT_EQ(first.status, 200);
    const std::string backup = first.json()["backup_codes"][3];
    now = now.addSecs(90);

    EXPECT_EQ(backupCodes({{"current_password", "wrong"}}).status, 422);
    EXPECT_EQ(backupCodes({{"code", "12345678"}}).status, 422);
    // A backup code is good once, and only of the set that is current.
    const auto renewed = backupCodes({{"code", backup}});
    ASSERT_EQ(renewed.status, 200);
    EXPECT_EQ(backupCodes({{"code", backup}}).status, 422);
    const std::string fresh = renewed.json()["backup_codes"][0];
    EXPECT_EQ(disable({{"code", "nope"}}).status, 422);
    EXPECT_EQ(disable({{"code", fresh}}).status, 200);

    // Off: refused with a reason, whatever the credential.
    for (const json& credential : {json{{"current_password", "ada-dev-password"}}, json{{"code", codeAt(k, 0)}}}) {
        const auto d = disable(credential);
        EXPECT_EQ(d.status, 403);
        EXPECT_EQ(d.json()["error"], "Two-factor authentication is off");
        EXPECT_EQ(backupCodes(credential).status, 403);
    }
}

TEST_F(SecurityRoutes, PasswordChangeChecksCurrentPasswordAndConfirmation)
{
    const auto change = [&](const char* current, const char* next, const char* confirmation) {
        return authed("PATCH", QStringLiteral("/api/v1/me/password"), token,
                      body({{"current_password", current},
                            {"new_password", next},
                            {"new_password_confirmation", confirmation}}))
            .status;
    };
    struct Case {
        const char* current;
        const char* next;
        const char* confirmation;
        int status;
    };
    for (const Case& c : {Case{"wrong", "a-new-password", "a-new-password", 422},
                          Case{"ada-dev-password", "a-new-password", "a-new-passwort", 422},
                          Case{"ada-dev-password", "short", "short", 422}}) {
        SCOPED_TRACE(c.current + std::string("/") + c.next + "/" + c.confirmation);
        EXPECT_EQ(change(c.current, c.next, c.confirmation), c.status);
    }
    ASSERT_EQ(change("ada-dev-password", "a-new-password", "a-new-password"), 200);
    // The old password no longer signs in; the new one does, and the session is still good.
    EXPECT_EQ(call("POST", QStringLiteral("/api/v1/session"),
                   body({{"email", "ada@vornix.test"}, {"password", "ada-dev-password"}}))
                  .status,
              401);
    EXPECT_FALSE(signIn(QStringLiteral("ada@vornix.test"), QStringLiteral("a-new-password")).isEmpty());
    EXPECT_EQ(authed("GET", QStringLiteral("/api/v1/me"), token).status, 200);
}

} // namespace
} // namespace vornix::test
