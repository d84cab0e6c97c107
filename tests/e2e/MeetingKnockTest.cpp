// A call's link, end to end: A and B are in a call; A copies the call's invitation link from its
// panel; C, who is not A's contact, opens it (the browser's page hands it to the app); A's knock
// card names C; A admits; C enters the call, connects to both, hears them and watches A's share.
#include "ThreePersonFixture.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>

namespace vornix::test {
namespace {

constexpr uint32_t kTargetColour = 0x10c0e0;
const QRect kTargetRect(200, 160, 480, 320);

class MeetingKnock : public ThreePersonFixture {
protected:
    void SetUp() override
    {
        ThreePersonFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        server->store().account(1)->browserJoinEnabled = true; // Ada's panel offers the link
    }

    // What a browser gets for the link: the page, whose refresh names the app's link.
    QString appLinkFromPage(const QString& url)
    {
        QNetworkAccessManager nam;
        QNetworkReply* reply = nam.get(QNetworkRequest(QUrl(url)));
        if (!waitUntil([&] { return reply->isFinished(); }, 10000))
            return {};
        const QString page = QString::fromUtf8(reply->readAll());
        reply->deleteLater();
        const auto match =
            QRegularExpression(QStringLiteral("url=(vornix://meeting\\?slug=[0-9a-z]{8})\"")).match(page);
        return match.hasMatch() ? match.captured(1) : QString();
    }
};

TEST_F(MeetingKnock, APersonOpeningTheCallsLinkKnocksAndEntersOnceAdmitted)
{
    XTestWindow window(display(), kTargetRect, kTargetColour);
    ASSERT_NO_FATAL_FAILURE(startSignedInPair());
    ASSERT_NO_FATAL_FAILURE(startCleo());
    ASSERT_NO_FATAL_FAILURE(connectCall(a, b, QStringLiteral("Ben")));

    // A copies the call's link from its panel.
    ASSERT_TRUE(waitUntil([&] { return a.shows(QStringLiteral("copyInviteLinkButton")); }, 15000)) << everything();
    ASSERT_TRUE(a.click(QStringLiteral("copyInviteLinkButton")));
    QString url;
    ASSERT_TRUE(waitUntil(
        [&] {
            url = a.probe(R"({"op":"clipboard"})").value(QStringLiteral("text")).toString();
            return url.startsWith(server->baseURL() + QStringLiteral("/j/"));
        },
        15000))
        << url.toStdString() << "\n"
        << everything();

    // C opens it: the browser's page hands the app link to C's running app.
    const QString link = appLinkFromPage(url);
    ASSERT_FALSE(link.isEmpty()) << url.toStdString();
    PanelApp opener;
    ASSERT_NO_FATAL_FAILURE(
        launchApp(opener, QStringLiteral("cleo"), cleoScreen->displayName(), {QStringLiteral("--"), link}));
    ASSERT_TRUE(opener.process->waitForFinished(20000)) << opener.output().toStdString();

    // A's knock card names C; A admits.
    ASSERT_TRUE(waitUntil(
        [&] {
            return a.windowItems(QStringLiteral("knockPanel")).value(QStringLiteral("knockTitle"))
                   == QLatin1String("Cleo Marsh wants to join");
        },
        20000))
        << everything();
    shot(QStringLiteral("knock-card"));
    EXPECT_FALSE(c.output().contains(QStringLiteral("[Meeting] joined room"))) << "C waits for the answer";
    ASSERT_TRUE(waitUntil([&] { return a.click(QStringLiteral("knockAdmit")); }, 10000)) << everything();
    ASSERT_TRUE(hasLine(a, QStringLiteral("[E2E] knockResolved id="))) << everything();

    // C enters the call and connects to both others; all three hear each other.
    ASSERT_TRUE(hasLine(c, QStringLiteral("[Meeting] joined room"), 20000)) << everything();
    ASSERT_TRUE(waitUntil([&] { return c.shows(QStringLiteral("connectedIndicator")); }, 30000)) << everything();
    EXPECT_TRUE(connectedTo(c, QStringLiteral("1"))) << everything();
    EXPECT_TRUE(connectedTo(c, QStringLiteral("2"))) << everything();
    EXPECT_TRUE(connectedTo(a, QStringLiteral("3"))) << everything();
    EXPECT_TRUE(connectedTo(b, QStringLiteral("3"))) << everything();
    EXPECT_TRUE(hearsBothOthers(c)) << "C hears both\n" << everything();
    EXPECT_TRUE(hearsBothOthers(a)) << "A hears both\n" << everything();

    // A shares: C watches A's screen.
    ASSERT_TRUE(a.click(QStringLiteral("screenShareButton")));
    EXPECT_TRUE(waitUntil([&] { return seesAdasWindow(c, kTargetColour); }, 30000)) << everything();
    shot(QStringLiteral("knock-admitted-watching"));
}

} // namespace
} // namespace vornix::test
