// A first-time user in the real app under a private X server, against the development service:
// the onboarding window takes a new account from the sign-in code through its name and a photo
// from the test camera, the permissions (with the one-time capture check), an invitation and the
// closing page to a ready panel. The next launch goes straight to the panel. Driven only through
// the automation probe and the service's mailbox.
#include "Platform/Paths.h"
#include "support/AppPairFixture.h"

#include <QFileInfo>

namespace vornix::test {
namespace {

constexpr auto kAddress = "nora.kim@vornix.test";
const QString kWindow = QStringLiteral("onboardingWindow");

class OnboardingRun : public XvfbFixture {
protected:
    void SetUp() override
    {
        XvfbFixture::SetUp();
        if (IsSkipped())
            return;
        ASSERT_TRUE(scratch.isValid());
        ASSERT_NO_FATAL_FAILURE(app.makeFolders(scratch.path() + QStringLiteral("/nora")));
        ASSERT_NO_FATAL_FAILURE(startSeededDevServer(server));
        devserver::registerSignalingEndpoint(*server);
    }

    // The app still runs (unless the test quit it); use after each step.
    ::testing::AssertionResult allAlive() { return appsAlive({app.started()}, why()); }

    void TearDown() override
    {
        // The app lived through the last step, quits with exit code 0 and left no crash report.
        if (!IsSkipped())
            expectCleanQuit(app.started());
        app.stop();
        QFile::remove(credentialFile());
    }

    // The test run's credential file of this test alone (the store keys it by the variable's value).
    QString runnerId() const { return QStringLiteral("onboarding-run-") + QFileInfo(scratch.path()).fileName(); }
    QString credentialFile() const
    {
        return QDir(platform::Paths::tempDir())
            .filePath(QStringLiteral("vornix-test-credentials/credentials-") + api::KeychainHelper::sanitize(runnerId())
                      + QStringLiteral(".json"));
    }

    // A first run as an installed copy has it: the real sign-in screens and the first-run window;
    // the token is kept in the test run's credential file.
    void launch()
    {
        app.freshProcess();
        ASSERT_NO_FATAL_FAILURE(app.launch(
            server->baseURL(), display(), {QStringLiteral("--interactive-sign-in"), QStringLiteral("--onboarding")},
            {QString::fromLatin1(api::KeychainHelper::kTestRunnerVariable) + u'=' + runnerId()}));
    }

    QMap<QString, QString> onboarding() const { return app.windowItems(kWindow); }
    bool onPage(const QString& id, int timeoutMs = 20000)
    {
        return waitUntil([&] { return onboarding().contains(id); }, timeoutMs);
    }
    // Clicks once the button is there and enabled.
    bool clickWhenReady(const QString& id, int timeoutMs = 20000)
    {
        return waitUntil([&] { return app.click(id); }, timeoutMs);
    }
    QString codeFor(const QString& address) const
    {
        const auto mails = mailsTo(*server, address);
        return mails.empty() ? QString() : mails.back().code;
    }
    std::string why() { return app.output().toStdString(); }

    QTemporaryDir scratch;
    std::unique_ptr<devserver::DevServer> server;
    PanelApp app;
};

TEST_F(OnboardingRun, ANewAccountReachesAReadyPanelAndTheNextLaunchSkipsOnboarding)
{
    const QString address = QString::fromLatin1(kAddress);
    ASSERT_NO_FATAL_FAILURE(launch());
    ASSERT_TRUE(allAlive());

    // Sign in by the code from the mailbox.
    ASSERT_TRUE(onPage(QStringLiteral("onboardingEmailField"))) << why();
    EXPECT_EQ(onboarding().value(QStringLiteral("onboardingTitle")), QStringLiteral("Sign in to get started"));
    EXPECT_FALSE(app.windowItems(QStringLiteral("menuBarPanel")).contains(QString())) << "the first run's face";
    ASSERT_TRUE(app.type(QStringLiteral("onboardingEmailField"), address, true));
    ASSERT_TRUE(onPage(QStringLiteral("onboardingEnterCode"))) << why();
    EXPECT_EQ(onboarding().value(QStringLiteral("onboardingTitle")), QStringLiteral("Check your inbox"));
    EXPECT_TRUE(onboarding().contains(QStringLiteral("onboardingOpenMail")));
    ASSERT_TRUE(app.click(QStringLiteral("onboardingEnterCode")));
    ASSERT_TRUE(onPage(QStringLiteral("codeInputField"))) << why();
    ASSERT_TRUE(waitUntil([&] { return !codeFor(address).isEmpty(); }));
    ASSERT_TRUE(app.type(QStringLiteral("codeInputField"), codeFor(address)));
    ASSERT_TRUE(allAlive());

    // Name and a photo from the test camera.
    ASSERT_TRUE(onPage(QStringLiteral("onboardingFirstName"))) << why();
    EXPECT_EQ(onboarding().value(QStringLiteral("onboardingFirstName")), QString()) << "a new account has no name";
    ASSERT_TRUE(app.type(QStringLiteral("onboardingFirstName"), QStringLiteral("Nora")));
    ASSERT_TRUE(app.type(QStringLiteral("onboardingLastName"), QStringLiteral("Kim")));
    ASSERT_TRUE(app.click(QStringLiteral("onboardingTakePhoto")));
    ASSERT_TRUE(clickWhenReady(QStringLiteral("onboardingSnapPhoto"))) << why();
    ASSERT_TRUE(onPage(QStringLiteral("onboardingRemovePhoto"))) << "the taken photo waits for the save; " << why();
    ASSERT_TRUE(app.click(QStringLiteral("onboardingProfileContinue")));
    ASSERT_TRUE(allAlive());

    // Permissions: this display can be captured; the one-time check completes the step.
    ASSERT_TRUE(onPage(QStringLiteral("onboardingPermissionsSkip"))) << why();
    EXPECT_TRUE(onboarding().contains(QStringLiteral("onboardingAllowMicrophoneAllowed")));
    ASSERT_TRUE(clickWhenReady(QStringLiteral("onboardingConfirmCapture")));
    ASSERT_TRUE(onPage(QStringLiteral("onboardingPermissionsContinue"))) << why();
    EXPECT_EQ(onboarding().value(QStringLiteral("onboardingProgress")), QStringLiteral("3 of 4 done"));
    ASSERT_TRUE(app.click(QStringLiteral("onboardingPermissionsContinue")));
    ASSERT_TRUE(allAlive());

    // An invitation, then on to the closing page.
    ASSERT_TRUE(onPage(QStringLiteral("onboardingInviteEmail0"))) << why();
    ASSERT_TRUE(app.type(QStringLiteral("onboardingInviteEmail0"), QStringLiteral("friend@elsewhere.test")));
    ASSERT_TRUE(clickWhenReady(QStringLiteral("onboardingSendInvite")));
    ASSERT_TRUE(onPage(QStringLiteral("onboardingInviteContinue"))) << why();
    EXPECT_EQ(onboarding().value(QStringLiteral("onboardingInviteSentText")),
              QStringLiteral("Invite sent to friend@elsewhere.test"));
    ASSERT_TRUE(app.click(QStringLiteral("onboardingInviteContinue")));
    ASSERT_TRUE(onPage(QStringLiteral("onboardingStartPairing"))) << why();
    EXPECT_EQ(onboarding().value(QStringLiteral("onboardingTitle")), QStringLiteral("You\u2019re all set, Nora"));
    ASSERT_TRUE(app.click(QStringLiteral("onboardingStartPairing")));
    ASSERT_TRUE(allAlive());

    // A ready panel, and the account as the user left it.
    ASSERT_TRUE(waitUntil([&] { return app.shows(QStringLiteral("accountMenuButton")); })) << why();
    EXPECT_FALSE(onboarding().contains(QString())) << "the window is gone";
    const auto* account = server->store().accountByEmail(address);
    ASSERT_NE(account, nullptr);
    EXPECT_EQ(account->firstName, QStringLiteral("Nora"));
    EXPECT_EQ(account->lastName, QStringLiteral("Kim"));
    EXPECT_FALSE(account->avatarJpeg.isEmpty());
    bool invited = false;
    for (const auto& [token, invite] : server->store().invites())
        invited = invited || (invite.email == QLatin1String("friend@elsewhere.test") && invite.senderId == account->id);
    EXPECT_TRUE(invited);
    app.stop();
    EXPECT_TRUE(app.output().contains(QStringLiteral("[Onboarding] window shown on step(signIn)"))) << why();
    EXPECT_TRUE(app.output().contains(QStringLiteral("[Onboarding] finished")));
    EXPECT_FALSE(app.output().contains(codeFor(address))) << "the code never reaches a log";
    ASSERT_TRUE(allAlive());

    // The next launch restores the session and goes straight to the panel.
    ASSERT_NO_FATAL_FAILURE(launch());
    ASSERT_TRUE(waitUntil([&] { return app.shows(QStringLiteral("accountMenuButton")); })) << why();
    EXPECT_FALSE(onboarding().contains(QString()));
    app.stop();
    EXPECT_TRUE(app.output().contains(QStringLiteral("[App] Vornix launched"))) << why();
    EXPECT_FALSE(app.output().contains(QStringLiteral("[Onboarding] window shown"))) << why();
    ASSERT_TRUE(allAlive());
}

} // namespace
} // namespace vornix::test
