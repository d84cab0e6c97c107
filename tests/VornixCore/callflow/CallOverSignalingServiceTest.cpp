// Three users' call flows over the real signalling client and the development service's signalling
// endpoint on loopback. Time-outs run on a virtual clock; messages travel for real.
#include "CallUser.h"

#include "support/SignalingServerFixture.h"
#include "support/TestUtil.h"

#include "VornixCore/signaling/WebSocketSignaling.h"

using namespace vornix::callflow;
using namespace vornix::signaling;
using vornix::callflow::test::CallUser;
using vornix::test::SignalingServerFixture;
using vornix::test::waitUntil;

namespace {

// The call flow's messages through the signalling client, and the client's relayed messages back
// into the user's router.
struct ServiceLink : CallFlowSignaling, WebSocketSignalingDelegate {
    explicit ServiceLink(const QString& cableURL)
        : client(std::make_unique<WebSocketSignaling>(cableURL, QStringLiteral("Vornix/test"), nullptr, clock))
    {
        client->setDelegate(this);
    }
    ~ServiceLink() override
    {
        // The delegate goes first, so nothing the client reports while disconnecting can call into
        // a link that is already being destroyed.
        client->setDelegate(nullptr);
        client->disconnect();
    }

    void sendCallInvite(const QString& to, const QString& fromName, const QString& sid) override
    {
        client->sendCallInvite(to, fromName, sid);
    }
    void sendCallAccept(const QString& to, const QString& sid) override { client->sendCallAccept(to, sid); }
    void sendCallReject(const QString& to, const std::optional<QString>& message, const std::optional<QString>& fromName) override
    {
        client->sendCallReject(to, message, fromName);
    }
    void sendCallAdd(const QString& to, const QString& fromName, const QString& roomId, const QString& sid,
                     const Participants& participants) override
    {
        client->sendCallAdd(to, fromName, roomId, sid, participants);
    }
    void send(const nlohmann::json& message) override { client->send(message); }

    void signalingDidReceiveMessage(WebSocketSignaling&, const WireDict& message) override
    {
        // The message is dropped if the user has not been set yet or is already gone.
        if (auto u = user.lock()) {
            u->receive(message);
        }
    }
    // Nothing to do on a state change: signIn() polls isSubscribed() instead.
    void signalingDidChangeState(WebSocketSignaling&, bool) override {}
    void signalingDidReceivePresence(WebSocketSignaling&, const QList<PresenceUser>&) override {}
    void signalingDidReceiveContactsUpdated(WebSocketSignaling&) override {}

    vornix::platform::ManualClock clock; // the service tests run no keep-alive or retry on real time
    // Must stay below clock: the client's initializer uses it, and reverse destruction drops the
    // client before its clock.
    std::unique_ptr<WebSocketSignaling> client;
    // Weak because CallUser owns its link through a shared_ptr; a strong pointer back would form a
    // cycle and neither would be freed.
    std::weak_ptr<CallUser> user;
};

class CallOverSignalingService : public ::testing::Test {
protected:
    // Links each pair of the three users as contacts, then starts the server, then signs in, since
    // signIn() needs the running server's URL. If start() returns 0 the fatal assertion leaves
    // here and gtest skips the test body.
    void SetUp() override
    {
        adaAccount = server.addUser(QStringLiteral("Ada"));
        benAccount = server.addUser(QStringLiteral("Ben"));
        cydAccount = server.addUser(QStringLiteral("Cyd"));
        server.makeContacts(adaAccount, benAccount);
        server.makeContacts(adaAccount, cydAccount);
        server.makeContacts(benAccount, cydAccount);
        ASSERT_NE(server.start(), 0);
        ada = signIn(adaAccount, QStringLiteral("Ada"));
        ben = signIn(benAccount, QStringLiteral("Ben"));
        cyd = signIn(cydAccount, QStringLiteral("Cyd"));
    }

    std::shared_ptr<CallUser> signIn(const SignalingServerFixture::User& account, const QString& name, bool online = true)
    {
        auto link = std::make_shared<ServiceLink>(server.cableURL());
        auto user = CallUser::make(account.id, name, clock, link);
        // Set before connecting, so the first message relayed to this user already finds its
        // router.
        link->user = user;
        links.push_back(link);
        if (online) {
            link->client->connect(account.token);
            // EXPECT rather than ASSERT, because a gtest fatal assertion can only return from a
            // void function. A failed sign-in is reported and the test still goes on.
            EXPECT_TRUE(waitUntil([&] { return link->client->isSubscribed(); }, 10000));
        }
        return user;
    }

    // Members are destroyed from the bottom up: the fixture lets go of its users, then the links
    // disconnect, then the clock the users refer to goes, and the server goes last.
    SignalingServerFixture server;
    SignalingServerFixture::User adaAccount, benAccount, cydAccount;
    // Drives the call-flow time-outs only. Each ServiceLink has its own clock, so advancing this
    // one by 30 s does not move the signalling client's time.
    vornix::platform::ManualClock clock;
    std::vector<std::shared_ptr<ServiceLink>> links;
    std::shared_ptr<CallUser> ada, ben, cyd;
};

} // namespace

TEST_F(CallOverSignalingService, InviteRingsIsAcceptedConnectsRefusesASecondCallerAndEndsInOrder)
{
    ada->machine.inviteUser(ben->id, ada->name, ben->name);
    ASSERT_TRUE(waitUntil([&] { return ben->machine.callState().isRinging(); }));
    EXPECT_EQ(ben->machine.callState(), CallState::ringing(ada->id, ada->name));
    EXPECT_EQ(ben->machine.sessionId(), ada->machine.sessionId());

    ben->machine.acceptIncomingCall();
    // Ada's machine asks for WebRTC setup when Ben's accept arrives, so a non-empty list shows
    // that the message made the trip.
    ASSERT_TRUE(waitUntil([&] { return !ada->webrtcFor.isEmpty(); }));
    EXPECT_EQ(ada->machine.callState(), CallState::connecting());
    EXPECT_EQ(ada->webrtcFor, QStringList{ben->id});

    // No real media is involved: each side is told directly that its connection is up.
    ada->mediaUp();
    ben->mediaUp();
    EXPECT_EQ(ada->machine.callState(), CallState::connected());
    EXPECT_EQ(ben->machine.callState(), CallState::connected());

    cyd->machine.inviteUser(ben->id, cyd->name, ben->name);
    ASSERT_TRUE(waitUntil([&] { return cyd->rejects == 1; }));
    EXPECT_EQ(cyd->machine.callState(), CallState::idle());
    EXPECT_EQ(ben->machine.callState(), CallState::connected());

    ada->hangUp();
    // hangUp() walks the plan synchronously, so Ada's log and idle state can be checked without
    // waiting.
    EXPECT_EQ(ada->teardownLog, ada->teardownSteps());
    EXPECT_EQ(ada->machine.callState(), CallState::idle());
    ASSERT_TRUE(waitUntil([&] { return ben->machine.callState().isIdle(); }));
    // Ben's steps are run by his own hangUp(), called when Ada's call-end reaches him. Equality
    // also shows the plan ran once, as a second pass would append the steps again.
    EXPECT_EQ(ben->teardownLog, ben->teardownSteps());
    EXPECT_FALSE(ben->missed.current());
}

TEST_F(CallOverSignalingService, UnansweredCallIsDeclinedAfter30SecondsAndTheCalleeRecordsAMissedCall)
{
    ada->machine.inviteUser(ben->id, ada->name, ben->name);
    ASSERT_TRUE(waitUntil([&] { return ben->machine.callState().isRinging(); }));
    // Fires Ben's 30 s alert timer inside this call, so his state and missed call need no wait.
    // Ada's 35 s time-out is not due yet.
    clock.advance(30);
    EXPECT_EQ(ben->machine.callState(), CallState::idle());
    ASSERT_TRUE(ben->missed.current());
    EXPECT_EQ(ben->missed.current()->id, ada->id);
    EXPECT_EQ(ben->missed.current()->name, ada->name);
    // The decline has to travel over the socket before Ada's machine can act on it.
    ASSERT_TRUE(waitUntil([&] { return ada->rejects == 1; }));
    EXPECT_EQ(ada->machine.callState(), CallState::idle());
    // 30 + 5 = 35 s, the moment Ada's own time-out would have fired. An empty list shows the
    // reject cancelled it.
    clock.advance(5);
    EXPECT_TRUE(ada->timedOut.isEmpty());
}

TEST_F(CallOverSignalingService, InvitationToAnAbsentUserTimesOutAfter35Seconds)
{
    // Dan gets an account and a contact but no sign-in, so the service has nobody to deliver to.
    auto dan = server.addUser(QStringLiteral("Dan"));
    server.makeContacts(adaAccount, dan);
    ada->machine.inviteUser(dan.id, ada->name, QStringLiteral("Dan"));
    ASSERT_TRUE(waitUntil([&] { return ada->received.contains(QStringLiteral("error")); })); // "User is offline"
    // The offline error does not end the invitation: CallUser::receive() logs its type but passes
    // it to no machine handler.
    EXPECT_EQ(ada->machine.callState(), CallState::inviting(dan.id));
    // 34.9 s is just short of the limit; the next 0.1 s brings it to 35 and fires the time-out.
    clock.advance(34.9);
    EXPECT_TRUE(ada->timedOut.isEmpty());
    clock.advance(0.1);
    // The time-out reports the display name given to inviteUser(), not the id.
    EXPECT_EQ(ada->timedOut, QStringList{QStringLiteral("Dan")});
    EXPECT_EQ(ada->machine.callState(), CallState::idle());
}

TEST_F(CallOverSignalingService, AnAcceptFromAThirdAccountDoesNothing)
{
    ada->machine.inviteUser(ben->id, ada->name, ben->name);
    ASSERT_TRUE(waitUntil([&] { return ben->machine.callState().isRinging(); }));
    // Sent through the link because Cyd's own machine has no call to accept. The session id is
    // Ada's real one, so only the sender is wrong.
    cyd->link->sendCallAccept(ada->id, *ada->machine.sessionId());
    // Waiting for the arrival matters: without it the checks below would pass simply because the
    // message was still on its way.
    ASSERT_TRUE(waitUntil([&] { return ada->received.contains(QStringLiteral("call-accept")); }));
    EXPECT_EQ(ada->machine.callState(), CallState::inviting(ben->id));
    EXPECT_TRUE(ada->webrtcFor.isEmpty());

    // The invited user's own accept still connects.
    ben->machine.acceptIncomingCall();
    ASSERT_TRUE(waitUntil([&] { return !ada->webrtcFor.isEmpty(); }));
    EXPECT_EQ(ada->webrtcFor, QStringList{ben->id});
}
