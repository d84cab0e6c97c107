// A call's link in the development service: made by someone in a call, opened in a browser as a
// page that hands it to the app, and joined by someone outside the call, who waits until a member
// lets them in (or not).
#include "CableClient.h"
#include "support/DevServerFixture.h"
#include "tools/devserver/lib/CallLinkDesk.h"
#include "tools/devserver/lib/SignalingEndpoint.h"

#include "support/ManualClock.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

namespace vornix::test {
namespace {

using nlohmann::json;

class CallLink : public DevServerTest {
protected:
    void SetUp() override
    {
        DevServerTest::SetUp();
        devserver::registerSignalingEndpoint(*server);
        devserver::callLinkDesk(*server)->setClock(clock);
        ada = signIn(QStringLiteral("ada@vornix.test"), QStringLiteral("ada-dev-password"));
        ben = signIn(QStringLiteral("ben@vornix.test"), QStringLiteral("ben-dev-password"));
        cleo = signIn(QStringLiteral("cleo@vornix.test"), QStringLiteral("cleo-dev-password"));
    }

    // Ada calls Ben, who accepts: one call, session "S1".
    void startCall()
    {
        adaCable = std::make_unique<CableClient>(server->port(), ada);
        benCable = std::make_unique<CableClient>(server->port(), ben);
        cleoCable = std::make_unique<CableClient>(server->port(), cleo);
        ASSERT_TRUE(adaCable->subscribe());
        ASSERT_TRUE(benCable->subscribe());
        ASSERT_TRUE(cleoCable->subscribe());
        adaCable->command("relay", json{{"type", "call-invite"}, {"target", "2"}, {"sessionId", "S1"}});
        ASSERT_TRUE(waitUntil([&] { return !benCable->messages("call-invite").empty(); }));
        benCable->command("relay", json{{"type", "call-accept"}, {"target", "1"}, {"sessionId", "S1"}});
        ASSERT_TRUE(waitUntil([&] { return server->callOf(1) == QStringLiteral("S1"); }));
    }

    QString makeLink()
    {
        const auto reply = authed("POST", QStringLiteral("/api/v1/call_links"), ada);
        EXPECT_EQ(reply.status, 200) << reply.body.toStdString();
        return QString::fromStdString(reply.json().value("code", std::string()));
    }

    // A join that is left running; the reply finishes when the service answers.
    QNetworkReply* startJoin(const QString& code, const QString& token)
    {
        QNetworkRequest req(
            QUrl(server->baseURL() + QStringLiteral("/api/v1/meetings/") + code + QStringLiteral("/join")));
        req.setRawHeader("Authorization", "Bearer " + token.toUtf8());
        return nam.post(req, QByteArray());
    }

    // Everything the service sent before this reached the client: a round trip through the socket.
    static void barrier(CableClient& client)
    {
        const size_t pongs = client.messages("pong").size();
        client.command("ping");
        ASSERT_TRUE(waitUntil([&] { return client.messages("pong").size() > pongs; }));
    }

    platform::ManualClock clock;
    QString ada, ben, cleo;
    std::unique_ptr<CableClient> adaCable, benCable, cleoCable;
};

TEST_F(CallLink, TheLinkIsAMeetingCodeOfTheCallAndItsPageHandsItToTheApp)
{
    EXPECT_EQ(authed("POST", QStringLiteral("/api/v1/call_links"), ada).status, 409); // not in a call
    ASSERT_NO_FATAL_FAILURE(startCall());

    const auto made = authed("POST", QStringLiteral("/api/v1/call_links"), ada);
    ASSERT_EQ(made.status, 200);
    const QString code = QString::fromStdString(made.json()["code"]);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-z]{8}$")).match(code).hasMatch()) << code.toStdString();
    EXPECT_EQ(QString::fromStdString(made.json()["url"]), server->baseURL() + QStringLiteral("/j/") + code);
    // Ben, in the same call, gets the same link.
    EXPECT_EQ(QString::fromStdString(authed("POST", QStringLiteral("/api/v1/call_links"), ben).json()["code"]), code);

    const auto opened = call("GET", QStringLiteral("/j/") + code);
    EXPECT_EQ(opened.status, 200);
    EXPECT_TRUE(opened.header("Content-Type").startsWith("text/html"));
    EXPECT_TRUE(opened.body.contains("url=vornix://meeting?slug=" + code.toLatin1() + "\""));
    EXPECT_TRUE(opened.body.contains("href=\"vornix://meeting?slug=" + code.toLatin1() + "\""));

    // Anything that is not a link's code gets no page, and is never written back into one.
    for (const QString& other :
         {QStringLiteral("zzzzzzzz"), QStringLiteral("%3Cscript%3E"), QStringLiteral("demo-room")}) {
        const auto reply = call("GET", QStringLiteral("/j/") + other);
        EXPECT_EQ(reply.status, 404) << other.toStdString();
        EXPECT_FALSE(reply.body.contains("vornix://")) << other.toStdString();
        EXPECT_FALSE(reply.body.contains("<script>")) << other.toStdString();
    }
}

TEST_F(CallLink, AJoinWaitsForTheKnockAndTheAdmittedPersonEntersWhenReady)
{
    ASSERT_NO_FATAL_FAILURE(startCall());
    const QString code = makeLink();
    QNetworkReply* join = startJoin(code, cleo);

    // Both members see Cleo's knock, as an account holder; her join waits.
    ASSERT_TRUE(waitUntil([&] { return !adaCable->messages("room-knock").empty(); }));
    ASSERT_TRUE(waitUntil([&] { return !benCable->messages("room-knock").empty(); }));
    const json knock = adaCable->messages("room-knock")[0];
    EXPECT_EQ(knock["name"], "Cleo Marsh");
    EXPECT_EQ(knock["guest"], false);
    EXPECT_EQ(knock["sessionId"], "S1");
    EXPECT_TRUE(signaling::SignalingMessage::fromWireDict(knock));

    // Not let in yet: her "room_ready" for the call is refused and she is no member.
    cleoCable->command("room_ready", json{{"sessionId", "S1"}});
    ASSERT_TRUE(waitUntil([&] { return !cleoCable->messages("error").empty(); }));
    EXPECT_EQ(cleoCable->messages("error")[0]["context"], "room_ready");
    EXPECT_EQ(cleoCable->messages("error")[0]["code"], "forbidden");
    EXPECT_EQ(server->callOf(3), std::nullopt);
    EXPECT_FALSE(join->isFinished());

    adaCable->command("answer_knock", json{{"joinRequestId", knock["joinRequestId"]}, {"admit", true}});
    ASSERT_TRUE(waitUntil([&] { return join->isFinished(); }));
    EXPECT_EQ(join->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    const json room = json::parse(join->readAll().toStdString(), nullptr, false);
    EXPECT_EQ(room["session_id"], "S1");
    EXPECT_EQ(room["peers"], (json{"1", "2"}));
    EXPECT_TRUE(room["room_id"].is_number());
    join->deleteLater();
    ASSERT_TRUE(waitUntil([&] { return !benCable->messages("room-knock-resolved").empty(); }));
    EXPECT_EQ(benCable->messages("room-knock-resolved")[0]["status"], "admitted");
    EXPECT_EQ(benCable->messages("room-knock-resolved")[0]["byName"], "Ada");

    // The members learn of her only once she is ready to take their connections.
    ASSERT_NO_FATAL_FAILURE(barrier(*adaCable));
    EXPECT_TRUE(adaCable->messages("room-peer-joined").empty());
    cleoCable->command("room_ready", json{{"sessionId", "S1"}});
    for (CableClient* member : {adaCable.get(), benCable.get()}) {
        ASSERT_TRUE(waitUntil([&] { return !member->messages("room-peer-joined").empty(); }));
        const json joined = member->messages("room-peer-joined")[0];
        EXPECT_EQ(joined["newPeerId"], "3");
        EXPECT_EQ(joined["sessionId"], "S1");
        EXPECT_EQ(joined["newPeerName"], "Cleo Marsh");
    }
    EXPECT_EQ(server->callOf(3), QStringLiteral("S1"));
    // She may now signal both; and a second join of hers is answered at once.
    cleoCable->command("relay", json{{"type", "answer"}, {"target", "2"}, {"sdp", "v=0"}, {"sessionId", "S1"}});
    ASSERT_TRUE(waitUntil([&] { return !benCable->messages("answer").empty(); }));
    EXPECT_EQ(authed("POST", QStringLiteral("/api/v1/meetings/") + code + QStringLiteral("/join"), cleo).status, 200);
}

// Every way a knock ends without an admission: the join ends with a refusal the app reads as
// "try the link again" (or nothing, when the asker left), and the members' cards close.
TEST_F(CallLink, AJoinThatIsNotLetInEndsAndTheCardsClose)
{
    struct Case {
        const char* name;
        std::function<void(QNetworkReply*, const json& knock)> act;
        int status; // 0: the asker is gone
        const char* code;
        const char* cardStatus;
    };
    const std::vector<Case> cases = {
        {"denied",
         [this](QNetworkReply*, const json& knock) {
             benCable->command("answer_knock", json{{"joinRequestId", knock["joinRequestId"]}, {"admit", false}});
         },
         403, "knock_denied", "denied"},
        {"nobody answers", [this](QNetworkReply*, const json&) { clock.advance(1.0); }, 403, "knock_expired",
         "expired"},
        {"the asker gives up", [](QNetworkReply* join, const json&) { join->abort(); }, 0, "", "withdrawn"},
    };
    ASSERT_NO_FATAL_FAILURE(startCall());
    const QString code = makeLink();
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        QNetworkReply* join = startJoin(code, cleo);
        ASSERT_TRUE(waitUntil([&] { return adaCable->messages("room-knock").size() == i + 1; }));
        const json knock = adaCable->messages("room-knock")[i];
        clock.advance(54.0); // not yet expired
        ASSERT_NO_FATAL_FAILURE(barrier(*adaCable));
        EXPECT_FALSE(join->isFinished());

        c.act(join, knock);
        ASSERT_TRUE(waitUntil([&] { return adaCable->messages("room-knock-resolved").size() == i + 1; }));
        const json closed = adaCable->messages("room-knock-resolved")[i];
        EXPECT_EQ(closed["joinRequestId"], knock["joinRequestId"]);
        EXPECT_EQ(closed["status"], c.cardStatus);
        if (c.status != 0) {
            ASSERT_TRUE(waitUntil([&] { return join->isFinished(); }));
            EXPECT_EQ(join->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), c.status);
            EXPECT_EQ(json::parse(join->readAll().toStdString(), nullptr, false).value("code", ""), c.code);
        }
        join->deleteLater();
        EXPECT_EQ(devserver::callLinkDesk(*server)->waitingJoins(), 0);
        EXPECT_EQ(server->callOf(3), std::nullopt);
        // A late answer to the closed request finds nothing.
        adaCable->command("answer_knock", json{{"joinRequestId", knock["joinRequestId"]}, {"admit", true}});
        ASSERT_TRUE(waitUntil([&] { return adaCable->messages("error").size() == i + 1; }));
        EXPECT_EQ(adaCable->messages("error")[i]["code"], "not_found");
    }
}

TEST_F(CallLink, AJoinIsRefusedWhenTheCallIsFullOrOver)
{
    ASSERT_NO_FATAL_FAILURE(startCall());
    const QString code = makeLink();
    const QString join = QStringLiteral("/api/v1/meetings/") + code + QStringLiteral("/join");

    server->store().meetings().at(code).capacity = 2;
    const auto full = authed("POST", join, cleo);
    EXPECT_EQ(full.status, 409);
    EXPECT_EQ(full.json().value("code", ""), "room_full");
    // A member is answered at once, whatever the room holds.
    EXPECT_EQ(authed("POST", join, ben).status, 200);
    ASSERT_NO_FATAL_FAILURE(barrier(*adaCable));
    EXPECT_TRUE(adaCable->messages("room-knock").empty());

    // Ben hangs up while Cleo's join waits: the link's call is over, and her join hears so at once.
    server->store().meetings().at(code).capacity = 3;
    QNetworkReply* waiting = startJoin(code, cleo);
    ASSERT_TRUE(waitUntil([&] { return !adaCable->messages("room-knock").empty(); }));
    benCable->command("relay", json{{"type", "call-end"}, {"target", "1"}, {"sessionId", "S1"}});
    ASSERT_TRUE(waitUntil([&] { return waiting->isFinished(); }));
    EXPECT_EQ(waiting->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 410);
    waiting->deleteLater();
    EXPECT_EQ(server->callOf(1), std::nullopt);
    EXPECT_EQ(authed("POST", join, cleo).status, 410);
    EXPECT_EQ(authed("POST", QStringLiteral("/api/v1/meetings/zzzzzzzz/join"), cleo).status, 404);
    EXPECT_EQ(devserver::callLinkDesk(*server)->waitingJoins(), 0);
}

} // namespace
} // namespace vornix::test
