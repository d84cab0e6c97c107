// One real app process under a private X server, signed in as a demo account of the development
// service running in this test, driven only through its panel: a contact request from the other
// demo account shows as a card and is accepted from it; an address is invited, shows as pending,
// is resent and cancelled.
#include "AppPairFixture.h"

namespace {

using vornix::test::waitUntil;

class InviteRun : public vornix::test::AppPairFixture {};

TEST_F(InviteRun, InviteResendCancelAndAcceptARequestFromThePanel)
{
    auto& store = server->store();
    // Ada and Ben start as strangers; Ben has asked to become Ada's contact.
    store.disconnect(1, 2);
    const qint64 requestId = store.newContactRequest(2, QStringLiteral("ada@vornix.test"), QStringLiteral("Ada")).id;
    ASSERT_NO_FATAL_FAILURE(launch(a, QStringLiteral("a"), 1));
    const auto trace = [&] { return a.output().toStdString(); };

    // No contacts and nothing pending: the empty invite menu with the form, and Ben's card.
    const QString accept = QStringLiteral("popoverRequestAccept_%1").arg(requestId);
    ASSERT_TRUE(waitUntil([&] { return a.shows(accept); }, 30000)) << trace();
    EXPECT_TRUE(a.shows(QStringLiteral("popoverRequestDecline_%1").arg(requestId)));
    // Once the contact list is fetched (empty).
    ASSERT_TRUE(waitUntil([&] { return a.shows(QStringLiteral("emptyInviteMenu")); }, 30000)) << trace();

    // Invite an address: typed, committed by Return, sent by the button.
    ASSERT_TRUE(a.probe(R"({"op":"type","id":"inviteEmailField","text":"Dora@Vornix.test","submit":true})")
                    .value(QStringLiteral("ok"))
                    .toBool());
    ASSERT_TRUE(
        waitUntil([&] { return a.panelItems().value(QStringLiteral("sendInvitesButton")) == "Send invite"; }, 5000));
    ASSERT_TRUE(a.click(QStringLiteral("sendInvitesButton")));
    ASSERT_TRUE(waitUntil(
        [&] { return a.output().contains(QStringLiteral("[E2E] invites-sent delivered=dora@vornix.test refused=0")); },
        15000))
        << trace();
    EXPECT_TRUE(a.output().contains(QStringLiteral("[Invite] sent=1 refused=0")));

    qint64 inviteId = 0;
    for (const auto& [id, r] : store.contactRequests()) {
        if (r.senderId == 1 && r.recipientEmail == QLatin1String("dora@vornix.test"))
            inviteId = id;
    }
    ASSERT_NE(inviteId, 0);
    const QString row = QStringLiteral("pendingInviteRow_%1").arg(inviteId);
    ASSERT_TRUE(waitUntil([&] { return a.shows(row); }, 15000)) << trace();
    EXPECT_TRUE(a.shows(QStringLiteral("pendingInviteMenu_%1").arg(inviteId)));
    EXPECT_EQ(a.panelItems().value(QStringLiteral("pendingInviteStatus")), QStringLiteral("Invite sent"));

    // Resend, once the service's minute between mails has passed.
    store.setClock([] { return QDateTime::currentDateTimeUtc().addSecs(120); });
    ASSERT_TRUE(a.click(QStringLiteral("pendingInviteResend_%1").arg(inviteId)));
    ASSERT_TRUE(waitUntil(
        [&] { return a.output().contains(QStringLiteral("[E2E] invite-resent dora@vornix.test left=2")); }, 15000))
        << trace();
    EXPECT_TRUE(waitUntil(
        [&] { return a.panelItems().value(QStringLiteral("pendingInviteStatus")) == "Sent again just now"; }, 5000));

    // Cancel: the row goes with the refetch.
    ASSERT_TRUE(a.click(QStringLiteral("pendingInviteCancel_%1").arg(inviteId)));
    ASSERT_TRUE(waitUntil(
        [&] { return a.output().contains(QStringLiteral("[E2E] invite-cancelled dora@vornix.test")); }, 15000))
        << trace();
    EXPECT_TRUE(waitUntil([&] { return !a.shows(row); }, 15000)) << trace();
    EXPECT_EQ(store.contactRequests().count(inviteId), 0u);

    // Accept Ben's request from its card: the card goes and Ben is a contact.
    ASSERT_TRUE(a.click(accept));
    EXPECT_TRUE(waitUntil([&] { return !a.shows(accept); }, 15000)) << trace();
    EXPECT_TRUE(waitUntil([&] { return !contactRow(a, QStringLiteral("Ben")).isEmpty(); }, 30000)) << trace();
    EXPECT_EQ(store.account(1)->contacts.count(2), 1u);
}

} // namespace
