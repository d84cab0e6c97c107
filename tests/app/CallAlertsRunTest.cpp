// The call alerts in two real app processes: B's incoming card names A, a canned reply declines
// and reaches A with its words, the card's Accept connects, a join request reaches A's knock
// panel and A admits it there; and a meeting link handed to a running instance seats it in the
// meeting, where it admits a knock.
#include "VornixAppCore/calls/MeetingJoinCoordinator.h"
#include "support/AppPairFixture.h"

namespace {

using vornix::test::PanelApp;
using vornix::test::waitUntil;

class CallAlertsRun : public vornix::test::AppPairFixture {
protected:
    std::string trace() { return ("A:\n" + a.output() + "\nB:\n" + b.output()).toStdString(); }

    // The window types of the server's windows of that size, as xprop prints them.
    QString windowTypesOfSize(const QSize& size) const
    {
        QProcess shell;
        shell.start(
            QStringLiteral("sh"),
            {QStringLiteral("-c"),
             QStringLiteral("for w in $(xwininfo -display \"$1\" -root -tree | grep ' %1x%2+' | awk '{print $1}'); "
                            "do xprop -display \"$1\" -id \"$w\" _NET_WM_WINDOW_TYPE; done")
                 .arg(size.width())
                 .arg(size.height()),
             QStringLiteral("sh"), display()});
        shell.waitForFinished(10000);
        return QString::fromUtf8(shell.readAllStandardOutput());
    }

    // A calls B from B's row; true once B's incoming card shows.
    bool ringB(const QString& benRow)
    {
        const bool calling = waitUntil(
            [&] {
                a.click(benRow);
                return a.shows(QStringLiteral("callingIndicator"));
            },
            30000);
        return calling
               && waitUntil([&] { return !b.windowItems(QStringLiteral("incomingCallCard")).isEmpty(); }, 15000);
    }
};

TEST_F(CallAlertsRun, TheCardDeclinesWithAReplyAcceptsAndTheHostAdmitsAKnock)
{
    ASSERT_NO_FATAL_FAILURE(launch(a, QStringLiteral("a"), 1));
    ASSERT_NO_FATAL_FAILURE(launch(b, QStringLiteral("b"), 2));
    QString benRow;
    ASSERT_TRUE(waitUntil([&] { return !(benRow = contactRow(a, QStringLiteral("Ben"))).isEmpty(); }, 30000))
        << trace();
    ASSERT_TRUE(allAlive());

    // The card names the caller; a reply from its list declines with those words.
    ASSERT_TRUE(ringB(benRow)) << trace();
    const auto card = b.windowItems(QStringLiteral("incomingCallCard"));
    EXPECT_TRUE(card.value(QStringLiteral("incomingCallTitle")).contains(QStringLiteral("Ada"))) << trace();
    EXPECT_EQ(card.value(QStringLiteral("incomingCallSubtitle")), QStringLiteral("wants to connect"));
    EXPECT_TRUE(windowTypesOfSize(QSize(365, 112)).contains(QStringLiteral("_NET_WM_WINDOW_TYPE_NOTIFICATION")))
        << "the card is a notification window, which window managers keep above full-screen windows";
    ASSERT_TRUE(b.click(QStringLiteral("incomingCallReplies"))) << trace();
    ASSERT_TRUE(waitUntil([&] { return !b.windowItems(QStringLiteral("incomingCallReplyList")).isEmpty(); }, 10000))
        << trace();
    ASSERT_TRUE(b.click(QStringLiteral("incomingCallReply1"))) << trace();
    ASSERT_TRUE(waitUntil(
        [&] { return a.output().contains(QStringLiteral("[Session] Call was rejected with message: In a meeting")); },
        15000))
        << trace();
    EXPECT_TRUE(waitUntil([&] { return b.windowItems(QStringLiteral("incomingCallCard")).isEmpty(); }, 10000));
    EXPECT_TRUE(waitUntil([&] { return !a.shows(QStringLiteral("callingIndicator")); }, 15000)) << trace();
    // A's result card says who declined, with the words; OK closes it.
    QMap<QString, QString> result;
    ASSERT_TRUE(waitUntil([&] { return !(result = a.windowItems(QStringLiteral("callResultCard"))).isEmpty(); }, 10000))
        << trace();
    EXPECT_TRUE(result.value(QStringLiteral("callResultTitle")).startsWith(QStringLiteral("Ben")));
    EXPECT_TRUE(result.value(QStringLiteral("callResultTitle")).endsWith(QStringLiteral(" declined")));
    EXPECT_EQ(result.value(QStringLiteral("callResultSubtitle")), QStringLiteral("\"In a meeting\""));
    EXPECT_TRUE(windowTypesOfSize(QSize(365, 68)).contains(QStringLiteral("_NET_WM_WINDOW_TYPE_NOTIFICATION")));
    ASSERT_TRUE(a.click(QStringLiteral("callResultOK"))) << trace();
    EXPECT_TRUE(waitUntil([&] { return a.windowItems(QStringLiteral("callResultCard")).isEmpty(); }, 10000)) << trace();
    ASSERT_TRUE(allAlive());

    // Rung again, the card's Accept connects both sides and the card goes.
    ASSERT_TRUE(ringB(benRow)) << trace();
    ASSERT_TRUE(b.click(QStringLiteral("incomingCallAccept"))) << trace();
    for (PanelApp* app : {&a, &b}) {
        ASSERT_TRUE(waitUntil([&] { return app->shows(QStringLiteral("connectedIndicator")); }, 30000)) << trace();
    }
    EXPECT_TRUE(b.windowItems(QStringLiteral("incomingCallCard")).isEmpty());
    ASSERT_TRUE(allAlive());

    // Someone opens the call's link: A's knock panel shows the card, which arms and admits.
    auto* hub = vornix::devserver::signalingHub(*server);
    ASSERT_NE(hub, nullptr);
    const auto session = hub->callSessionOf(QStringLiteral("1"));
    ASSERT_TRUE(session.has_value()) << trace();
    const QString id = hub->submitKnock(*session, std::nullopt, QStringLiteral("Guest Gil"), true);
    ASSERT_TRUE(waitUntil(
        [&] {
            return a.windowItems(QStringLiteral("knockPanel")).value(QStringLiteral("knockTitle"))
                   == QLatin1String("Guest Gil wants to join");
        },
        15000))
        << trace();
    ASSERT_TRUE(waitUntil([&] { return a.click(QStringLiteral("knockAdmit")); }, 10000)) << trace();
    EXPECT_TRUE(waitUntil(
        [&] {
            return a.output().contains(QStringLiteral("[E2E] knockAnswered id=") + id + QStringLiteral(" admit=true"));
        },
        10000))
        << trace();
    EXPECT_TRUE(waitUntil([&] { return a.output().contains(QStringLiteral("[E2E] knockResolved id=") + id); }, 10000))
        << trace();
    EXPECT_TRUE(waitUntil([&] { return a.windowItems(QStringLiteral("knockPanel")).isEmpty(); }, 10000)) << trace();

    ASSERT_TRUE(a.click(QStringLiteral("endCallButton")));
    for (PanelApp* app : {&a, &b}) {
        EXPECT_TRUE(waitUntil([&] { return !app->shows(QStringLiteral("connectedIndicator")); }, 15000)) << trace();
    }
    ASSERT_TRUE(allAlive());
}

TEST_F(CallAlertsRun, AMeetingLinkHandedToTheRunningInstanceSeatsIt)
{
    vornix::devserver::MeetingRecord meeting;
    meeting.slug = QStringLiteral("ab12cd34");
    meeting.roomId = 77;
    meeting.sessionId = QStringLiteral("meeting-e2e");
    server->store().meetings().emplace(meeting.slug, meeting);

    ASSERT_NO_FATAL_FAILURE(launch(b, QStringLiteral("b"), 2));
    ASSERT_TRUE(waitUntil([&] { return !contactRow(b, QStringLiteral("Ada")).isEmpty(); }, 30000)) << trace();
    ASSERT_TRUE(allAlive());

    // A second launch of the same profile hands its link over and exits.
    PanelApp relaunch;
    ASSERT_NO_FATAL_FAILURE(launch(relaunch, QStringLiteral("b"), 2,
                                   {QStringLiteral("--"), QStringLiteral("vornix://meeting?slug=ab12cd34")}));
    ASSERT_TRUE(relaunch.process->waitForFinished(20000)) << relaunch.output().toStdString();

    ASSERT_TRUE(waitUntil([&] { return b.output().contains(QStringLiteral("[Meeting] joined room 77")); }, 15000))
        << trace();
    const auto& seated = server->store().meetings().at(QStringLiteral("ab12cd34")).peers;
    EXPECT_EQ(seated, std::vector<qint64>{2});
    ASSERT_TRUE(allAlive());

    // Another meeting link while B is in the room: refused, and the panel's notice says why (no call
    // alert: no call failed).
    PanelApp again;
    ASSERT_NO_FATAL_FAILURE(launch(again, QStringLiteral("b"), 2,
                                   {QStringLiteral("--"), QStringLiteral("vornix://meeting?slug=ab12cd34")}));
    ASSERT_TRUE(again.process->waitForFinished(20000)) << again.output().toStdString();
    EXPECT_TRUE(waitUntil(
        [&] {
            return b.panelItems().value(QStringLiteral("inviteNoticeMessage"))
                   == vornix::calls::MeetingJoinCoordinator::alreadyInCallText;
        },
        15000))
        << trace();
    EXPECT_TRUE(b.windowItems(QStringLiteral("callErrorAlert")).isEmpty());
    ASSERT_TRUE(allAlive());

    // Someone knocks on the meeting: B, the one in the room, admits from its knock panel (a knock
    // that arrives before B told the service it is ready is replayed when it does).
    auto* hub = vornix::devserver::signalingHub(*server);
    ASSERT_NE(hub, nullptr);
    const QString id = hub->submitKnock(QStringLiteral("meeting-e2e"), std::nullopt, QStringLiteral("Guest Gil"), true);
    ASSERT_TRUE(waitUntil(
        [&] {
            return b.windowItems(QStringLiteral("knockPanel")).value(QStringLiteral("knockTitle"))
                   == QLatin1String("Guest Gil wants to join");
        },
        15000))
        << trace();
    ASSERT_TRUE(waitUntil([&] { return b.click(QStringLiteral("knockAdmit")); }, 10000)) << trace();
    EXPECT_TRUE(waitUntil([&] { return b.output().contains(QStringLiteral("[E2E] knockResolved id=") + id); }, 10000))
        << trace();
    ASSERT_TRUE(allAlive());
}

} // namespace
