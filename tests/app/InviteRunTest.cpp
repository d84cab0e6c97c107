// One real app process under a private X server, signed in as a demo account of the development
// service running in this test, driven only through its panel: a contact request from the other
// demo account shows as a card and is accepted from it; an address is invited, shows as pending,
// is resent and cancelled. Invitation links opened while signed in are accepted, each answer shown
// as the panel's notice.
#include "support/AppPairFixture.h"

namespace {

using vornix::test::waitUntil;

class InviteRun : public vornix::test::AppPairFixture {
protected:
    // Opens a link as the desktop does: a second launch that hands it to the running one and ends.
    void open(vornix::test::PanelApp& app, const QString& link)
    {
        QProcess opener;
        QProcessEnvironment env = app.desktopEnvironment(display());
        env.remove(QString::fromLatin1(vornix::api::KeychainHelper::kTestRunnerVariable));
        opener.setProcessEnvironment(env);
        opener.setProcessChannelMode(QProcess::MergedChannels);
        opener.start(qEnvironmentVariable("VORNIX_BINARY_DIR") + QStringLiteral("/app/vornix"),
                     {QStringLiteral("--server-url"), server->baseURL(), QStringLiteral("--data-dir"), app.dataDir(),
                      QStringLiteral("--"), link});
        ASSERT_TRUE(opener.waitForStarted(10000));
        ASSERT_TRUE(waitUntil([&] { return opener.state() == QProcess::NotRunning; }, 15000));
        EXPECT_EQ(opener.exitCode(), 0) << opener.readAll().toStdString();
    }

    // Opens an invitation link and waits for its notice in the panel.
    void expectNotice(const QString& token, const QString& message)
    {
        const int before = int(a.output().count(QStringLiteral("[Invite] deep link: ")));
        ASSERT_NO_FATAL_FAILURE(open(a, QStringLiteral("vornix://invite?token=") + token));
        ASSERT_TRUE(waitUntil(
            [&] { return int(a.output().count(QStringLiteral("[Invite] deep link: "))) == before + 1; }, 20000))
            << a.output().toStdString();
        EXPECT_TRUE(a.output().contains(QStringLiteral("[Invite] deep link: ") + message)) << a.output().toStdString();
        // The notice shows for a few seconds, so it is read at once.
        EXPECT_TRUE(waitUntil(
            [&] { return a.panelItems().value(QStringLiteral("inviteNoticeMessage")).contains(message); }, 5000))
            << a.panelItems().value(QStringLiteral("inviteNoticeMessage")).toStdString();
    }
};

// Ben invited Ada's address: the link accepts it (they are connected), a second opening says they
// already are, an invitation meant for another address and an unknown one are refused, each with
// its notice; no link's token reaches the log.
TEST_F(InviteRun, InvitationLinksWhileSignedInAreAcceptedAndEachAnswerIsShown)
{
    auto& store = server->store();
    store.disconnect(1, 2);
    ASSERT_NO_FATAL_FAILURE(launch(a, QStringLiteral("a"), 1));
    ASSERT_TRUE(waitUntil([&] { return a.shows(QStringLiteral("accountMenuButton")); }, 30000))
        << a.output().toStdString();
    const QString forAda = store.newInvite(2, QStringLiteral("ada@vornix.test")).token;
    const QString forDora = store.newInvite(2, QStringLiteral("dora@vornix.test")).token;
    const QString unknown = QStringLiteral("no-such-invitation");

    ASSERT_NO_FATAL_FAILURE(expectNotice(forAda, QStringLiteral("You and Ben are connected")));
    EXPECT_EQ(store.account(1)->contacts.count(2), 1u);
    EXPECT_TRUE(store.invites().at(forAda).closed);
    EXPECT_TRUE(waitUntil([&] { return !contactRow(a, QStringLiteral("Ben")).isEmpty(); }, 30000))
        << "the contact list was refreshed";
    ASSERT_NO_FATAL_FAILURE(expectNotice(forAda, QStringLiteral("You and Ben are already connected")));
    // Strangers again, so the service answers for the address, not for the contact.
    store.disconnect(1, 2);
    ASSERT_NO_FATAL_FAILURE(expectNotice(
        forDora,
        QStringLiteral("This invitation was sent to dora@vornix.test. Sign in with that address to accept it.")));
    EXPECT_FALSE(store.invites().at(forDora).closed);
    ASSERT_NO_FATAL_FAILURE(expectNotice(unknown, QStringLiteral("This invitation is no longer open")));

    a.stop();
    EXPECT_EQ(a.process->exitCode(), 0);
    for (const QString& token : {forAda, forDora, unknown})
        EXPECT_FALSE(a.output().contains(token)) << "an invitation's token reached the log";
    ASSERT_TRUE(allAlive());
}

TEST_F(InviteRun, InviteResendCancelAndAcceptARequestFromThePanel)
{
    auto& store = server->store();
    // Ada and Ben start as strangers; Ben has asked to become Ada's contact.
    store.disconnect(1, 2);
    const qint64 requestId = store.newContactRequest(2, QStringLiteral("ada@vornix.test"), QStringLiteral("Ada")).id;
    ASSERT_NO_FATAL_FAILURE(launch(a, QStringLiteral("a"), 1));
    const auto trace = [&] { return a.output().toStdString(); };
    ASSERT_TRUE(allAlive());

    // No contacts and nothing pending: the empty invite menu with the form, and Ben's card.
    const QString accept = QStringLiteral("popoverRequestAccept_%1").arg(requestId);
    ASSERT_TRUE(waitUntil([&] { return a.shows(accept); }, 30000)) << trace();
    EXPECT_TRUE(a.shows(QStringLiteral("popoverRequestDecline_%1").arg(requestId)));
    // Once the contact list is fetched (empty).
    ASSERT_TRUE(waitUntil([&] { return a.shows(QStringLiteral("emptyInviteMenu")); }, 30000)) << trace();
    ASSERT_TRUE(allAlive());

    // Invites an address: typed as given, committed by Return, sent by the button; the service's
    // request for it (in lower case), or 0.
    const auto invite = [&](const char* typed, const QString& address) -> qint64 {
        const QByteArray op =
            QByteArray(R"({"op":"type","id":"inviteEmailField","text":")") + typed + R"(","submit":true})";
        EXPECT_TRUE(a.probe(op).value(QStringLiteral("ok")).toBool());
        EXPECT_TRUE(waitUntil(
            [&] { return a.panelItems().value(QStringLiteral("sendInvitesButton")) == "Send invite"; }, 5000));
        EXPECT_TRUE(a.click(QStringLiteral("sendInvitesButton")));
        const QString sent = QStringLiteral("[E2E] invites-sent delivered=%1 refused=0").arg(address);
        EXPECT_TRUE(waitUntil([&] { return a.output().contains(sent); }, 15000)) << trace();
        for (const auto& [id, r] : store.contactRequests()) {
            if (r.senderId == 1 && r.recipientEmail == address)
                return id;
        }
        return 0;
    };

    const qint64 inviteId = invite("Dora@Vornix.test", QStringLiteral("dora@vornix.test"));
    ASSERT_NE(inviteId, 0);
    EXPECT_TRUE(a.output().contains(QStringLiteral("[Invite] sent=1 refused=0")));
    const QString row = QStringLiteral("pendingInviteRow_%1").arg(inviteId);
    ASSERT_TRUE(waitUntil([&] { return a.shows(row); }, 15000)) << trace();
    EXPECT_TRUE(a.shows(QStringLiteral("pendingInviteMenu_%1").arg(inviteId)));
    EXPECT_EQ(a.panelItems().value(QStringLiteral("pendingInviteStatus")), QStringLiteral("Invite sent"));
    ASSERT_TRUE(allAlive());

    // Resend, once the service's minute between mails has passed.
    store.setClock([] { return QDateTime::currentDateTimeUtc().addSecs(120); });
    ASSERT_TRUE(a.click(QStringLiteral("pendingInviteResend_%1").arg(inviteId)));
    ASSERT_TRUE(waitUntil(
        [&] { return a.output().contains(QStringLiteral("[E2E] invite-resent dora@vornix.test left=2")); }, 15000))
        << trace();
    EXPECT_TRUE(waitUntil(
        [&] { return a.panelItems().value(QStringLiteral("pendingInviteStatus")) == "Sent again just now"; }, 5000));
    ASSERT_TRUE(allAlive());

    // Cancel: the row goes with the refetch.
    ASSERT_TRUE(a.click(QStringLiteral("pendingInviteCancel_%1").arg(inviteId)));
    ASSERT_TRUE(waitUntil(
        [&] { return a.output().contains(QStringLiteral("[E2E] invite-cancelled dora@vornix.test")); }, 15000))
        << trace();
    EXPECT_TRUE(waitUntil([&] { return !a.shows(row); }, 15000)) << trace();
    EXPECT_EQ(store.contactRequests().count(inviteId), 0u);
    ASSERT_TRUE(allAlive());

    // Accept Ben's request from its card: the card goes and Ben is a contact.
    ASSERT_TRUE(a.click(accept));
    EXPECT_TRUE(waitUntil([&] { return !a.shows(accept); }, 15000)) << trace();
    EXPECT_TRUE(waitUntil([&] { return !contactRow(a, QStringLiteral("Ben")).isEmpty(); }, 30000)) << trace();
    EXPECT_EQ(store.account(1)->contacts.count(2), 1u);
    ASSERT_TRUE(allAlive());

    // With a contact the list ends in the closed composer; the header's plus opens it and the
    // address typed there is invited by its button.
    ASSERT_TRUE(waitUntil([&] { return a.shows(QStringLiteral("invitePeopleRow")); }, 15000)) << trace();
    EXPECT_FALSE(a.shows(QStringLiteral("inviteEmailField")));
    ASSERT_TRUE(a.click(QStringLiteral("invitePeopleButton")));
    ASSERT_TRUE(waitUntil([&] { return a.shows(QStringLiteral("inviteEmailField")); }, 5000)) << trace();
    EXPECT_NE(invite("cleo@vornix.test", QStringLiteral("cleo@vornix.test")), 0);
    ASSERT_TRUE(allAlive());
}

} // namespace
