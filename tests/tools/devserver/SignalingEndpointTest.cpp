// The development service's signalling endpoint: the demo accounts signed in over REST talking
// through /cable with the real client, and the ActionCable protocol seen from a raw socket.
#include "tools/devserver/lib/SignalingEndpoint.h"
#include "CableClient.h"
#include "support/DevServerFixture.h"
#include "support/FixedActiveSession.h"
#include "support/HostileJson.h"

#include "VornixCore/api/ApiRequests.h"
#include "VornixCore/json/JsonLimits.h"
#include "VornixCore/signaling/WebSocketSignaling.h"

#include <QWebSocket>

#include <gtest/gtest.h>

namespace vornix::test {
namespace {

using nlohmann::json;
using signaling::WebSocketSignaling;

// Records what the real client hands to its delegate. Messages pile up in order of arrival, so a
// test can compare whole sequences once the expected number is in.
struct Delegate : signaling::WebSocketSignalingDelegate {
    std::vector<json> messages;
    QList<signaling::PresenceUser> presence;
    int contactsUpdated = 0;
    void signalingDidReceiveMessage(WebSocketSignaling&, const signaling::WireDict& m) override
    {
        messages.push_back(m);
    }
    // Ignored, because the tests poll isSubscribed() instead of following state changes.
    void signalingDidChangeState(WebSocketSignaling&, bool) override {}
    void signalingDidReceivePresence(WebSocketSignaling&, const QList<signaling::PresenceUser>& u) override
    {
        // Each list replaces the one before, so a check on its size looks at the latest presence
        // and not at a sum.
        presence = u;
    }
    void signalingDidReceiveContactsUpdated(WebSocketSignaling&) override { ++contactsUpdated; }
};

// Adds the signalling endpoint to the running service and signs in two accounts. The members ada
// and ben hold session tokens; on the wire the same accounts go by their user ids, "1" and "2".
class SignalingEndpoint : public DevServerTest {
protected:
    void SetUp() override
    {
        // The base class has to run first, since registering the endpoint and signing in both use
        // its server.
        DevServerTest::SetUp();
        devserver::registerSignalingEndpoint(*server);
        ada = signIn(QStringLiteral("ada@vornix.test"), QStringLiteral("ada-dev-password"));
        ben = signIn(QStringLiteral("ben@vornix.test"), QStringLiteral("ben-dev-password"));
    }
    // Dereferences the hub looked up for this server, so it is for use after SetUp has registered
    // the endpoint. Tests use it to submit knocks and to read call state without going through a
    // socket.
    devserver::SignalingHub& hub() { return *devserver::signalingHub(*server); }

    QString ada, ben;
};

TEST_F(SignalingEndpoint, DemoAccountsSeeEachOtherAndExchangeEveryMessageType)
{
    // Declared ahead of the clients and so destroyed after them; setDelegate is given only their
    // addresses.
    Delegate adaSide, benSide;
    const test::FixedActiveSession noCall;
    WebSocketSignaling adaClient(api::cableURLFor(server->baseURL()), QStringLiteral("Vornix/test"), nullptr, noCall);
    WebSocketSignaling benClient(api::cableURLFor(server->baseURL()), QStringLiteral("Vornix/test"), nullptr, noCall);
    adaClient.setDelegate(&adaSide);
    benClient.setDelegate(&benSide);
    adaClient.connect(ada);
    benClient.connect(ben);
    // Both must be subscribed and listed before anything is sent, because a relay to a contact who
    // is offline is answered with an error instead of being delivered.
    ASSERT_TRUE(waitUntil([&] { return adaClient.isSubscribed() && benClient.isSubscribed(); }));
    // Presence leaves out the receiver: with two accounts online each side sees one user, and the
    // ids checked next are those of the other one.
    ASSERT_TRUE(waitUntil([&] { return adaSide.presence.size() == 1 && benSide.presence.size() == 1; }));
    EXPECT_EQ(adaSide.presence[0].value(QStringLiteral("id")), QStringLiteral("2"));
    EXPECT_EQ(benSide.presence[0].value(QStringLiteral("id")), QStringLiteral("1"));

    const QString adaId = QStringLiteral("1"), benId = QStringLiteral("2");
    // The clients take turns here without waiting for each other. Order holds within one socket
    // but not between the two, which is why the sequences are compared per direction further down.
    adaClient.sendCallInvite(benId, QStringLiteral("Ada"), QStringLiteral("S1"));
    benClient.sendCallAccept(adaId, QStringLiteral("S1"));
    adaClient.sendOffer(benId, QStringLiteral("v=0"), signaling::SDPType::offer,
                        {{QStringLiteral("c"), 0, std::nullopt}});
    benClient.sendAnswer(adaId, QStringLiteral("v=0"), signaling::SDPType::answer, {});
    adaClient.sendICECandidate(benId, QStringLiteral("candidate:1"), 0, QStringLiteral("0"));
    adaClient.sendCallAdd(
        benId, QStringLiteral("Ada"), QStringLiteral("room-1"), QStringLiteral("S1"),
        {{{QStringLiteral("id"), QStringLiteral("3")}, {QStringLiteral("name"), QStringLiteral("Cy")}}});
    benClient.sendCallReject(adaId, QStringLiteral("Busy"), QStringLiteral("Ben"));
    // Sent as a bare dictionary without a "from", yet the loop below expects "1" there: the
    // sender's id comes from the service, which knows whose connection it is.
    adaClient.send(json{{"type", "call-cancel"}, {"target", "2"}, {"sessionId", "S1"}});
    benClient.sendCallEnd(adaId, QStringLiteral("S1"));

    // Nine messages went out, five to Ben and four to Ada. The sizes are compared for equality, so
    // an extra message, such as an error answer, that overshoots the count makes the wait fail.
    ASSERT_TRUE(waitUntil([&] { return benSide.messages.size() == 5 && adaSide.messages.size() == 4; }));
    std::vector<std::string> toBen, toAda;
    for (const auto& m : benSide.messages) {
        toBen.push_back(m["type"]);
        EXPECT_EQ(m["from"], "1");
        // A relayed message must still decode into a typed one, so this fails if the service drops
        // or mangles a field the decoder needs.
        EXPECT_TRUE(signaling::SignalingMessage::fromWireDict(m)) << m.dump();
    }
    for (const auto& m : adaSide.messages) {
        toAda.push_back(m["type"]);
        EXPECT_EQ(m["from"], "2");
        EXPECT_TRUE(signaling::SignalingMessage::fromWireDict(m)) << m.dump();
    }
    EXPECT_EQ(toBen, (std::vector<std::string>{"call-invite", "offer", "ice-candidate", "call-add", "call-cancel"}));
    EXPECT_EQ(toAda, (std::vector<std::string>{"call-accept", "answer", "call-reject", "call-end"}));
    adaClient.disconnect();
    benClient.disconnect();
}

TEST_F(SignalingEndpoint, MalformedFramesGetAnErrorAndTheConnectionLives)
{
    CableClient client(server->port(), ada);
    // The welcome comes unasked, before any command, which fixes it as frame 0 and lets the next
    // two answers be checked by index.
    ASSERT_TRUE(waitUntil([&] { return !client.frames.empty(); }));
    EXPECT_EQ(client.frames[0], json::parse(R"({"type":"welcome"})"));

    // Before subscribing, only a subscription is understood.
    client.command("ping");
    // The identifier is JSON text inside a JSON string, as ActionCable has it, so a channel name
    // is only found by parsing a second time.
    client.send(json{{"command", "subscribe"}, {"identifier", R"({"channel":"OtherChannel"})"}});
    ASSERT_TRUE(waitUntil([&] { return client.frames.size() >= 3; }));
    EXPECT_EQ(client.frames[1]["type"], "error");
    EXPECT_EQ(client.frames[2]["type"], "reject_subscription");
    ASSERT_TRUE(client.subscribe());

    // The first four fail as frames and get a top-level error. The last three are well-formed
    // commands to the subscribed channel with unusable data, so their errors come back as channel
    // messages.
    const std::vector<QString> raw = {
        QStringLiteral("not json"),
        QStringLiteral("[1,2]"),
        QStringLiteral(R"({"identifier":"x"})"),
        QStringLiteral(R"({"command":"fly","identifier":"{\"channel\":\"SignalingChannel\"}"})"),
        QStringLiteral(R"({"command":"message","identifier":"{\"channel\":\"SignalingChannel\"}","data":"{oops"})"),
        QStringLiteral(R"({"command":"message","identifier":"{\"channel\":\"SignalingChannel\"}","data":"{}"})"),
        QStringLiteral(R"({"command":"message","identifier":"{\"channel\":\"SignalingChannel\"}","data":7})"),
    };
    for (const QString& frame : raw) {
        client.socket.sendTextMessage(frame);
    }
    // An unknown action inside the channel, unlike "fly" above, which is an unknown command of the
    // protocol; the two are answered at different levels.
    client.command("teleport");
    client.command("relay", json{{"type", "offer"}});                    // no target
    client.command("relay", json{{"type", "offer"}, {"target", "1"}});   // to oneself
    client.command("relay", json{{"type", "offer"}, {"target", "999"}}); // a stranger
    client.command("relay", json{{"type", "offer"}, {"target", "2"}});   // a contact who is offline
    // The answer is bad_request and not not_found, although no such request exists: "yes" is not a
    // boolean, and the shape is judged before the id is looked up.
    client.command("answer_knock", json{{"joinRequestId", "nope"}, {"admit", "yes"}});
    // Lacks the sessionId that says which room is ready, and is the tenth and last channel error.
    client.command("room_ready");
    client.command("ping");
    // The ping went out last on this socket and is answered in turn, so once its pong is in, the
    // answers to all the frames before it are in client.frames too.
    ASSERT_TRUE(waitUntil([&] { return !client.messages("pong").empty(); }));
    EXPECT_EQ(client.socket.state(), QAbstractSocket::ConnectedState);

    int topLevelErrors = 0;
    for (const auto& f : client.frames) {
        // The comparison adds 1 when true. Channel errors don't count here, since their type sits
        // one level down, inside "message".
        topLevelErrors += f.value("type", "") == "error";
    }
    EXPECT_EQ(topLevelErrors, 1 + 4); // the early ping, then not JSON, an array, no command, an unknown command
    std::vector<std::string> codes;
    for (const auto& e : client.messages("error")) {
        codes.push_back(e.value("code", ""));
    }
    // In the order sent: three frames with bad data, "teleport" and the missing target give five
    // times bad_request; oneself and the stranger are forbidden; Ben is offline; the malformed
    // knock answer and the room without a session close the list.
    EXPECT_EQ(codes,
              (std::vector<std::string>{"bad_request", "bad_request", "bad_request", "bad_request", "bad_request",
                                        "forbidden", "forbidden", "offline", "bad_request", "bad_request"}));

    // Binary frames are not part of the protocol: the server closes.
    client.socket.sendBinaryMessage(QByteArray("\x01\x02", 2));
    EXPECT_TRUE(waitUntil([&] { return client.socket.state() == QAbstractSocket::UnconnectedState; }));
    // This is code 1003, the WebSocket standard's answer to a kind of data the endpoint does not
    // accept.
    EXPECT_EQ(client.socket.closeCode(), QWebSocketProtocol::CloseCodeDatatypeNotSupported);
}

// Ada is the host in room M-1 and Ben starts outside it. Knocks are put straight into the hub,
// while the answers to them go through the sockets, where membership is checked.
TEST_F(SignalingEndpoint, KnocksReachTheRoomAndOnlyMembersAnswerThem)
{
    CableClient host(server->port(), ada), other(server->port(), ben);
    ASSERT_TRUE(host.subscribe());
    ASSERT_TRUE(other.subscribe());
    host.command("room_ready", json{{"sessionId", "M-1"}});
    ASSERT_TRUE(waitUntil([&] { return host.messages("pong").empty() && true; }));
    host.command("ping");
    // The pong shows that the service has handled room_ready. Without that wait the knock below,
    // which bypasses the socket, could reach the hub before Ada counts as being in the room.
    ASSERT_TRUE(waitUntil([&] { return !host.messages("pong").empty(); }));

    // A guest has no user id, hence the nullopt. The returned id is what the host must send back
    // as joinRequestId.
    const QString guest = hub().submitKnock(QStringLiteral("M-1"), std::nullopt, QStringLiteral("Guest Gil"), true,
                                            QStringLiteral("web"));
    ASSERT_TRUE(waitUntil([&] { return !host.messages("room-knock").empty(); }));
    const json knock = host.messages("room-knock")[0];
    EXPECT_EQ(knock["joinRequestId"], guest.toStdString());
    EXPECT_EQ(knock["guest"], true);
    EXPECT_EQ(knock["client"], "web");
    EXPECT_TRUE(signaling::SignalingMessage::fromWireDict(knock));

    // Ben is not in the room: his answer is refused and changes nothing.
    other.command("answer_knock", json{{"joinRequestId", guest.toStdString()}, {"admit", true}});
    ASSERT_TRUE(waitUntil([&] { return !other.messages("error").empty(); }));
    // The context tells which kind of command the error belongs to.
    EXPECT_EQ(other.messages("error")[0]["context"], "knock");

    // A signed-in knocker admitted by the host joins the room; the host learns the newcomer.
    const QString benKnock =
        hub().submitKnock(QStringLiteral("M-1"), QStringLiteral("2"), QStringLiteral("Ben"), false);
    // Ben tried to admit this same guest. That the host can still deny him, and that the first
    // result is "denied", proves the refused answer left the request open.
    host.command("answer_knock", json{{"joinRequestId", guest.toStdString()}, {"admit", false}});
    host.command("answer_knock", json{{"joinRequestId", benKnock.toStdString()}, {"admit", true}});
    // The newcomer's announcement is a message apart from the two results, so it has to be waited
    // for as well.
    ASSERT_TRUE(waitUntil([&] {
        return host.messages("room-knock-resolved").size() == 2 && !host.messages("room-peer-joined").empty();
    }));
    EXPECT_EQ(host.messages("room-knock-resolved")[0]["status"], "denied");
    EXPECT_EQ(host.messages("room-knock-resolved")[1]["status"], "admitted");
    EXPECT_EQ(host.messages("room-knock-resolved")[1]["byName"], "Ada");
    EXPECT_EQ(host.messages("room-peer-joined")[0]["newPeerId"], "2");
    // The hub and the server must agree on who is in the call. Ben never sent room_ready; being
    // admitted alone put him in M-1.
    EXPECT_EQ(hub().callSessionOf(QStringLiteral("1")), QStringLiteral("M-1"));
    EXPECT_EQ(server->callOf(2), QStringLiteral("M-1"));

    // Answering the same request twice finds nothing.
    host.command("answer_knock", json{{"joinRequestId", benKnock.toStdString()}, {"admit", true}});
    ASSERT_TRUE(waitUntil([&] { return !host.messages("error").empty(); }));
    // The id is that of a real knock, but an answered one is no longer pending, so a repeat cannot
    // let him in or announce him again.
    EXPECT_EQ(host.messages("error")[0]["code"], "not_found");
}

TEST_F(SignalingEndpoint, RemovingAContactPushesTheChangeAndCutsTheRelay)
{
    CableClient a(server->port(), ada), b(server->port(), ben);
    ASSERT_TRUE(a.subscribe());
    ASSERT_TRUE(b.subscribe());
    // Ada's first presence may be empty if Ben had not subscribed yet, so the latest one counts.
    // Seeing Ben here also gives meaning to the empty list awaited after the removal.
    ASSERT_TRUE(
        waitUntil([&] { return !a.messages("presence").empty() && !a.messages("presence").back()["users"].empty(); }));

    // Integer division accepts any success status: 200 and 204 both give 2.
    EXPECT_EQ(authed("DELETE", QStringLiteral("/api/v1/contacts/2"), ada).status / 100, 2);
    // Both sides are told, though only Ada made the request.
    ASSERT_TRUE(
        waitUntil([&] { return !a.messages("contacts-updated").empty() && !b.messages("contacts-updated").empty(); }));
    EXPECT_TRUE(waitUntil([&] { return a.messages("presence").back()["users"].empty(); }));

    a.command("relay", json{{"type", "call-invite"}, {"target", "2"}, {"from_name", "Ada"}, {"sessionId", "S"}});
    ASSERT_TRUE(waitUntil([&] { return !a.messages("error").empty(); }));
    // Ben is still connected, so "forbidden" rather than "offline" shows that the lost contact is
    // what stops the relay.
    EXPECT_EQ(a.messages("error")[0]["code"], "forbidden");
    EXPECT_TRUE(b.messages("call-invite").empty());
}

// Ada adds Cleo to her call with Ben. Cleo's accept announces her to Ben, who connects to her on
// that; Ada connects on the accept itself, so an announcement to her too would make her offer twice.
TEST_F(SignalingEndpoint, AnAcceptedAddIsAnnouncedToTheOtherMembersButNotToTheAdder)
{
    // Makes Ada and Cleo contacts, without which the call-add to "3" would be forbidden. Ben and
    // Cleo are left unconnected on purpose, as the last step depends on it.
    server->store().connect(1, 3);
    const QString cleo = signIn(QStringLiteral("cleo@vornix.test"), QStringLiteral("cleo-dev-password"));
    CableClient a(server->port(), ada), b(server->port(), ben), c(server->port(), cleo);
    ASSERT_TRUE(a.subscribe());
    ASSERT_TRUE(b.subscribe());
    ASSERT_TRUE(c.subscribe());
    a.command("relay", json{{"type", "call-invite"}, {"target", "2"}, {"from_name", "Ada"}, {"sessionId", "S"}});
    // Each step waits for the one before to arrive. The three sockets are independent, so an
    // accept sent at once could be handled ahead of its invite.
    ASSERT_TRUE(waitUntil([&] { return !b.messages("call-invite").empty(); }));
    b.command("relay", json{{"type", "call-accept"}, {"target", "1"}, {"sessionId", "S"}});
    ASSERT_TRUE(waitUntil([&] { return !a.messages("call-accept").empty(); }));
    EXPECT_TRUE(a.messages("room-peer-joined").empty()) << "a call of two announces nobody";

    a.command("relay", json{{"type", "call-add"},
                            {"target", "3"},
                            {"from_name", "Ada"},
                            {"roomId", "R"},
                            {"sessionId", "S"},
                            {"participants", json::array({json{{"id", "2"}, {"name", "Ben"}}})}});
    ASSERT_TRUE(waitUntil([&] { return !c.messages("call-add").empty(); }));
    // Addressed to Ada alone, so Ben can learn of Cleo only from the service's announcement.
    c.command("relay", json{{"type", "call-accept"}, {"target", "1"}, {"sessionId", "S"}});
    // The accept reaches Ada after any announcement the service sent her on the same socket.
    ASSERT_TRUE(waitUntil([&] { return a.messages("call-accept").size() == 2; }));
    ASSERT_TRUE(waitUntil([&] { return !b.messages("room-peer-joined").empty(); }));
    EXPECT_EQ(b.messages("room-peer-joined")[0]["newPeerId"], "3");
    EXPECT_EQ(b.messages("room-peer-joined")[0]["sessionId"], "S");
    EXPECT_TRUE(a.messages("room-peer-joined").empty());
    EXPECT_TRUE(c.messages("room-peer-joined").empty());

    // Ben may now reach Cleo, who is no contact of his.
    b.command("relay", json{{"type", "offer"}, {"target", "3"}, {"sdp", "v=0"}});
    // Sharing the call is what opens this path. A relay to somebody who is neither a contact nor
    // in the same call is refused as forbidden.
    EXPECT_TRUE(waitUntil([&] { return !c.messages("offer").empty(); }));
    EXPECT_TRUE(b.messages("error").empty());
}

// Ben's app dies mid-call: Ada's call-end cannot reach him, yet it ends her part of the call, so
// the two do not look busy to each other once Ben is back.
TEST_F(SignalingEndpoint, ACallEndToAPeerThatIsGoneStillEndsTheCall)
{
    // Held by pointer so that Ben's client can be dropped and replaced by a new connection later
    // in the test.
    auto a = std::make_unique<CableClient>(server->port(), ada);
    auto b = std::make_unique<CableClient>(server->port(), ben);
    ASSERT_TRUE(a->subscribe());
    ASSERT_TRUE(b->subscribe());
    a->command("relay", json{{"type", "call-invite"}, {"target", "2"}, {"from_name", "Ada"}, {"sessionId", "S"}});
    ASSERT_TRUE(waitUntil([&] { return !b->messages("call-invite").empty(); }));
    b->command("relay", json{{"type", "call-accept"}, {"target", "1"}, {"sessionId", "S"}});
    ASSERT_TRUE(waitUntil([&] { return !a->messages("call-accept").empty(); }));
    // Makes sure there is a call to end; otherwise the checks for no session further down would
    // pass without proving anything.
    ASSERT_EQ(hub().callSessionOf(QStringLiteral("1")), QStringLiteral("S"));

    // The users Ada's latest presence lists.
    const auto seen = [&] {
        const auto presence = a->messages("presence");
        // Before any presence has come this yields an empty array, which keeps back() off an empty
        // list and lets the same lambda serve both waits.
        return presence.empty() ? json::array() : presence.back()["users"];
    };
    ASSERT_TRUE(waitUntil([&] { return !seen().empty(); }));
    // abort() drops the connection without a WebSocket closing handshake, as a crashed app would.
    b->socket.abort();
    // The service has to notice the loss first. Sent too early, the call-end could still be
    // relayed to the dead connection, and Ada would get no "offline" error to wait for.
    ASSERT_TRUE(waitUntil([&] { return seen().empty(); }));
    a->command("relay", json{{"type", "call-end"}, {"target", "2"}, {"sessionId", "S"}});
    ASSERT_TRUE(waitUntil([&] { return !a->messages("error").empty(); }));
    EXPECT_EQ(a->messages("error")[0]["code"], "offline");
    // Ada's command was answered with an error and still took effect, for both users: neither has
    // a session left.
    EXPECT_FALSE(hub().callSessionOf(QStringLiteral("1")));
    EXPECT_FALSE(hub().callSessionOf(QStringLiteral("2")));

    // Ben is back: Ada sees him online and not in a call.
    b = std::make_unique<CableClient>(server->port(), ben);
    ASSERT_TRUE(b->subscribe());
    // The latest list was empty, so a filled one can only come from Ben's return.
    ASSERT_TRUE(waitUntil([&] { return !seen().empty(); }));
    EXPECT_EQ(seen()[0]["id"], "2");
    // This key would mark him as being in a call, so its absence matters and not just its value.
    EXPECT_FALSE(seen()[0].contains("call_session_id"));
}

// Frames a hostile client can send: nesting far past the limit in the frame, its identifier and
// the relayed data of every message kind, and frames over the size limit. Each gets its error
// answer, nothing reaches the addressee, and the connection serves the next command.
TEST_F(SignalingEndpoint, HostileFramesAreRefusedAndTheConnectionLives)
{
    CableClient a(server->port(), ada), b(server->port(), ben);
    ASSERT_TRUE(a.subscribe());
    ASSERT_TRUE(b.subscribe());
    // Dumping the string adds the quotes and escapes the inner ones, so the result can be spliced
    // into a frame as it stands.
    const std::string identifier = json(WebSocketSignaling::channelIdentifier).dump();
    // Wraps a text as the data of a message command. Data is a string holding JSON, so {"a":1}
    // becomes "{\"a\":1}" in the frame, and any nesting in it stays hidden until the data itself
    // is parsed.
    auto withData = [&](const std::string& dataText) {
        return R"({"command":"message","identifier":)" + identifier + R"(,"data":)" + json(dataText).dump() + "}";
    };
    const std::string deepArrays = nestedJson(crashDepth);
    // At about six bytes a level 20000 levels make the 120 KB; escaping puts a backslash before
    // each quote and lengthens it further.
    const std::string deepObjects = nestedJson(20000, true); // 120 KB, under the size limit even escaped

    struct Case {
        std::string name;
        std::string frame;
        std::string error; // the top-level error's message, or the channel error's "message"
    };
    // Which check answers depends on where the depth sits. Nesting in the frame itself is refused
    // as such, while a deep identifier is only a long string to the frame's parser and fails as an
    // unknown channel. In the last case the filler alone reaches the size limit and the wrapping
    // takes the frame past it.
    std::vector<Case> cases = {
        {"a frame of deep arrays", deepArrays, "frame nested too deeply"},
        {"a frame of deep objects", deepObjects, "frame nested too deeply"},
        {"a deep member beside the command",
         R"({"command":"message","identifier":)" + identifier + R"(,"x":)" + nestedJson(vornix::json::maxDepth + 1)
             + "}",
         "frame nested too deeply"},
        {"a deep identifier", R"({"command":"message","identifier":)" + json(deepObjects).dump() + R"(,"data":"{}"})",
         "not subscribed to this channel"},
        {"a frame over the size limit",
         withData(R"({"action":"relay","type":"offer","target":"2","sdp":")"
                  + std::string(vornix::json::maxSignalingFrameBytes, 'v') + "\"}"),
         "frame too large"},
    };
    // Thirteen kinds with two shapes of nesting make 26 cases, 31 together with the five above.
    // The kinds include ones the service itself sends, such as room-knock.
    for (const char* kind :
         {"offer", "answer", "ice-candidate", "call-invite", "call-accept", "call-end", "call-reject", "call-add",
          "call-cancel", "room-peer-joined", "room-knock", "room-knock-resolved", "error"}) {
        for (const std::string* deep : {&deepArrays, &deepObjects}) {
            cases.push_back({std::string(kind) + " with a deep member",
                             withData(R"({"action":"relay","target":"2","type":")" + std::string(kind)
                                      + R"(","payload":)" + *deep + "}"),
                             "malformed data"});
        }
    }
    for (const Case& c : cases) {
        // All are sent without waiting. Answers come back in the order of the frames, which lets
        // errors be matched to cases by position below.
        a.socket.sendTextMessage(QString::fromStdString(c.frame));
    }
    a.command("ping");
    // Given a longer wait than usual, since the pong comes only after every large frame has been
    // dealt with.
    ASSERT_TRUE(waitUntil([&] { return !a.messages("pong").empty(); }, 20000));
    EXPECT_EQ(a.socket.state(), QAbstractSocket::ConnectedState);

    std::vector<std::string> errors;
    for (const auto& f : a.frames) {
        // Errors come in two shapes: a top-level one has its text directly in "message", a channel
        // one has an object there with the text inside. The is_object() test is needed because
        // value() throws on anything else, and ActionCable's own pings carry a number in that
        // place.
        if (f.value("type", "") == "error") {
            errors.push_back(f.value("message", ""));
        } else if (f.contains("message") && f["message"].is_object() && f["message"].value("type", "") == "error") {
            errors.push_back(f["message"].value("message", ""));
        }
    }
    // Asserted rather than expected, because the loop indexes both lists. A frame with no answer
    // or with two would also shift every later pair.
    ASSERT_EQ(errors.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(errors[i], cases[i].error) << cases[i].name;
    }
    // Ben's connection carried nothing from Ada; his own ping is the barrier.
    b.command("ping");
    // Ada's pong is already in, so her frames were handled before this ping, and anything passed
    // on to Ben would have been sent ahead of his pong.
    ASSERT_TRUE(waitUntil([&] { return !b.messages("pong").empty(); }));
    for (const auto& f : b.frames) {
        // The service puts "from" on what it relays, so its absence means none of these came from
        // another user. The dump is cut short because a frame that slipped through could be huge.
        EXPECT_FALSE(f.contains("message") && f["message"].is_object() && f["message"].contains("from"))
            << f.dump().substr(0, 200);
    }

    // Past the socket's own limit the frame is not even read: the connection closes with 1009
    // and the service goes on serving others.
    a.socket.sendTextMessage(
        QString(static_cast<qsizetype>(vornix::json::maxSignalingSocketBytes) + 1, QLatin1Char('[')));
    ASSERT_TRUE(waitUntil([&] { return a.socket.state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_EQ(a.socket.closeCode(), QWebSocketProtocol::CloseCodeTooMuchData);
    // Ben already has a pong from the barrier above, so waiting for a first one would succeed at
    // once. The count makes the check wait for a new answer.
    const size_t pongs = b.messages("pong").size();
    b.command("ping");
    EXPECT_TRUE(waitUntil([&] { return b.messages("pong").size() == pongs + 1; }));
}

} // namespace
} // namespace vornix::test
