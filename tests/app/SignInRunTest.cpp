// A new user signs in from the real app under a private X server against the development service,
// through the sign-in screen driven by the automation probe: by the code read from the service's
// mailbox, and later by the mailed link handed over by a second launch. The session token lives in
// the Secret Service (gnome-keyring in a private D-Bus session), so the next launch restores it and
// a sign-out forgets it.
#include "support/AppPairFixture.h"
#include "support/KeyringSession.h"

namespace vornix::test {
namespace {

constexpr auto kAddress = "nora@vornix.test";

class SignInRun : public XvfbFixture {
protected:
    void SetUp() override
    {
        XvfbFixture::SetUp();
        if (IsSkipped())
            return;
        if (!KeyringSession::available())
            GTEST_SKIP() << "dbus-run-session or gnome-keyring-daemon is not installed";
        ASSERT_TRUE(scratch.isValid());
        ASSERT_NO_FATAL_FAILURE(app.makeFolders(scratch.path() + QStringLiteral("/nora")));
        ASSERT_NO_FATAL_FAILURE(startSeededDevServer(server));
        devserver::registerSignalingEndpoint(*server);
        // One keyring for every launch of the test.
        ASSERT_NO_FATAL_FAILURE(keyring.start(app.root));
    }

    // The app still runs (unless the test quit it); use after each step.
    ::testing::AssertionResult allAlive() { return appsAlive({app.started()}, app.output().toStdString()); }

    void TearDown() override
    {
        // The app lived through the last step, quits with exit code 0 and left no crash report.
        if (!IsSkipped())
            expectCleanQuit(app.started());
        app.stop();
        keyring.close();
    }

    QProcessEnvironment appEnvironment() const
    {
        QProcessEnvironment env = app.desktopEnvironment(display());
        env.remove(QString::fromLatin1(api::KeychainHelper::kTestRunnerVariable));
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), keyring.busAddress());
        return env;
    }

    QStringList arguments() const
    {
        return {QStringLiteral("--server-url"), server->baseURL(), QStringLiteral("--data-dir"), app.dataDir(),
                QStringLiteral("--interactive-sign-in")};
    }

    void launch()
    {
        app.freshProcess();
        ASSERT_NO_FATAL_FAILURE(app.launch(server->baseURL(), display(), {QStringLiteral("--interactive-sign-in")},
                                           {QStringLiteral("DBUS_SESSION_BUS_ADDRESS=") + keyring.busAddress()}));
    }

    // Opens a link as the desktop does: a second launch that hands it to the running one and ends.
    void open(const QString& link) const
    {
        QProcess opener;
        opener.setProcessEnvironment(appEnvironment());
        opener.setProcessChannelMode(QProcess::MergedChannels);
        opener.start(qEnvironmentVariable("VORNIX_BINARY_DIR") + QStringLiteral("/app/vornix"),
                     arguments() + QStringList{QStringLiteral("--"), link});
        ASSERT_TRUE(opener.waitForStarted(10000));
        ASSERT_TRUE(waitUntil([&] { return opener.state() == QProcess::NotRunning; }, 15000));
        EXPECT_EQ(opener.exitCode(), 0) << opener.readAll().toStdString();
    }

    // Waits for the panel to show `id`, keeping the development service answering meanwhile.
    bool waitFor(const QString& id, int timeoutMs = 20000)
    {
        return waitUntil([&] { return app.shows(id); }, timeoutMs);
    }

    std::vector<devserver::MailMessage> mailTo(const QString& address) const { return mailsTo(*server, address); }

    bool tokenFileExists() const
    {
        return !QDir(app.root + QStringLiteral("/home/.vornix"))
                    .entryList({QStringLiteral("credentials*")}, QDir::Files)
                    .isEmpty();
    }

    KeyringSession keyring;
    QTemporaryDir scratch;
    std::unique_ptr<devserver::DevServer> server;
    PanelApp app;
};

TEST_F(SignInRun, ANewUserSignsInByCodeAndByLinkAndTheNextLaunchRestoresTheSession)
{
    const QString address = QString::fromLatin1(kAddress);

    // First launch: nobody is signed in, so the panel opens on the e-mail phase.
    ASSERT_NO_FATAL_FAILURE(launch());
    ASSERT_TRUE(waitFor(QStringLiteral("signInAddressField"))) << app.output().toStdString();
    EXPECT_FALSE(app.shows(QStringLiteral("signInButton"))) << "an interactive run has no password form";
    // An invitation opened while signed out travels with the sign-in.
    const QString invite =
        server->store().newInvite(server->store().accountByEmail(QStringLiteral("ada@vornix.test"))->id, address).token;
    ASSERT_NO_FATAL_FAILURE(open(QStringLiteral("vornix://invite?token=") + invite));
    ASSERT_TRUE(app.type(QStringLiteral("signInAddressField"), QStringLiteral("  ") + address, true));
    ASSERT_TRUE(waitFor(QStringLiteral("codeInputField"))) << app.output().toStdString();
    EXPECT_EQ(app.panelItems().value(QStringLiteral("checkEmailAddressLine")),
              QStringLiteral("We sent a link to <b>") + address + QStringLiteral("</b>"));
    ASSERT_TRUE(waitUntil([&] { return mailTo(address).size() == 1; }));
    const QString code = mailTo(address).back().code;
    ASSERT_EQ(code.size(), 6);
    ASSERT_TRUE(allAlive());

    // The sixth digit commits; the screen gives way to the signed-in panel.
    ASSERT_TRUE(app.type(QStringLiteral("codeInputField"), code));
    ASSERT_TRUE(waitFor(QStringLiteral("accountMenuButton"))) << app.output().toStdString();
    ASSERT_TRUE(waitUntil([&] { return app.output().contains(QStringLiteral("[Session] restore succeeded")); }))
        << app.output().toStdString();
    EXPECT_FALSE(app.shows(QStringLiteral("signInView")));
    EXPECT_TRUE(server->store().invites().at(invite).closed) << "the invitation was accepted with the sign-in";
    EXPECT_FALSE(tokenFileExists()) << "the token lives in the Secret Service, not in a file";
    app.stop();
    EXPECT_FALSE(app.output().contains(code)) << "the code never reaches a log";
    ASSERT_TRUE(allAlive());

    // Second launch: the stored session is restored without a sign-in.
    ASSERT_NO_FATAL_FAILURE(launch());
    ASSERT_TRUE(waitUntil([&] { return app.output().contains(QStringLiteral("[Session] restore succeeded after 0")); }))
        << app.output().toStdString();
    ASSERT_TRUE(waitFor(QStringLiteral("accountMenuButton")));
    EXPECT_FALSE(app.shows(QStringLiteral("signInAddressField")));
    ASSERT_TRUE(allAlive());

    // Signing out forgets the token and greets the remembered user.
    ASSERT_TRUE(app.click(QStringLiteral("logOutMenuItem")));
    ASSERT_TRUE(waitFor(QStringLiteral("welcomeBackGreeting"))) << app.output().toStdString();
    EXPECT_TRUE(app.panelItems().value(QStringLiteral("welcomeBackEmail")) == address);
    app.stop();
    ASSERT_TRUE(allAlive());

    // Third launch: nothing to restore; the welcome mails a link to the remembered address, and the
    // link opened by a second launch signs in through the running one.
    ASSERT_NO_FATAL_FAILURE(launch());
    ASSERT_TRUE(waitFor(QStringLiteral("welcomeBackContinueButton"))) << app.output().toStdString();
    EXPECT_TRUE(waitUntil([&] {
        return app.output().contains(QStringLiteral("[Session] no stored token — nothing to restore"));
    })) << app.output().toStdString();
    ASSERT_TRUE(app.click(QStringLiteral("welcomeBackContinueButton")));
    ASSERT_TRUE(waitUntil([&] { return mailTo(address).size() == 2; }));
    ASSERT_TRUE(waitFor(QStringLiteral("codeInputField")));
    const QString link = mailTo(address).back().link;
    ASSERT_TRUE(link.startsWith(QStringLiteral("vornix://auth?token=")));

    ASSERT_NO_FATAL_FAILURE(open(link));
    ASSERT_TRUE(waitFor(QStringLiteral("accountMenuButton"))) << app.output().toStdString();
    app.stop();
    EXPECT_FALSE(app.output().contains(mailTo(address).back().token)) << "the link's token never reaches a log";
    EXPECT_FALSE(app.output().contains(invite)) << "nor does the invitation's";
    ASSERT_TRUE(allAlive());
}

} // namespace
} // namespace vornix::test
