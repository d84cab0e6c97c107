// The signalling client against the development service's real endpoint on loopback (and a hostile
// one made here), with a manual clock for pings, watchdog and back-off.
#include "VornixCore/signaling/WebSocketSignaling.h"

#include "support/FixedActiveSession.h"
#include "support/HostileJson.h"
#include "support/LogCheck.h"
#include "support/SignalingServerFixture.h"
#include "support/TestUtil.h"

#include "VornixCore/events/VUru.h"
#include "VornixCore/json/JsonLimits.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"

#include <QFile>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrlQuery>
#include <QWebSocket>
#include <QWebSocketServer>

#include <gtest/gtest.h>

#include <cmath>

using namespace vornix::signaling;
using nlohmann::json;
using vornix::test::SignalingServerFixture;
using vornix::test::waitUntil;

namespace {

const QString kTestUserAgent = QStringLiteral("Vornix/1 (build 2; Linux 6.1.0)");

// Keeps every delegate callback in arrival order instead of just the last one, so a test can
// compare a whole history: states of {true, false, true} mean one drop and one recovery with no
// repeated notice between them.
struct RecordingDelegate : WebSocketSignalingDelegate {
    std::vector<json> messages;
    std::vector<bool> states;
    std::vector<QList<PresenceUser>> presence;
    int contactsUpdated = 0;

    // The service's own "error" answers arrive here along with relays, so messages.size() counts
    // both. Presence and contact updates have callbacks of their own and do not add to it.
    void signalingDidReceiveMessage(WebSocketSignaling&, const WireDict& m) override { messages.push_back(m); }
    void signalingDidChangeState(WebSocketSignaling&, bool s) override { states.push_back(s); }
    void signalingDidReceivePresence(WebSocketSignaling&, const QList<PresenceUser>& u) override
    {
        presence.push_back(u);
    }
    void signalingDidReceiveContactsUpdated(WebSocketSignaling&) override { ++contactsUpdated; }

    // Returns copies in arrival order, so a result stays valid while more messages come in. A
    // message without a "type" counts as having an empty one and matches no real type.
    std::vector<json> ofType(const std::string& type) const
    {
        std::vector<json> out;
        for (const auto& m : messages) {
            if (m.value("type", "") == type) {
                out.push_back(m);
            }
        }
        return out;
    }
};

// Keeps what the client records for the call log.
struct RecordingSink : vornix::events::SessionEventSink {
    std::vector<vornix::events::SessionEventKind> events;
    void beginSession(const QString&, const QString&, const QString&, const std::optional<QString>&,
                      const std::optional<QString>&, const std::optional<QString>&) override
    {
    }
    void log(vornix::events::SessionEventKind event) override { events.push_back(std::move(event)); }

    // Picks out the events of one kind. get<K>() gives a null pointer when the event holds another
    // kind, so the others are skipped and the order of the matching ones is kept.
    template <class K>
    std::vector<K> all() const
    {
        std::vector<K> out;
        for (const auto& e : events) {
            if (const K* k = e.template get<K>()) {
                out.push_back(*k);
            }
        }
        return out;
    }
};

// Seconds until the clock's next timer is due; negative when none is armed.
double secondsToNextTimer(const vornix::platform::ManualClock& clock)
{
    // The -1 is a value too, not an error: a test that hands this result to advance() must first
    // know that a timer is armed.
    const auto next = clock.nextDueIn();
    return next ? vornix::platform::toSeconds(*next) : -1.0;
}

// One signed-in user's client with its own delegate, clock, sink and a log of what it wrote.
struct Peer {
    std::unique_ptr<vornix::platform::ManualClock> clock = std::make_unique<vornix::platform::ManualClock>();
    RecordingDelegate delegate;
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    // The client holds this by reference and reads it when a ping is due, so a test may set the id
    // after the client was built or even subscribed.
    vornix::test::FixedActiveSession session; // the call the keep-alive names
    std::vector<json> sent;                   // data of every "message" envelope, subscribe envelopes as is
    // Declared last so that it is destroyed first: the delegate, the session and the clock it was
    // given by pointer or reference are still there while it goes.
    std::unique_ptr<WebSocketSignaling> client;

    explicit Peer(const QString& url)
    {
        client = std::make_unique<WebSocketSignaling>(url, kTestUserAgent, sink, session, *clock);
        client->setDelegate(&delegate);
        // A "message" envelope carries its data as JSON text inside JSON, so it is parsed a second
        // time: {"command":"message","data":"{\"action\":\"resync\"}"} is kept as
        // {"action":"resync"}. The callback captures this, so a Peer has to stay where it was
        // built; its declared destructor and unique_ptr members rule out moving and copying it.
        client->setOnRawSend([this](const WireDict& envelope) {
            if (envelope.value("command", "") == "message") {
                sent.push_back(json::parse(envelope["data"].get<std::string>()));
            } else {
                sent.push_back(envelope);
            }
        });
    }
    // Runs before any member is destroyed, so whatever the disconnection reports still finds the
    // delegate and the sent list. Tests also rely on it to take a user offline: leaving the scope
    // of a Peer ends that user's connection.
    ~Peer() { client->disconnect(); }

    std::vector<std::string> sentActions() const
    {
        std::vector<std::string> out;
        for (const auto& s : sent) {
            out.push_back(s.contains("action") ? s["action"].get<std::string>() : s.value("command", ""));
        }
        return out;
    }
    // The attempt the last reconnect the client recorded was scheduled as; 0 before any.
    int reconnectAttempts() const
    {
        // This is the number carried by the newest event, not the number of events. Two events
        // with the same attempt would look like one here, so a test that must rule that out also
        // checks the size of the list.
        const auto reconnects = sink->all<vornix::events::kinds::SignalingReconnect>();
        return reconnects.empty() ? 0 : int(reconnects.back().attempt);
    }
};

// Each test gets its own service with three users. Ann and Bo are contacts; Cy is a contact of
// neither, which makes Cy the stranger in the tests about refusal. Peers are locals of the test
// bodies, so they disconnect before the server member is destroyed.
class WebSocketSignalingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        annUser = server.addUser(QStringLiteral("Ann"));
        boUser = server.addUser(QStringLiteral("Bo"));
        cyUser = server.addUser(QStringLiteral("Cy"));
        server.makeContacts(annUser, boUser);
        // start() gives the port it listens on, and 0 means it could not listen. A fatal failure
        // in SetUp keeps the test body from running against a service that is not there.
        ASSERT_NE(server.start(), 0);
    }

    // connect() merely begins the opening; the subscription is confirmed later, over the event
    // loop. The peer's manual clock is not moved here, so no ping, watchdog or back-off timer
    // comes due during the wait.
    bool subscribe(Peer& peer, const QString& token)
    {
        peer.client->connect(token);
        return waitUntil([&] { return peer.client->isSubscribed(); });
    }

    vornix::platform::LogCapture logs; // this test's own lines
    SignalingServerFixture server;
    SignalingServerFixture::User annUser, boUser, cyUser;
};

} // namespace

// The wait doubles from 1 s and is cut off at 30 s, so the sixth step gives 30 and not 32. The
// first twenty waits add up to 31 + 15 * 30 = 481 s, and the report comes with the step after
// them.
TEST(SignalingValues, BackoffSequenceAndReport)
{
    ReconnectionPolicy policy;
    std::vector<double> waits;
    std::vector<int> reports;
    for (int i = 1; i <= 24; ++i) {
        // next() both returns the step and moves the policy on, so it must be called exactly once
        // for each scheduled attempt. Calling it just to look would lengthen the following wait.
        const auto step = policy.next();
        waits.push_back(step.wait);
        if (step.report) {
            reports.push_back(i);
        }
    }
    const std::vector<double> head(waits.begin(), waits.begin() + 7);
    EXPECT_EQ(head, (std::vector<double>{1, 2, 4, 8, 16, 30, 30}));
    for (double w : waits) {
        EXPECT_LE(w, 30.0);
    }
    EXPECT_EQ(waits[20], 30.0);
    // The list holds just 21 although the loop goes on to 24: the report is made once when the
    // threshold is reached, not again for every later attempt.
    EXPECT_EQ(reports, std::vector<int>{21});
    policy.reset();
    EXPECT_EQ(policy.next().wait, 1.0);
}

// One message more than the queue holds: numbers 0 to 32 go in, 0 is pushed out by the last one,
// and 1 to 32 remain in their order. Losing the oldest keeps the newest state of a call.
TEST(SignalingValues, QueueDropsOldestAtCapacity)
{
    OutboundMessageQueue queue;
    for (int i = 0; i < 33; ++i) {
        queue.enqueue(json{{"n", i}});
    }
    // Taking the messages also empties the queue, so a second flush cannot send the same ones
    // again.
    const auto all = queue.takeAll();
    ASSERT_EQ(all.size(), 32u);
    EXPECT_EQ(all.front()["n"], 1);
    EXPECT_EQ(all.back()["n"], 32);
    EXPECT_TRUE(queue.messages.empty());
}

TEST(SignalingValues, PingPayloadAndWireValidity)
{
    EXPECT_EQ(WebSocketSignaling::pingPayload(QStringLiteral("S1")), json({{"sessionId", "S1"}}));
    EXPECT_EQ(WebSocketSignaling::pingPayload(QString()), json::object());
    // Without a call the sessionId member is left out altogether instead of being sent as null.
    // The "action" member is not part of this payload; it appears in the message that is sent.
    EXPECT_EQ(WebSocketSignaling::pingPayload(std::nullopt), json::object());

    EXPECT_TRUE(WebSocketSignaling::isValidJSONObject(json{{"type", "x"}, {"n", 1.5}}));
    // The NaN sits inside an array, so a check of the top-level members alone would let it
    // through. JSON has no way to write NaN, and nlohmann::json would turn it into null without a
    // word.
    EXPECT_FALSE(WebSocketSignaling::isValidJSONObject(json{{"type", "x"}, {"n", {1.0, NAN}}}));
    // These two bytes are not UTF-8, and nlohmann::json throws by default when it has to write
    // such a string. Checking first keeps that exception out of the sending path.
    EXPECT_FALSE(WebSocketSignaling::isValidJSONObject(json{{"type", "x"}, {"s", std::string("\xff\xfe")}}));
    EXPECT_FALSE(WebSocketSignaling::isValidJSONObject(json::array()));
}

TEST(SignalingValues, ConnectionRequestCarriesTokenOnlyWhereSafe)
{
    const vornix::test::FixedActiveSession noCall;
    // No connection is opened in this test; makeConnectionRequest() just builds the request. The
    // address already has a token and another parameter, to show that the first is replaced and
    // the second survives.
    WebSocketSignaling loopback(QStringLiteral("ws://127.0.0.1:3000/cable?token=old&x=1"), kTestUserAgent, nullptr,
                                noCall);
    const auto request = loopback.makeConnectionRequest(QStringLiteral("a+b/c"));
    ASSERT_TRUE(request);
    const QUrlQuery query(request->url());
    // Asks for all values of "token", since a single lookup would hide an old one left beside the
    // new. The plus and the slash in the token must come back unchanged after decoding, so the
    // plus has to be escaped in the address.
    EXPECT_EQ(query.allQueryItemValues(QStringLiteral("token"), QUrl::FullyDecoded),
              QStringList{QStringLiteral("a+b/c")});
    EXPECT_EQ(query.queryItemValue(QStringLiteral("x")), QStringLiteral("1"));
    EXPECT_EQ(request->rawHeader("Authorization"), QByteArray("Bearer a+b/c"));
    EXPECT_EQ(request->header(QNetworkRequest::UserAgentHeader).toString(), kTestUserAgent);

    struct Case {
        const char* url;
        bool allowed;
    };
    const Case cases[] = {
        {"wss://vornix.app/cable", true},
        {"ws://localhost:3000/cable", true},
        {"ws://[::1]:3000/cable", true},
        {"ws://127.8.9.10/cable", true},
        {"ws://vornix.app/cable", false},
        {"ws://192.168.1.5:3000/cable", false},
        {"https://vornix.app/cable", false},
        {"not a url", false},
        {"", false},
    };
    for (const auto& c : cases) {
        WebSocketSignaling client(QString::fromUtf8(c.url), kTestUserAgent, nullptr, noCall);
        EXPECT_EQ(client.makeConnectionRequest(QStringLiteral("t")).has_value(), c.allowed) << c.url;
    }
}

TEST_F(WebSocketSignalingTest, SubscribesSendsResyncAndHoldsActivity)
{
    Peer ann(server.cableURL());
    ASSERT_TRUE(subscribe(ann, annUser.token));
    EXPECT_TRUE(ann.client->isConnected());
    // The generation counts openings, so the first one gives 1; the reconnect tests expect 2 after
    // a single drop.
    EXPECT_EQ(ann.client->connectionGeneration(), 1);
    EXPECT_EQ(ann.delegate.states, std::vector<bool>{true});
    EXPECT_EQ(logs.count(QStringLiteral("[Signaling] App Nap prevention started")), 1);
    // The two messages are there as soon as isSubscribed() is true, without a further wait: first
    // the subscribe envelope, kept whole, then the resync, which needs the subscription and so has
    // to follow it.
    ASSERT_EQ(ann.sent.size(), 2u);
    EXPECT_EQ(ann.sent[0], json::parse(R"({"command":"subscribe","identifier":"{\"channel\":\"SignalingChannel\"}"})"));
    EXPECT_EQ(ann.sent[1], json::parse(R"({"action":"resync"})"));
    EXPECT_TRUE(vornix::test::logged(logs, QStringLiteral("[E2E] signalingReady")));
    EXPECT_EQ(ann.sink->all<vornix::events::kinds::SignalingConnected>().size(), 1u);

    // The keep-alive carries the call's id when one is known.
    ann.session.id = QStringLiteral("S-9");
    ann.clock->advance(10.0);
    EXPECT_EQ(ann.sent.back(), json::parse(R"({"action":"ping","sessionId":"S-9"})"));
    EXPECT_TRUE(waitUntil([&] { return logs.contains(QStringLiteral("ping sent (connected=true session=S-9)")); }));

    // The zero matters as much as the one that follows: the activity has to last through the whole
    // subscription and end with the disconnection, not after the first ping.
    EXPECT_EQ(logs.count(QStringLiteral("[Signaling] App Nap prevention ended")), 0);
    ann.client->disconnect();
    EXPECT_EQ(logs.count(QStringLiteral("[Signaling] App Nap prevention ended")), 1);
}

TEST_F(WebSocketSignalingTest, RelaysArriveStampedWithTheAuthenticatedSender)
{
    Peer ann(server.cableURL()), bo(server.cableURL());
    ASSERT_TRUE(subscribe(ann, annUser.token));
    ASSERT_TRUE(subscribe(bo, boUser.token));

    // Every message type the system sends goes through, in order, with the server's stamp.
    ann.client->sendCallInvite(boUser.id, QStringLiteral("Ann"), QStringLiteral("S1"));
    bo.client->sendCallAccept(annUser.id, QStringLiteral("S1"));
    ann.client->sendOffer(boUser.id, QStringLiteral("v=0 offer"), SDPType::offer,
                          {{QStringLiteral("candidate:1"), 0, QStringLiteral("0")}}, QStringLiteral("Ann"));
    bo.client->sendAnswer(annUser.id, QStringLiteral("v=0 answer"), SDPType::answer, {});
    ann.client->sendICECandidate(boUser.id, QStringLiteral("candidate:2"), 1, std::nullopt);
    // Uses the raw send() to put Cy's id in "from", which the typed methods give no way to do. The
    // service has to overwrite it, and the loop below checks that Bo sees Ann's id on this message
    // as on the others.
    ann.client->send(json{{"type", "call-cancel"},
                          {"target", boUser.id.toStdString()},
                          {"sessionId", "S1"},
                          {"from", cyUser.id.toStdString()}});
    ann.client->sendCallReject(boUser.id, QStringLiteral("Busy"), QStringLiteral("Ann"));
    ann.client->sendCallEnd(boUser.id, QStringLiteral("S1"));

    // Bo is sent an invite, offer, candidate, cancel, reject and end, which makes six; Ann gets
    // the accept and the answer. The two travel on separate sockets, so order is checked for each
    // receiver and not between them.
    ASSERT_TRUE(waitUntil([&] { return bo.delegate.messages.size() == 6 && ann.delegate.messages.size() == 2; }));
    const std::vector<std::string> types{"call-invite", "offer",       "ice-candidate",
                                         "call-cancel", "call-reject", "call-end"};
    for (size_t i = 0; i < types.size(); ++i) {
        const json& m = bo.delegate.messages[i];
        EXPECT_EQ(m["type"], types[i]);
        EXPECT_EQ(m["from"], annUser.id.toStdString()) << "a client can never speak as someone else";
        EXPECT_FALSE(m.contains("action"));
        // Runs the relayed form through the client's own decoder, so a member renamed on just one
        // side shows up here. refusal() is read only when decoding failed, for the failure text.
        const auto decoded = SignalingMessage::fromWireDict(m);
        EXPECT_TRUE(decoded) << types[i] << ": " << (decoded ? std::string() : decoded.refusal().reason);
    }
    EXPECT_EQ(ann.delegate.messages[0]["type"], "call-accept");
    EXPECT_EQ(ann.delegate.messages[1]["from"], boUser.id.toStdString());
    const auto offer = SignalingMessage::fromWireDict(bo.delegate.messages[1]);
    ASSERT_TRUE(offer && offer->as<OfferPayload>());
    EXPECT_EQ(offer->as<OfferPayload>()->candidates.at(0).sdpMid, QStringLiteral("0"));
    EXPECT_EQ(offer->as<OfferPayload>()->from_name, QStringLiteral("Ann"));
    const auto logged = bo.sink->all<vornix::events::kinds::SignalingMessage>();
    // The log has entries for both directions, so the filter asks for the received offer alone. A
    // count of 1 shows that one arriving message is not recorded twice.
    const auto received = std::count_if(logged.begin(), logged.end(), [](const auto& e) {
        return e.direction == vornix::events::Direction::received && e.type == QLatin1String("offer");
    });
    EXPECT_EQ(received, 1);
}

TEST_F(WebSocketSignalingTest, StrangersCannotReachAUser)
{
    Peer ann(server.cableURL()), bo(server.cableURL()), cy(server.cableURL());
    ASSERT_TRUE(subscribe(ann, annUser.token));
    ASSERT_TRUE(subscribe(bo, boUser.token));
    ASSERT_TRUE(subscribe(cy, cyUser.token));
    cy.client->sendCallInvite(annUser.id, QStringLiteral("Cy"), QStringLiteral("S2"));
    // The refusal comes back to the sender as an ordinary message of type "error". Its context
    // names the type that was refused, which tells the client what the answer belongs to.
    ASSERT_TRUE(waitUntil([&] { return !cy.delegate.ofType("error").empty(); }));
    const json error = cy.delegate.ofType("error").front();
    EXPECT_EQ(error["code"], "forbidden");
    EXPECT_EQ(error["context"], "call-invite");
    // A contact's invite after the refusal: once it is here, the stranger's would have been too.
    bo.client->sendCallInvite(annUser.id, QStringLiteral("Bo"), QStringLiteral("S3"));
    ASSERT_TRUE(waitUntil([&] { return !ann.delegate.messages.empty(); }));
    ASSERT_EQ(ann.delegate.messages.size(), 1u);
    EXPECT_EQ(ann.delegate.messages[0]["from"], boUser.id.toStdString());
}

TEST_F(WebSocketSignalingTest, PresenceFollowsContactsComingAndGoing)
{
    Peer ann(server.cableURL());
    ASSERT_TRUE(subscribe(ann, annUser.token));
    // A subscriber gets a presence list even when no contact is online. Each list is the full set
    // of contacts present and not a change to the last one, so back() alone gives the current
    // state.
    ASSERT_TRUE(waitUntil([&] { return !ann.delegate.presence.empty(); }));
    EXPECT_TRUE(ann.delegate.presence.back().isEmpty());
    {
        // The inner scope is Bo's time online. At its closing brace the Peer disconnects, and the
        // last check of the test waits for Ann's list to become empty again.
        Peer bo(server.cableURL());
        ASSERT_TRUE(subscribe(bo, boUser.token));
        ASSERT_TRUE(waitUntil([&] { return !ann.delegate.presence.back().isEmpty(); }));
        const PresenceUser entry = ann.delegate.presence.back().front();
        EXPECT_EQ(entry.value(QStringLiteral("id")), boUser.id);
        EXPECT_EQ(entry.value(QStringLiteral("name")), QStringLiteral("Bo"));
        EXPECT_FALSE(entry.contains(QStringLiteral("call_session_id")));

        ann.client->sendCallInvite(boUser.id, QStringLiteral("Ann"), QStringLiteral("S3"));
        // The accept must not overtake the invite. They leave on different sockets, which have no
        // order between them, so Bo answers only after the invite has arrived.
        ASSERT_TRUE(waitUntil([&] { return !bo.delegate.messages.empty(); }));
        bo.client->sendCallAccept(annUser.id, QStringLiteral("S3"));
        // QList::value(0) gives a default entry when the list is empty, where front() would be
        // undefined. The condition can therefore be tried on any presence list that arrives during
        // the wait.
        ASSERT_TRUE(waitUntil([&] {
            return ann.delegate.presence.back().value(0).value(QStringLiteral("call_session_id"))
                   == QLatin1String("S3");
        }));

        server.hub().notifyContactsChanged(annUser.id);
        EXPECT_TRUE(waitUntil([&] { return ann.delegate.contactsUpdated == 1; }));
    }
    EXPECT_TRUE(waitUntil([&] { return ann.delegate.presence.back().isEmpty(); }));
}

TEST_F(WebSocketSignalingTest, QueuesWhileUnsubscribedAndFlushesBeforeResync)
{
    Peer ann(server.cableURL()), bo(server.cableURL());
    ASSERT_TRUE(subscribe(bo, boUser.token));

    // Session ids 0 to 32 are one more than the queue holds, so number 0 is dropped before the
    // subscription and 1 to 32 are left to be flushed.
    for (int i = 0; i < 33; ++i) {
        ann.client->send(
            json{{"type", "call-end"}, {"target", boUser.id.toStdString()}, {"sessionId", std::to_string(i)}});
    }
    ann.client->sendMeetingReady(QStringLiteral("S"));
    EXPECT_FALSE(ann.client->sendAnswerKnock(QStringLiteral("jr-1"), true));
    ann.client->send(json{{"type", "call-end"}, {"target", boUser.id.toStdString()}, {"bad", NAN}}); // never queued
    // The queue is already full, so this count would be 32 even if one of the three calls above
    // had been queued. What shows that none was is the first flushed id below: one more entry
    // would have pushed out 1 and left 2 in front.
    EXPECT_EQ(ann.client->queuedCount(), 32);
    EXPECT_TRUE(ann.sent.empty());

    ASSERT_TRUE(subscribe(ann, annUser.token));
    // One subscribe envelope, 32 queued relays and one resync. The resync comes last so that the
    // service already has everything the client held back when it is asked for the current state.
    ASSERT_EQ(ann.sent.size(), 1u + 32u + 1u);
    EXPECT_EQ(ann.sent.back(), json::parse(R"({"action":"resync"})"));
    EXPECT_EQ(ann.sent[1]["sessionId"], "1"); // the oldest was dropped
    ASSERT_TRUE(waitUntil([&] { return bo.delegate.messages.size() == 32; }));
    for (int i = 0; i < 32; ++i) {
        EXPECT_EQ(bo.delegate.messages[static_cast<size_t>(i)]["sessionId"], std::to_string(i + 1));
    }
    EXPECT_EQ(ann.client->queuedCount(), 0);
    // Nothing that was dropped comes later.
    for (const auto& s : ann.sent) {
        // The subscribe envelope has no "action" member, so value() supplies an empty string for
        // it instead of failing.
        EXPECT_NE(s.value("action", ""), "room_ready");
        EXPECT_NE(s.value("action", ""), "answer_knock");
    }
}

TEST_F(WebSocketSignalingTest, ReconnectsAfterTheServerDropsTheSocket)
{
    Peer ann(server.cableURL());
    ASSERT_TRUE(subscribe(ann, annUser.token));
    // The service closes its side; the client learns of it through the event loop. That is why the
    // loss is awaited, while the log, the states and the scheduled attempt are checked right after
    // it.
    server.hub().dropAllConnections();
    ASSERT_TRUE(waitUntil([&] { return !ann.client->isSubscribed(); }));
    EXPECT_EQ(logs.count(QStringLiteral("[Signaling] App Nap prevention ended")), 1);
    EXPECT_EQ(ann.delegate.states, (std::vector<bool>{true, false}));
    EXPECT_EQ(ann.reconnectAttempts(), 1);
    // The retry waits on the manual clock, so it cannot run until the test moves it. This makes
    // the state between drop and reconnect stable enough to look at.
    EXPECT_NEAR(secondsToNextTimer(*ann.clock), 1.0, 1e-6);

    ann.clock->advance(1.0);
    ASSERT_TRUE(waitUntil([&] { return ann.client->isSubscribed(); }));
    EXPECT_EQ(ann.client->connectionGeneration(), 2);
    EXPECT_EQ(ann.delegate.states, (std::vector<bool>{true, false, true}));
    // The new subscription comes after every notice of the dropped socket: those counted no
    // second attempt.
    EXPECT_EQ(ann.reconnectAttempts(), 1);
    ASSERT_EQ(ann.sink->all<vornix::events::kinds::SignalingReconnect>().size(), 1u);
    EXPECT_EQ(ann.sink->all<vornix::events::kinds::SignalingReconnect>()[0].attempt, 1);
}

TEST_F(WebSocketSignalingTest, SurvivesAServiceRestartWithoutLosingAQueuedRelay)
{
    Peer ann(server.cableURL()), bo(server.cableURL());
    ASSERT_TRUE(subscribe(ann, annUser.token));
    ASSERT_TRUE(subscribe(bo, boUser.token));
    // The clients keep the address they were built with, so the service has to come back on this
    // same port for their retries to reach it.
    const quint16 port = server.port();

    server.stop();
    ASSERT_TRUE(waitUntil([&] { return !ann.client->isSubscribed() && !bo.client->isSubscribed(); }));
    ann.client->sendCallEnd(boUser.id, QStringLiteral("S-restart"));
    EXPECT_EQ(ann.client->queuedCount(), 1);

    // While the service is down each failed opening waits twice as long as the last.
    std::vector<double> waits;
    // Each round reads the wait, moves the clock by just that much and waits for the failed
    // opening to schedule the next. Attempt 1 is due after 1 s, 2 after 2 s, 3 after 4 s; when the
    // loop ends, attempt 4 stands at 8 s.
    for (int i = 0; i < 3; ++i) {
        const int attempts = ann.reconnectAttempts();
        waits.push_back(secondsToNextTimer(*ann.clock));
        ann.clock->advance(secondsToNextTimer(*ann.clock));
        ASSERT_TRUE(waitUntil([&] { return ann.reconnectAttempts() == attempts + 1; }));
    }
    EXPECT_EQ(waits, (std::vector<double>{1.0, 2.0, 4.0}));

    ASSERT_EQ(server.start(port), port);
    // Bo goes first because Ann's queue is flushed the moment she subscribes: with Bo still away
    // the service would have nobody to give the call-end to. His clock has not moved since the
    // stop, so this is his first retry.
    bo.clock->advance(secondsToNextTimer(*bo.clock));
    ASSERT_TRUE(waitUntil([&] { return bo.client->isSubscribed(); }));
    ann.clock->advance(secondsToNextTimer(*ann.clock));
    ASSERT_TRUE(waitUntil([&] { return ann.client->isSubscribed(); }));
    ASSERT_TRUE(waitUntil([&] { return !bo.delegate.ofType("call-end").empty(); }));
    EXPECT_EQ(bo.delegate.ofType("call-end").front()["sessionId"], "S-restart");

    // A subscription that holds for 5 s resets the back-off.
    const QString reset = QStringLiteral("[Signaling] connection stable for 5s — backoff reset");
    // Both peers write to the same captured log, so the test compares with the count before the
    // clock moves. Nothing has advanced Ann's clock since she subscribed, so 4.9 s is just short
    // of the limit and the further 0.1 s reaches it.
    const int resetsBefore = logs.count(reset);
    ann.clock->advance(4.9);
    EXPECT_EQ(logs.count(reset), resetsBefore);
    ann.clock->advance(0.1);
    EXPECT_EQ(logs.count(reset), resetsBefore + 1);
}

TEST_F(WebSocketSignalingTest, WatchdogForcesAReconnectWhenTheServiceGoesSilent)
{
    Peer ann(server.cableURL());
    // Paused before the subscription, so the silence is measured from the start of the test's
    // clock and the 20.0 s in the expected log line is exact.
    server.hub().setPingsPaused(true);
    ASSERT_TRUE(subscribe(ann, annUser.token));
    ann.clock->advance(15.0); // ticks at 5, 10, 15: exactly 15 s is not yet too long
    EXPECT_TRUE(ann.client->isSubscribed());
    // The check runs every 5 s and asks for more than 15 s of silence, so the tick at 15 lets it
    // pass and the one at 20 acts. Silence is thus noticed up to 5 s after the limit. The client
    // gives up the subscription within the tick, without waiting for the socket to close.
    ann.clock->advance(5.0);
    EXPECT_FALSE(ann.client->isSubscribed());
    EXPECT_TRUE(waitUntil([&] { return server.hub().connectionCount() == 0; })) << "the socket was closed";
    EXPECT_EQ(ann.reconnectAttempts(), 1);
    EXPECT_TRUE(
        vornix::test::logged(logs, QStringLiteral("server ping timeout — last seen 20.0s ago, forcing reconnect")));

    server.hub().setPingsPaused(false);
    ann.clock->advance(1.0);
    ASSERT_TRUE(waitUntil([&] { return ann.client->isSubscribed(); }));
    EXPECT_EQ(ann.client->connectionGeneration(), 2);
    // The closed socket's own notices came before the new subscription and counted no attempt.
    EXPECT_EQ(ann.reconnectAttempts(), 1);
}

TEST_F(WebSocketSignalingTest, ARefusedSubscriptionStopsKeepAliveAndQueuesLaterRelays)
{
    Peer ann(server.cableURL());
    ASSERT_TRUE(subscribe(ann, annUser.token));
    // Set before the drop, so it is the reopened connection that meets the refusal. The socket
    // itself opens normally; what fails is the step after it.
    server.hub().setRejectSubscriptions(true);
    server.hub().dropAllConnections();
    ASSERT_TRUE(waitUntil([&] { return ann.reconnectAttempts() == 1; }));
    ann.clock->advance(1.0);
    ASSERT_TRUE(waitUntil([&] { return ann.reconnectAttempts() == 2; })); // the refusal schedules again
    EXPECT_TRUE(vornix::test::logged(logs, QStringLiteral("[Signaling] subscription rejected")));
    EXPECT_FALSE(ann.client->isSubscribed());
    EXPECT_FALSE(ann.client->isConnected());
    EXPECT_EQ(ann.delegate.states.back(), false);

    const size_t before = ann.sent.size();
    // The second attempt is due after 2 s. Stopping at 1.9 s keeps it from running, as its opening
    // would add a new subscribe envelope to the list and spoil the comparison.
    ann.clock->advance(1.9); // no ping or watchdog left running
    EXPECT_EQ(ann.sent.size(), before);
    ann.client->sendCallEnd(boUser.id);
    EXPECT_EQ(ann.client->queuedCount(), 1);
}

TEST_F(WebSocketSignalingTest, ARefusedTokenNeverSubscribesAndRetries)
{
    Peer ann(server.cableURL());
    // The token is checked during the HTTP upgrade, so the answer is a 401 and no WebSocket ever
    // opens. It is treated like any failed opening and schedules attempt 1.
    ann.client->connect(QStringLiteral("wrong"));
    ASSERT_TRUE(waitUntil([&] { return ann.reconnectAttempts() == 1; }));
    EXPECT_FALSE(ann.client->isSubscribed());
    // Either history is acceptable: no notice at all, since nothing was ever connected, or a last
    // notice of false. What must not be there is a final true.
    EXPECT_TRUE(ann.delegate.states.empty() || ann.delegate.states.back() == false);
    EXPECT_EQ(server.hub().connectionCount(), 0);
    EXPECT_TRUE(vornix::test::logged(logs, QStringLiteral("[Signaling] HTTP response: 401")));
    EXPECT_TRUE(vornix::test::notLogged(logs, QStringLiteral("wrong"))) << "the token never reaches the log";
}

TEST_F(WebSocketSignalingTest, DisconnectEndsTheCycle)
{
    Peer ann(server.cableURL());
    ann.client->sendCallEnd(boUser.id);
    ASSERT_TRUE(subscribe(ann, annUser.token));
    server.hub().dropAllConnections();
    ASSERT_TRUE(waitUntil([&] { return ann.reconnectAttempts() == 1; }));
    // The first call-end was flushed by the subscription; this one is queued after the drop. It
    // gives disconnect() something to throw away, so the next user of the client does not send a
    // message left over from the last session.
    ann.client->sendCallEnd(boUser.id);
    ann.client->disconnect();
    EXPECT_EQ(ann.client->queuedCount(), 0);
    EXPECT_EQ(ann.clock->pendingCount(), 0);
    // Twice the longest back-off of 30 s, so a retry that had survived the disconnection would
    // have run by now.
    ann.clock->advance(60.0);
    // Another user subscribing after that: by then an opening of Ann's would have reached the service.
    Peer bo(server.cableURL());
    ASSERT_TRUE(subscribe(bo, boUser.token));
    EXPECT_TRUE(waitUntil([&] { return server.hub().connectionCount() == 1; })); // Ann's closing arrives too
}

// Every completion of a flushing send, with what was still unwritten when it came.
struct FlushRecord {
    std::vector<bool> results;
    std::vector<qint64> unwrittenAtCompletion;

    // The callback keeps pointers to this record and to the client, so both must be alive when it
    // runs. A Peer declared before the record disconnects after the record is gone, so a test has
    // to see its flush completed before it returns.
    SignalingProtocol::FlushDone callback(const WebSocketSignaling& client)
    {
        return [this, &client](bool written) {
            results.push_back(written);
            unwrittenAtCompletion.push_back(client.unwrittenBytes());
        };
    }
};

TEST_F(WebSocketSignalingTest, FlushingSendWritesAtOnceOnlyWhileSubscribed)
{
    Peer ann(server.cableURL()), bo(server.cableURL());
    FlushRecord unsent;
    // Unlike send(), a flushing send does not queue: without a subscription it reports false
    // before it returns and the message is dropped. A caller that waits for the completion before
    // quitting is therefore not held up.
    ann.client->sendAndFlush(json{{"type", "call-end"}, {"target", boUser.id.toStdString()}}, 1.0,
                             unsent.callback(*ann.client));
    EXPECT_EQ(unsent.results, std::vector<bool>{false}) << "nothing to wait for without a subscription";
    EXPECT_EQ(ann.client->queuedCount(), 0);
    ASSERT_TRUE(subscribe(ann, annUser.token));
    ASSERT_TRUE(subscribe(bo, boUser.token));
    // Subscribed now, but NaN cannot be written as JSON. The refusal takes the same route as a
    // missing subscription, with one false reported at once and nothing sent.
    ann.client->sendAndFlush(json{{"type", "bad"}, {"n", std::nan("")}}, 1.0, unsent.callback(*ann.client));
    EXPECT_EQ(unsent.results, (std::vector<bool>{false, false}));
    ann.client->sendAndFlush(json{{"type", "call-end"}, {"target", boUser.id.toStdString()}, {"sessionId", "Q"}}, 1.0);
    ASSERT_TRUE(waitUntil([&] { return bo.delegate.messages.size() == 1; }));
    EXPECT_EQ(bo.delegate.messages[0]["sessionId"], "Q");
}

TEST_F(WebSocketSignalingTest, AFlushIsReportedOnlyOnceTheBytesOfItsOwnMessageAreWritten)
{
    Peer ann(server.cableURL()), bo(server.cableURL());
    ASSERT_TRUE(subscribe(ann, annUser.token));
    ASSERT_TRUE(subscribe(bo, boUser.token));
    // An earlier relay (to someone who is not connected) large enough to go out in several
    // writes: its bytes going out must not count as the flushed message's.
    const std::string bulk(vornix::devserver::SignalingHub::maxFrameBytes - 4096, 'x');
    // Cy is not Ann's contact and not connected, so this message does not reach Bo and the first
    // one he sees is the flushed call-end. The 4096 bytes below the frame limit leave room for the
    // members and the envelope around the text.
    ann.client->send(json{{"type", "note"}, {"target", cyUser.id.toStdString()}, {"bulk", bulk}});
    FlushRecord flush;
    ann.client->sendAndFlush(json{{"type", "call-end"}, {"target", boUser.id.toStdString()}, {"sessionId", "Q"}}, 1.0,
                             flush.callback(*ann.client));
    EXPECT_TRUE(flush.results.empty()) << "the completion waits for the write";
    ASSERT_TRUE(waitUntil([&] { return !flush.results.empty(); }));
    EXPECT_EQ(flush.results, std::vector<bool>{true});
    // The flushed message is the last one handed to the socket, so zero unwritten bytes at its
    // completion means the bulk before it and all its own bytes are out. Had the bulk's first
    // partial write triggered the completion, a rest would be left here.
    EXPECT_EQ(flush.unwrittenAtCompletion, std::vector<qint64>{0});
    ASSERT_TRUE(waitUntil([&] { return bo.delegate.messages.size() == 1; }));
    EXPECT_EQ(bo.delegate.messages[0]["sessionId"], "Q");
    EXPECT_EQ(flush.results.size(), 1u);
}

TEST_F(WebSocketSignalingTest, AFlushThatIsNotWrittenInTimeEndsAtItsTimeLimit)
{
    Peer ann(server.cableURL()), bo(server.cableURL());
    ASSERT_TRUE(subscribe(ann, annUser.token));
    ASSERT_TRUE(subscribe(bo, boUser.token));
    FlushRecord flush;
    // The write happens on the event loop, which does not turn before the clock moves.
    ann.client->sendAndFlush(json{{"type", "call-end"}, {"target", boUser.id.toStdString()}}, 1.0,
                             flush.callback(*ann.client));
    // Moves the timers without turning the event loop, so the socket gets no chance to write. The
    // limit of 1 s is then passed in two steps: 0.99 s is too early, and 0.01 s more ends the
    // flush.
    ann.clock->advance(0.99);
    EXPECT_TRUE(flush.results.empty());
    ann.clock->advance(0.01);
    // False means that the bytes were not written in time, not that the message was taken back: it
    // still goes out and reaches Bo below. A caller must not send it again on the strength of this
    // answer.
    EXPECT_EQ(flush.results, std::vector<bool>{false});
    // The late write reports nothing more; the message's arrival is the barrier.
    ASSERT_TRUE(waitUntil([&] { return bo.delegate.messages.size() == 1; }));
    EXPECT_EQ(flush.results.size(), 1u);

    // A connection closed before the write ends the flush at once.
    FlushRecord dropped;
    ann.client->sendAndFlush(json{{"type", "call-end"}, {"target", boUser.id.toStdString()}}, 1.0,
                             dropped.callback(*ann.client));
    ann.client->disconnect();
    // Reported inside disconnect(), not by the time limit. The limit's timer goes too, as the
    // empty clock below shows, so it cannot report the same flush a second time.
    EXPECT_EQ(dropped.results, std::vector<bool>{false});
    EXPECT_EQ(ann.clock->pendingCount(), 0);
}

TEST_F(WebSocketSignalingTest, AHandshakeThatNeverFinishesTimesOut)
{
    QTcpServer silent; // accepts the connection and never answers the upgrade
    // Port 0 lets the system choose a free one, which is then read back for the address, so tests
    // running side by side do not collide.
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    Peer ann(QStringLiteral("ws://127.0.0.1:%1/cable").arg(silent.serverPort()));
    ann.client->connect(annUser.token);
    // The TCP connection must be open before the clock moves; otherwise the time limit would be
    // tried on a connection attempt and not on an upgrade left without an answer.
    ASSERT_TRUE(waitUntil([&] { return silent.hasPendingConnections(); }));
    QTcpSocket* accepted = silent.nextPendingConnection();
    ann.clock->advance(59.0);
    EXPECT_EQ(ann.reconnectAttempts(), 0);
    // 59 s and 1 s make the limit of 60 s. Running into it counts as a failed opening, so it
    // schedules a first attempt just as a refused connection does.
    ann.clock->advance(1.0);
    EXPECT_EQ(ann.reconnectAttempts(), 1);
    EXPECT_TRUE(waitUntil([&] { return accepted->state() == QAbstractSocket::UnconnectedState; }))
        << "the unfinished connection was closed";
}

// A signalling service that turns hostile once the client has subscribed: it welcomes the client,
// confirms its subscription and then sends whatever frames the test gives it.
class HostileCable : public QObject {
public:
    HostileCable()
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QWebSocketServer::newConnection, this, [this] {
            // Takes all waiting connections, since one signal may stand for several. Sends go to
            // the newest, which after a reconnect is the client's new socket.
            while (QWebSocket* socket = m_server.nextPendingConnection()) {
                socket->setParent(this);
                ++connections;
                m_socket = socket;
                QObject::connect(socket, &QWebSocket::textMessageReceived, socket, [socket](const QString& text) {
                    // A plain text search, so it depends on the client writing compact JSON
                    // without a space after the colon. Any other message from the client gets no
                    // answer.
                    if (text.contains(QLatin1String("\"command\":\"subscribe\""))) {
                        socket->sendTextMessage(QStringLiteral(
                            R"({"identifier":"{\"channel\":\"SignalingChannel\"}","type":"confirm_subscription"})"));
                    }
                });
                socket->sendTextMessage(QStringLiteral(R"({"type":"welcome"})"));
            }
        });
    }
    QString url() const { return QStringLiteral("ws://127.0.0.1:%1/cable").arg(m_server.serverPort()); }
    // Sends one text frame on the newest connection.
    void send(const std::string& text) { m_socket->sendTextMessage(QString::fromStdString(text)); }
    // A relayed message as the service wraps it, with `payload` as its members after "type".
    static std::string relay(const std::string& type, const std::string& payload)
    {
        // The frame is put together as text and the payload is pasted in unescaped, so deep or
        // huge content needs no parsing here. The payload must itself be valid members: "from":"7"
        // with type call-end gives {"type":"call-end","from":"7"}, and an empty payload adds no
        // comma.
        return R"({"identifier":"{\"channel\":\"SignalingChannel\"}","message":{"type":")" + type + "\""
               + (payload.empty() ? "" : "," + payload) + "}}";
    }

    int connections = 0;

private:
    QWebSocketServer m_server{QStringLiteral("hostile"), QWebSocketServer::NonSecureMode};
    // Becomes null by itself if the socket is deleted, so send() needs a client that is connected.
    QPointer<QWebSocket> m_socket;
};

TEST_F(WebSocketSignalingTest, AHostileServiceCannotTakeTheClientDown)
{
    using vornix::test::nestedJson;
    HostileCable cable;
    Peer ann(cable.url());
    ASSERT_TRUE(subscribe(ann, annUser.token));
    const std::string deep = nestedJson(vornix::test::crashDepth);
    const std::string deepObjects = nestedJson(vornix::test::crashDepth / 2, true); // within the frame limit
    // As long as the whole frame limit already, so the envelope and the other members around it
    // put the frame over.
    const std::string padding(vornix::json::maxSignalingFrameBytes, 'x');
    struct Case {
        const char* name;
        std::string frame;
        const char* why;
    };
    // The deep values sit in a relay, in presence and at the top level, because each could take
    // its own way through the client. The last column is the reason the log must give: size is
    // refused separately from depth.
    const Case cases[] = {
        {"a relay nested deep", HostileCable::relay("offer", R"("from":"1","sdp":)" + deep), "nested too deeply"},
        {"presence nested deep", HostileCable::relay("presence", R"("users":[{"id":)" + deepObjects + "}]"),
         "nested too deeply"},
        {"a bare deep array", deep, "nested too deeply"},
        {"a relay over the frame limit", HostileCable::relay("offer", R"("from":"1","sdp":")" + padding + "\""),
         "too large"},
    };
    int sessions = 0;
    for (const Case& c : cases) {
        const size_t received = ann.delegate.messages.size();
        cable.send(c.frame);
        // A genuine relay after each hostile frame: once it is here, the hostile one has been handled.
        const std::string barrier = "S-" + std::to_string(++sessions);
        cable.send(HostileCable::relay("call-end", R"("from":"7","sessionId":")" + barrier + "\""));
        ASSERT_TRUE(waitUntil([&] { return ann.delegate.messages.size() > received; })) << c.name;
        // Exactly one more message, and it is the genuine one: the bad frame was dropped whole,
        // not passed on in part. The subscription check at the end of the round shows that a
        // dropped frame costs no connection.
        EXPECT_EQ(ann.delegate.messages.size(), received + 1) << c.name;
        EXPECT_EQ(ann.delegate.messages.back()["sessionId"], barrier) << c.name;
        EXPECT_TRUE(vornix::test::logged(logs, QStringLiteral("[Signaling] Dropped a frame of %1 bytes: %2")
                                                   .arg(c.frame.size())
                                                   .arg(QLatin1String(c.why))))
            << c.name;
        EXPECT_TRUE(ann.client->isSubscribed()) << c.name;
    }
    // The service made here sends no presence of its own, so a single entry would have to come
    // from the deeply nested one.
    EXPECT_EQ(ann.delegate.presence.size(), 0u);
    EXPECT_EQ(cable.connections, 1);
    EXPECT_EQ(ann.reconnectAttempts(), 0);

    // A frame past what the socket takes at all closes that connection (and only that: the client
    // opens a new one on its back-off).
    cable.send(std::string(vornix::json::maxSignalingSocketBytes + 1, ' '));
    ASSERT_TRUE(waitUntil([&] { return !ann.client->isSubscribed(); }));
    EXPECT_EQ(ann.reconnectAttempts(), 1);
    ann.clock->advance(secondsToNextTimer(*ann.clock));
    ASSERT_TRUE(waitUntil([&] { return ann.client->isSubscribed(); }));
    EXPECT_EQ(cable.connections, 2);
}

TEST_F(WebSocketSignalingTest, PlainSocketToARemoteHostIsRefused)
{
    Peer ann(QStringLiteral("ws://signalling.example.com/cable"));
    ann.client->connect(annUser.token);
    // An address refused for its scheme would be refused again each time, so no back-off is
    // started, unlike after a refused token or a service that is down.
    EXPECT_EQ(ann.clock->pendingCount(), 0); // and no retry
    EXPECT_TRUE(vornix::test::logged(logs, QStringLiteral("Refusing ws:// to signalling.example.com")));
}

// A call-end refused because the peer's connection to the service blinked reaches it when it is
// back: the peer does not sit in an ended call until its own disconnection timer.
TEST_F(WebSocketSignalingTest, ACallEndRefusedWhileThePeerWasAwayIsSentAgainWhenItComesBack)
{
    Peer ann(server.cableURL());
    ASSERT_TRUE(subscribe(ann, annUser.token));
    {
        // Bo has to be seen in a presence list before he can be missed from one. The scope waits
        // until Ann has him and then takes him offline.
        Peer bo(server.cableURL());
        ASSERT_TRUE(subscribe(bo, boUser.token));
        ASSERT_TRUE(
            waitUntil([&] { return !ann.delegate.presence.empty() && !ann.delegate.presence.back().isEmpty(); }));
    }
    ASSERT_TRUE(waitUntil([&] { return ann.delegate.presence.back().isEmpty(); }));
    // Gone means seen and then lost, or reported offline by the service. Cy has been in no list,
    // so nothing is known about him and he does not count as gone.
    EXPECT_TRUE(ann.client->isPeerGone(boUser.id)) << "presence dropped the peer";
    EXPECT_FALSE(ann.client->isPeerGone(cyUser.id)) << "never named, never judged";

    ann.client->sendCallEnd(boUser.id, QStringLiteral("S9"));
    ASSERT_TRUE(waitUntil([&] { return !ann.delegate.ofType("error").empty(); }));
    EXPECT_EQ(ann.delegate.ofType("error").front()["code"], "offline");
    EXPECT_TRUE(vornix::test::logged(logs, QStringLiteral("[Signaling] call-end refused — the peer is offline")));

    Peer back(server.cableURL());
    ASSERT_TRUE(subscribe(back, boUser.token));
    // The test does not send the call-end again; Ann's client does so by itself once presence
    // shows Bo. It goes through the service like the first, so it carries Ann's id as sender and
    // the same session.
    ASSERT_TRUE(waitUntil([&] { return !back.delegate.ofType("call-end").empty(); }));
    const json end = back.delegate.ofType("call-end").front();
    EXPECT_EQ(end["from"], annUser.id.toStdString());
    EXPECT_EQ(end["sessionId"], "S9");
    EXPECT_TRUE(vornix::test::logged(logs, QStringLiteral("[Signaling] call-end to %1 sent again").arg(boUser.id)));
    EXPECT_FALSE(ann.client->isPeerGone(boUser.id)) << "back in presence";

    // Sent once: a later presence of the same peer brings no second copy (barrier: a relay after it).
    server.hub().notifyContactsChanged(annUser.id);
    ann.client->send(json{{"type", "call-cancel"}, {"target", boUser.id.toStdString()}, {"sessionId", "S10"}});
    ASSERT_TRUE(waitUntil([&] { return !back.delegate.ofType("call-cancel").empty(); }));
    EXPECT_EQ(back.delegate.ofType("call-end").size(), 1u);
}

TEST(CallEndCourier, OnlyTheServicesRefusalOfARecentCallEndIsSentAgainAndOnlyOnce)
{
    CallEndCourier courier;
    const json end{{"type", "call-end"}, {"target", "2"}, {"sessionId", "S"}};
    // The refusal names the target but no session, so the courier has to find the message it
    // belongs to by the target and the context. Times are passed in as plain numbers, which lets
    // the test go without a clock.
    const json refusal{{"type", "error"}, {"context", "call-end"}, {"code", "offline"}, {"target", "2"}};
    const QList<PresenceUser> twoOnline{PresenceUser{{QStringLiteral("id"), QStringLiteral("2")}}};

    courier.noteSent(end, 100);
    // A relayed "error" (it carries a sender) or another context refuses nothing.
    json relayed = refusal;
    relayed["from"] = "3";
    EXPECT_FALSE(courier.noteReceived(relayed, 101));
    EXPECT_FALSE(courier.noteReceived(json{{"type", "error"}, {"context", "offer"}, {"code", "offline"}}, 101));
    EXPECT_TRUE(courier.takeReturned(twoOnline, 102).empty()) << "nothing was refused";

    EXPECT_TRUE(courier.noteReceived(refusal, 101));
    // A presence list without the peer leaves the message waiting; it is not used up by the
    // question. The same call with the peer in the list then hands it out unchanged.
    EXPECT_TRUE(courier.takeReturned({}, 105).empty()) << "not back yet";
    const auto due = courier.takeReturned(twoOnline, 110);
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0], end);
    EXPECT_TRUE(courier.takeReturned(twoOnline, 111).empty()) << "handed out once";

    // Past the window it is forgotten, even when resent meanwhile (the first time counts).
    courier.noteSent(end, 111);
    EXPECT_TRUE(courier.noteReceived(refusal, 112));
    // The first call-end went out at 100 and was sent again at 111. The window is counted from
    // 100, so one step past 100 + returnWindow it is gone, though the second sending is more
    // recent. Otherwise each resend would renew the time and an old call-end could circle without
    // end.
    EXPECT_TRUE(courier.takeReturned(twoOnline, 100 + CallEndCourier::returnWindow + 1).empty());

    // Memory is bounded: of a hundred refused call-ends, the newest are kept.
    QList<PresenceUser> allOnline;
    // A hundred different peers, all refused and all back, so just the capacity decides what is
    // handed out. The oldest are given up first: with a capacity of c the targets 100 - c to 99
    // remain, oldest in front.
    for (int i = 0; i < 100; ++i) {
        courier.noteSent(json{{"type", "call-end"}, {"target", std::to_string(i)}}, 200);
        courier.noteReceived(
            json{{"type", "error"}, {"context", "call-end"}, {"code", "offline"}, {"target", std::to_string(i)}}, 200);
        allOnline << PresenceUser{{QStringLiteral("id"), QString::number(i)}};
    }
    const auto kept = courier.takeReturned(allOnline, 201);
    ASSERT_EQ(kept.size(), CallEndCourier::capacity);
    EXPECT_EQ(kept.front().at("target"), std::to_string(100 - CallEndCourier::capacity));
    EXPECT_EQ(kept.back().at("target"), "99");
}

TEST(PeerReachability, APeerIsGoneOnceTheServiceSaysSoAndBackOnceItShowsUp)
{
    PeerReachability reach;
    const QList<PresenceUser> two{PresenceUser{{QStringLiteral("id"), QStringLiteral("2")}}};
    reach.notePresence(two);
    EXPECT_FALSE(reach.isGone(QStringLiteral("2")));
    // Peer 2 was in the list before and is missing from this one, and that difference is what
    // makes it gone. An empty list with nothing before it would say nothing about anyone.
    reach.notePresence({});
    EXPECT_TRUE(reach.isGone(QStringLiteral("2")));
    reach.noteReceived(json{{"type", "offer"}, {"from", "2"}});
    EXPECT_FALSE(reach.isGone(QStringLiteral("2"))) << "its own message shows it is there";

    // The service's offline refusal counts; a relayed "error" claiming it does not.
    reach.noteReceived(json{{"type", "error"}, {"code", "offline"}, {"target", "3"}, {"from", "4"}});
    EXPECT_FALSE(reach.isGone(QStringLiteral("3")));
    // Here the context does not matter: an offline refusal of an offer, or one without a context
    // as further down, says the same about the peer. The call-end courier is stricter and takes
    // just refusals of call-ends.
    reach.noteReceived(json{{"type", "error"}, {"code", "offline"}, {"target", "3"}, {"context", "offer"}});
    EXPECT_TRUE(reach.isGone(QStringLiteral("3")));
    reach.notePresence({PresenceUser{{QStringLiteral("id"), QStringLiteral("3")}}});
    EXPECT_FALSE(reach.isGone(QStringLiteral("3")));
    reach.noteReceived(json{{"type", "error"}, {"code", "offline"}, {"target", "3"}});
    // Forgetting leads back to not knowing, which answers false, the same as for a peer never
    // heard of. What was learned on one connection is thus not held against peers later.
    reach.forget();
    EXPECT_FALSE(reach.isGone(QStringLiteral("3")));
}
