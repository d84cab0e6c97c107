// Ada's session controller against a second account that speaks the development service's
// WebSocket directly, as a hostile or broken client would: what only the service may say, an
// accept that crossed a cancel, and a caller that vanished while the call was connecting.
#include "DevServiceUsers.h"

#include "VornixCore/api/ApiRequests.h"
#include "VornixCore/signaling/WebSocketSignaling.h"
#include "support/FixedActiveSession.h"
#include "support/LogCapture.h"
#include "support/LogCheck.h"
#include "support/ManualClock.h"

using namespace vornix::session;
using namespace vornix::session::test;
using vornix::callflow::CallState;
using vornix::callflow::Friend;
using vornix::platform::LogCapture;
using vornix::signaling::WebSocketSignaling;
using vornix::signaling::WireDict;
using vornix::test::logged;
using vornix::test::waitUntil;

namespace {

// Who a panel lists: ids and names, whatever their status.
QStringList listed(const std::vector<vornix::callflow::Friend>& friends)
{
    QStringList out;
    for (const auto& f : friends) {
        out << f.id + u' ' + f.name;
    }
    return out;
}

// Ben's account over a bare signalling client: what he receives, and relays he writes by hand.
struct RawAccount : vornix::signaling::WebSocketSignalingDelegate {
    explicit RawAccount(const QString& baseURL)
        : client(vornix::api::cableURLFor(baseURL), QStringLiteral("Vornix/test"), nullptr, noCall, clock)
    {
        client.setDelegate(this);
    }
    ~RawAccount() override { client.disconnect(); }

    void signalingDidReceiveMessage(WebSocketSignaling&, const WireDict& m) override { messages.push_back(m); }
    void signalingDidChangeState(WebSocketSignaling&, bool) override {}
    void signalingDidReceivePresence(WebSocketSignaling&, const QList<vornix::signaling::PresenceUser>&) override {}
    void signalingDidReceiveContactsUpdated(WebSocketSignaling&) override {}

    std::vector<WireDict> ofType(const std::string& type) const
    {
        std::vector<WireDict> out;
        for (const auto& m : messages) {
            if (m.value("type", "") == type) {
                out.push_back(m);
            }
        }
        return out;
    }

    vornix::platform::ManualClock clock; // no keep-alive or reconnection on its own
    vornix::test::FixedActiveSession noCall;
    WebSocketSignaling client;
    std::vector<WireDict> messages;
};

class DevServiceTrust : public DevServiceCalls {
protected:
    void signInAdaAndRawBen()
    {
        const QString adaToken = signIn(QStringLiteral("ada@vornix.test"), QStringLiteral("ada-dev-password"));
        const QString benToken = signIn(QStringLiteral("ben@vornix.test"), QStringLiteral("ben-dev-password"));
        ada = std::make_unique<User>(server->baseURL(), adaToken, clock, std::nullopt);
        ada->restoreSession();
        raw = std::make_unique<RawAccount>(server->baseURL());
        raw->client.connect(benToken);
        ASSERT_TRUE(waitUntil([&] { return ada->connected() && raw->client.isSubscribed(); }, 60000));
        ASSERT_TRUE(waitUntil([&] { return ada->sees(benId, Friend::Status::online); }, 60000))
            << ada->describePresence().toStdString();
        // Presence may arrive before the contact list that names him: a call from him is named by it.
        ASSERT_TRUE(waitUntil([&] { return ada->controller->contactName(benId).has_value(); }, 60000));
    }
    // Ada calls Ben; the session id her invitation carries.
    std::string adaCallsRawBen()
    {
        ada->controller->inviteUser(benId);
        EXPECT_TRUE(waitUntil([&] { return !raw->ofType("call-invite").empty(); }, 60000));
        return raw->ofType("call-invite").empty() ? std::string()
                                                  : raw->ofType("call-invite").back().value("sessionId", "");
    }
    void relay(WireDict message)
    {
        message["target"] = ada->id().toStdString();
        raw->client.send(message);
    }

    void TearDown() override
    {
        raw.reset();
        DevServiceCalls::TearDown();
    }

    const QString benId = QStringLiteral("2");
    std::unique_ptr<RawAccount> raw;
};

// A contact relays what only the service may say: an error that would end Ada's invitation, an
// announcement that would make her offer her microphone to him, a knock. Each is dropped with a
// line; his own accept after them still connects the call, once.
TEST_F(DevServiceTrust, ServiceOnlyMessagesRelayedByAContactAreDropped)
{
    ASSERT_NO_FATAL_FAILURE(signInAdaAndRawBen());
    const std::string sid = adaCallsRawBen();
    ASSERT_FALSE(sid.empty());
    LogCapture capture;
    relay({{"type", "error"}, {"message", "User is offline"}, {"context", "call-invite"}, {"code", "offline"}});
    relay({{"type", "room-peer-joined"}, {"newPeerId", benId.toStdString()}});
    relay({{"type", "room-knock"}, {"joinRequestId", "k1"}, {"name", "Eve"}, {"guest", true}});
    relay({{"type", "call-accept"}, {"sessionId", sid}});
    ASSERT_TRUE(waitUntil([&] { return !ada->negotiation.calls.isEmpty(); }, 60000)) << capture.dump().toStdString();
    EXPECT_EQ(ada->negotiation.calls, QStringList{QStringLiteral("setupOfferingPeer 2 start")});
    EXPECT_EQ(ada->state(), CallState::connecting());
    EXPECT_TRUE(ada->knocks.events.isEmpty());
    EXPECT_TRUE(
        logged(capture, QStringLiteral("[Signaling] error relayed from 2 dropped — only the service sends it")));
    EXPECT_TRUE(logged(capture, QStringLiteral("[Signaling] room-peer-joined relayed from 2 dropped")));
    EXPECT_TRUE(logged(capture, QStringLiteral("[Signaling] room-knock relayed from 2 dropped")));
    ada->controller->endSession(QStringLiteral("user_button_hangup"));
}

// A contact relays what only the service says, for every such type: a presence list of made-up
// users without himself (it would list strangers as contacts, end Ada's invitation to him as gone
// offline, and make any user a contact), contact-list changes (each would send a friend-list
// request) and a pong. None of it is acted on; one line per type says so; his own accept after
// it all still connects the call.
TEST_F(DevServiceTrust, EveryServiceTypeRelayedByAContactIsDropped)
{
    ASSERT_NO_FATAL_FAILURE(signInAdaAndRawBen());
    const auto friendsBefore = ada->controller->presence().allFriends();
    const std::string sid = adaCallsRawBen();
    ASSERT_FALSE(sid.empty());
    LogCapture capture;
    WireDict users = WireDict::array();
    for (int i = 0; i < 2000; ++i) {
        users.push_back({{"id", std::to_string(100 + i)}, {"name", "Made Up " + std::to_string(i)}});
    }
    relay({{"type", "presence"}, {"users", users}});
    for (int i = 0; i < 200; ++i) {
        relay({{"type", "contacts-updated"}});
    }
    relay({{"type", "pong"}});
    relay({{"type", "disconnect"}, {"reason", "unauthorized"}});
    relay({{"type", "call-accept"}, {"sessionId", sid}}); // the barrier: it comes after all of the above
    ASSERT_TRUE(waitUntil([&] { return !ada->negotiation.calls.isEmpty(); }, 60000)) << capture.dump().toStdString();
    EXPECT_EQ(ada->state(), CallState::connecting());
    // The service's own presence may change Ben's status meanwhile; who is listed does not change.
    EXPECT_EQ(listed(ada->controller->presence().allFriends()), listed(friendsBefore));
    EXPECT_FALSE(ada->controller->contactName(QStringLiteral("100")));
    EXPECT_EQ(ada->controller->contactName(benId), QStringLiteral("Ben Okafor"));
    EXPECT_EQ(capture.count(QStringLiteral("[Signaling] presence relayed from 2 dropped — only the service sends it")),
              1);
    EXPECT_EQ(capture.count(QStringLiteral("[Signaling] contacts-updated relayed from 2 dropped")), 1);
    EXPECT_TRUE(logged(capture, QStringLiteral("[Signaling] pong relayed from 2 dropped")));
    EXPECT_TRUE(logged(capture, QStringLiteral("[Signaling] disconnect relayed from 2 dropped — not a type")));
    EXPECT_FALSE(capture.contains(QStringLiteral("Contacts updated")));
    EXPECT_FALSE(capture.contains(QStringLiteral("presence received: count=2000")));
    ada->controller->endSession(QStringLiteral("user_button_hangup"));
}

// Ben calls and, as Ada accepts, gives up: his cancel crosses her accept. Her call ends at once
// (not by the connect timer); his side, idle already, answers her stray accept on its own.
TEST_F(DevServiceTrust, ACancelThatCrossedTheAcceptEndsTheCallAtOnce)
{
    ASSERT_NO_FATAL_FAILURE(signInAdaAndRawBen());
    LogCapture capture;
    relay({{"type", "call-invite"}, {"from_name", "Cleo Marsh"}, {"sessionId", "RAW-X"}});
    ASSERT_TRUE(waitUntil([&] { return ada->state().isRinging(); }, 60000));
    EXPECT_EQ(ada->state(), CallState::ringing(benId, QStringLiteral("Ben Okafor"))) << "named by the contact list";
    ada->controller->acceptIncomingCall();
    ASSERT_EQ(ada->state(), CallState::connecting());
    relay({{"type", "call-cancel"}, {"sessionId", "RAW-X"}});
    ASSERT_TRUE(waitUntil([&] { return ada->state().isIdle(); }, 60000)) << capture.dump().toStdString();
    EXPECT_TRUE(logged(capture, QStringLiteral("gave up as this side accepted; ending the call")));
    EXPECT_TRUE(logged(capture, QStringLiteral("[E2E] callEnded reason=remote_peer_ended")));
    ASSERT_TRUE(waitUntil([&] { return !raw->ofType("call-accept").empty(); }, 60000)) << "the accept crossed";
    EXPECT_EQ(raw->ofType("call-accept").back().value("sessionId", ""), "RAW-X");
    clock.runDue();
}

// Ada gave up while Ben was accepting: his accept arrives for a call she no longer has, and she
// answers it with a call-end for that session, so his side does not stay connecting.
TEST_F(DevServiceTrust, AnAcceptThatCrossedTheCancelGetsACallEnd)
{
    ASSERT_NO_FATAL_FAILURE(signInAdaAndRawBen());
    const std::string sid = adaCallsRawBen();
    ASSERT_FALSE(sid.empty());
    ada->controller->endSession(QStringLiteral("user_cancelled"));
    ASSERT_TRUE(waitUntil([&] { return !raw->ofType("call-cancel").empty(); }, 60000));
    relay({{"type", "call-accept"}, {"sessionId", sid}});
    ASSERT_TRUE(waitUntil([&] { return !raw->ofType("call-end").empty(); }, 60000));
    const WireDict end = raw->ofType("call-end").front();
    EXPECT_EQ(end.value("sessionId", ""), sid);
    EXPECT_EQ(end.value("from", ""), ada->id().toStdString());
    EXPECT_TRUE(ada->state().isIdle());
    EXPECT_TRUE(ada->negotiation.calls.isEmpty());
}

// Ben calls, Ada accepts, and Ben's app vanishes before any connection: Ada's connecting ends when
// presence shows him gone. A caller who stays but never connects is given up after the bound.
TEST_F(DevServiceTrust, ConnectingEndsWhenTheCallerVanishesOrNothingConnectsInTime)
{
    ASSERT_NO_FATAL_FAILURE(signInAdaAndRawBen());
    LogCapture capture;
    relay({{"type", "call-invite"}, {"from_name", "Ben"}, {"sessionId", "RAW-1"}});
    ASSERT_TRUE(waitUntil([&] { return ada->state().isRinging(); }, 60000));
    ada->controller->acceptIncomingCall();
    ASSERT_EQ(ada->state(), CallState::connecting());
    clock.advance(vornix::callflow::CallFlowMachine::connectTimeout - 1);
    ASSERT_EQ(ada->state(), CallState::connecting());
    clock.advance(1);
    EXPECT_TRUE(ada->state().isIdle());
    EXPECT_TRUE(logged(capture, QStringLiteral("[E2E] callEnded reason=connect_timeout")));
    ASSERT_TRUE(waitUntil([&] { return !raw->ofType("call-end").empty(); }, 60000)) << "Ben hears of it";
    clock.runDue();

    relay({{"type", "call-invite"}, {"from_name", "Ben"}, {"sessionId", "RAW-2"}});
    ASSERT_TRUE(waitUntil([&] { return ada->state().isRinging(); }, 60000));
    ada->controller->acceptIncomingCall();
    ASSERT_EQ(ada->state(), CallState::connecting());
    raw.reset(); // his app is gone
    ASSERT_TRUE(waitUntil([&] { return ada->state().isIdle(); }, 60000)) << ada->state().description().toStdString();
    EXPECT_TRUE(logged(capture, QStringLiteral("[E2E] callEnded reason=peer_presence_offline")));
    clock.runDue();
}

} // namespace
