// A contact posing as the signalling service, against the running apps: Ben's account, over a
// second signalling connection of its own that the test writes by hand, relays to Ada what only
// the service says (a presence list of made-up users without Ben, contact-list changes, a pong)
// while Ada calls Ben and then while they share. Ada's panel lists nobody new, her call is neither
// cancelled nor ended, Ben still rings under his name from the contact list, and his control is
// still granted as a contact's (the friend list, not a message, says who is one). When the service
// itself lists thousands of users, Ada applies them as one bounded change and still answers. Last,
// the forger re-offers as Ben with every section under one mid, the offer that aborted webrtcbin:
// Ada refuses it with one line saying why, and her call with Ben ends as a failed offer ends it;
// she runs on.
#include "E2EFixture.h"

#include "VornixCore/api/ApiRequests.h"
#include "VornixCore/callflow/PresenceManager.h"
#include "VornixCore/signaling/WebSocketSignaling.h"
#include "support/FixedActiveSession.h"
#include "support/ManualClock.h"
#include "tools/devserver/lib/SignalingEndpoint.h"
#include "tools/devserver/lib/SignalingHub.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

namespace vornix::test {
namespace {

// Ben's second connection: a bare signalling client that relays what the test writes.
struct ForgingClient : signaling::WebSocketSignalingDelegate {
    explicit ForgingClient(const QString& baseURL)
        : client(api::cableURLFor(baseURL), QStringLiteral("Vornix/test"), nullptr, noCall, clock)
    {
        client.setDelegate(this);
    }
    ~ForgingClient() override { client.disconnect(); }
    void signalingDidReceiveMessage(signaling::WebSocketSignaling&, const signaling::WireDict&) override {}
    void signalingDidChangeState(signaling::WebSocketSignaling&, bool) override {}
    void signalingDidReceivePresence(signaling::WebSocketSignaling&, const QList<signaling::PresenceUser>&) override {}
    void signalingDidReceiveContactsUpdated(signaling::WebSocketSignaling&) override {}

    platform::ManualClock clock; // no keep-alive or reconnection of its own
    test::FixedActiveSession noCall;
    signaling::WebSocketSignaling client;
};

class ForgedService : public E2EFixture {
protected:
    QString passwordToken(const QString& email, const QString& password)
    {
        QNetworkAccessManager nam;
        QNetworkRequest request(QUrl(server->baseURL() + QStringLiteral("/api/v1/session")));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        QNetworkReply* reply = nam.post(
            request, QByteArray::fromStdString(
                         nlohmann::json{{"email", email.toStdString()}, {"password", password.toStdString()}}.dump()));
        if (!waitUntil([&] { return reply->isFinished(); }, 10000))
            return {};
        const auto answer = nlohmann::json::parse(reply->readAll().toStdString(), nullptr, false);
        reply->deleteLater();
        return answer.is_object() ? QString::fromStdString(answer.value("token", std::string())) : QString();
    }

    // Relays `message` to Ada as Ben; the service stamps it with his id.
    void forge(signaling::WireDict message)
    {
        message["target"] = "1";
        forger->client.send(message);
    }
    // The rows of the panel's contact list, and all their texts.
    QStringList contactRows(const PanelApp& app, QString* texts = nullptr) const
    {
        QStringList rows;
        const auto items = app.panelItems();
        for (auto it = items.begin(); it != items.end(); ++it) {
            if (it.key().startsWith(QLatin1String("friendRow_"))) {
                rows << it.key();
                if (texts)
                    *texts += it.value() + u'\n';
            }
        }
        return rows;
    }
    // An offer whose three sections all go by mid "0", bundled three times over.
    static std::string oneMidOffer()
    {
        std::string sdp = "v=0\r\no=- 4611731400430051336 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n"
                          "a=group:BUNDLE 0 0 0\r\n";
        for (const char* media :
             {"m=audio 9 UDP/TLS/RTP/SAVPF 111", "m=video 9 UDP/TLS/RTP/SAVPF 96", "m=video 9 UDP/TLS/RTP/SAVPF 98"}) {
            sdp += std::string(media)
                   + "\r\nc=IN IP4 0.0.0.0\r\na=ice-ufrag:Fz9q\r\n"
                     "a=ice-pwd:forgedforgedforgedforged\r\na=ice-options:trickle\r\n"
                     "a=fingerprint:sha-256 00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:"
                     "88:99:AA:BB:CC:DD:EE:FF\r\na=setup:actpass\r\na=mid:0\r\na=sendrecv\r\na=rtcp-mux\r\n";
            sdp += std::string(media).find("audio") != std::string::npos ? "a=rtpmap:111 OPUS/48000/2\r\n"
                                                                         : "a=rtpmap:96 VP8/90000\r\n"
                                                                           "a=rtpmap:98 VP8/90000\r\n";
        }
        return sdp;
    }
    // Everything Ben forges: made-up users, and himself left out; the list's changes; a pong.
    void forgeTheService(int round)
    {
        signaling::WireDict users = signaling::WireDict::array();
        for (int i = 0; i < 3000; ++i)
            users.push_back({{"id", std::to_string(1000 + i)}, {"name", "Made Up " + std::to_string(i)}});
        forge({{"type", "presence"}, {"users", users}});
        for (int i = 0; i < 100; ++i)
            forge({{"type", "contacts-updated"}});
        forge({{"type", "pong"}});
        // The barrier: a peer-to-peer message Ada answers with a line, after all of the above.
        forge({{"type", "call-end"}, {"sessionId", "FORGED-" + std::to_string(round)}});
    }

    void TearDown() override
    {
        forger.reset();
        E2EFixture::TearDown();
    }

    std::unique_ptr<ForgingClient> forger;
};

TEST_F(ForgedService, AContactsRelayedPresenceAndContactChangesChangeNothing)
{
    ASSERT_NO_FATAL_FAILURE(startSignedInPair());
    const QString token = passwordToken(QStringLiteral("ben@vornix.test"), QStringLiteral("ben-dev-password"));
    ASSERT_FALSE(token.isEmpty());
    forger = std::make_unique<ForgingClient>(server->baseURL());
    forger->client.connect(token);
    ASSERT_TRUE(waitUntil([&] { return forger->client.isSubscribed(); }, 15000));
    const QStringList rowsBefore = contactRows(a);
    ASSERT_FALSE(rowsBefore.isEmpty());

    // While Ada's call to Ben rings: her invitation is not cancelled as "gone offline".
    ASSERT_TRUE(ring(a, b, QStringLiteral("Ben"))) << everything();
    forgeTheService(1);
    ASSERT_TRUE(hasLine(a, QStringLiteral("handleCallEnd ignored — another session (msgSid=FORGED-1"), 30000))
        << everything();
    EXPECT_TRUE(a.output().contains(QStringLiteral("[Signaling] presence relayed from 2 dropped")));
    EXPECT_EQ(a.output().count(QStringLiteral("[Signaling] contacts-updated relayed from 2 dropped")), 1);
    EXPECT_FALSE(a.output().contains(QStringLiteral("Invite target 2 went offline"))) << everything();
    EXPECT_FALSE(a.output().contains(QStringLiteral("Contacts updated — re-fetching"))) << everything();
    EXPECT_TRUE(a.shows(QStringLiteral("callingIndicator"))) << everything();
    EXPECT_EQ(contactRows(a), rowsBefore);
    ASSERT_TRUE(allAlive());

    // Ben accepts: the call connects as ever, and Ada shares.
    ASSERT_TRUE(b.click(QStringLiteral("incomingCallAccept")));
    for (PanelApp* app : {&a, &b}) {
        ASSERT_TRUE(waitUntil([&] { return app->shows(QStringLiteral("connectedIndicator")); }, 30000)) << everything();
    }
    ASSERT_TRUE(a.click(QStringLiteral("screenShareButton")));
    ASSERT_TRUE(waitUntil([&] { return !windowFrame(b, QStringLiteral("viewerWindow")).isEmpty(); }, 30000))
        << everything();

    // While they share: no "offline" peer is judged gone, the call stays, nothing is listed.
    forgeTheService(2);
    ASSERT_TRUE(hasLine(a, QStringLiteral("handleCallEnd ignored — another session (msgSid=FORGED-2"), 30000))
        << everything();
    EXPECT_FALSE(a.output().contains(QStringLiteral("presence-offline-pending"))) << everything();
    EXPECT_TRUE(a.shows(QStringLiteral("connectedIndicator")));

    // Ben is a contact by the friend list: his control is granted without a card, and the card
    // never shows for him.
    ASSERT_TRUE(b.click(QStringLiteral("viewerControlButton")));
    ASSERT_TRUE(hasLine(a, QStringLiteral("[E2E] controlGranted peer=2"))) << everything();
    ASSERT_TRUE(allAlive());

    // Ben re-offers with three sections under one mid: Ada refuses it before her webrtcbin sees it,
    // says why, and ends the call with Ben as a failed offer does; both apps run on.
    forge({{"type", "offer"},
           {"sdp", oneMidOffer()},
           {"sdp_type", "offer"},
           {"candidates", signaling::WireDict::array()}});
    ASSERT_TRUE(hasLine(a,
                        QStringLiteral("[WebRTC] Failed to set remote description: refused before webrtcbin: "
                                       "sections[1].mid: \"0\" is the mid of section 0 too"),
                        30000))
        << everything();
    ASSERT_TRUE(hasLine(a, QStringLiteral("[E2E] callEnded reason=sdp_set_remote_offer_failed"), 30000))
        << everything();
    for (PanelApp* app : {&a, &b}) {
        EXPECT_TRUE(waitUntil([&] { return !app->shows(QStringLiteral("connectedIndicator")); }, 15000))
            << everything();
    }
    ASSERT_TRUE(allAlive());
    // The panel lists its contacts again once the call is over: the same ones, nobody made up.
    QString texts;
    EXPECT_TRUE(waitUntil([&] { return !contactRows(a).isEmpty(); }, 15000)) << everything();
    EXPECT_EQ(contactRows(a, &texts), rowsBefore);
    EXPECT_FALSE(texts.contains(QStringLiteral("Made Up"))) << texts.toStdString();

    // The service itself lists Ben among 6,000 made-up users: Ada applies it as one bounded change,
    // answers her probe right after, and lists at most the limit, her contacts first.
    nlohmann::json users = nlohmann::json::array({{{"id", "2"}, {"name", "Ben Okafor"}}});
    for (int i = 0; i < 6000; ++i)
        users.push_back({{"id", std::to_string(5000 + i)}, {"name", "Crowd " + std::to_string(i)}});
    devserver::signalingHub(*server)->sendAsService(QStringLiteral("1"), {{"type", "presence"}, {"users", users}});
    ASSERT_TRUE(hasLine(a, QStringLiteral("[Session] Presence update: 6001 users online"), 30000)) << everything();
    const QJsonObject pong = a.probe(R"({"op":"ping"})", 30000);
    EXPECT_TRUE(pong.value(QStringLiteral("ok")).toBool()) << "Ada answers right after the frame\n" << everything();
    EXPECT_TRUE(hasLine(
        a, QStringLiteral(" users past the limit of %1 are not listed").arg(callflow::PresenceManager::kMaxListed)))
        << everything();
    QStringList rows;
    EXPECT_TRUE(waitUntil(
        [&] {
            rows = contactRows(a);
            return rows.size() == qsizetype(callflow::PresenceManager::kMaxListed);
        },
        30000))
        << rows.size() << " rows\n"
        << everything();
    for (const QString& row : rowsBefore)
        EXPECT_TRUE(rows.contains(row)) << row.toStdString();
    ASSERT_TRUE(allAlive());
}

} // namespace
} // namespace vornix::test
