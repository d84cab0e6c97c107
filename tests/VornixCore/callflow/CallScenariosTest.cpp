// The call scenarios, each run over two transports: an in-process relay that works as the
// signalling service does (every message in its wire form, the sender stamped, an offline target
// answered with an error), and the real signalling client against the development service's
// signalling endpoint on loopback. Time-outs run on a virtual clock; the waits only let messages
// travel, and are immediate in process.
#include "CallUser.h"

#include "support/FixedActiveSession.h"
#include "support/SignalingServerFixture.h"
#include "support/TestUtil.h"

#include "VornixCore/signaling/WebSocketSignaling.h"
#include "support/ManualClock.h"

using namespace vornix::callflow;
using namespace vornix::signaling;
using vornix::callflow::test::CallUser;
using vornix::test::SignalingServerFixture;
using vornix::test::waitUntil;

namespace {

// How users reach each other: the scenarios only join users and name an account nobody answers for.
class CallTransport {
public:
    virtual ~CallTransport() = default;
    // A signed-in user who is everyone's contact.
    virtual std::shared_ptr<CallUser> join(const QString& name) = 0;
    // The id of a contact of everyone who has no app connected.
    virtual QString absentUser(const QString& name) = 0;

    vornix::platform::ManualClock clock;
};

// ---- in process ----

class Relay {
public:
    // What the service does with a relayed message: stamp the sender and deliver to the target, or
    // tell the sender the target is offline.
    void relay(const QString& sender, WireDict message)
    {
        const QString target = QString::fromStdString(message.value("target", std::string()));
        const std::string type = message.at("type").get<std::string>();
        message["from"] = sender.toStdString();
        for (const auto& u : users) {
            if (u->id == target) {
                u->receive(message);
                return;
            }
        }
        for (const auto& u : users) {
            if (u->id == sender) {
                u->receive(WireDict{{"type", "error"},
                                    {"message", "User is offline"},
                                    {"context", type},
                                    {"code", "offline"},
                                    {"target", target.toStdString()}});
            }
        }
    }

    std::vector<std::shared_ptr<CallUser>> users;
};

// A user's outgoing messages, in wire form, into the relay.
struct RelayLink : CallFlowSignaling {
    RelayLink(Relay& r, QString self) : relay(r), me(std::move(self)) {}

    void sendCallInvite(const QString& to, const QString& fromName, const QString& sid) override
    {
        send(SignalingMessage(CallInvitePayload{to, std::nullopt, fromName, sid}).toWireDict());
    }
    void sendCallAccept(const QString& to, const QString& sid) override
    {
        send(SignalingMessage(CallAcceptPayload{to, std::nullopt, sid}).toWireDict());
    }
    void sendCallReject(const QString& to, const std::optional<QString>& message,
                        const std::optional<QString>& fromName) override
    {
        send(SignalingMessage(CallRejectPayload{to, std::nullopt, message, fromName, std::nullopt}).toWireDict());
    }
    void sendCallAdd(const QString& to, const QString& fromName, const QString& roomId, const QString& sid,
                     const Participants& participants) override
    {
        send(SignalingMessage(CallAddPayload{to, std::nullopt, fromName, roomId, sid, participants}).toWireDict());
    }
    void send(const nlohmann::json& message) override { relay.relay(me, message); }

    Relay& relay;
    QString me;
};

class InProcessRelay : public CallTransport {
public:
    std::shared_ptr<CallUser> join(const QString& name) override
    {
        const QString id = QString::number(++m_lastId);
        auto user = CallUser::make(id, name, clock, std::make_shared<RelayLink>(m_relay, id));
        m_relay.users.push_back(user);
        return user;
    }
    QString absentUser(const QString&) override { return QString::number(++m_lastId); }

private:
    Relay m_relay;
    int m_lastId = 0;
};

// ---- the development service ----

// The call flow's messages through the signalling client, and the client's relayed messages back
// into the user's router.
struct ServiceLink : CallFlowSignaling, WebSocketSignalingDelegate {
    explicit ServiceLink(const QString& cableURL)
        : client(std::make_unique<WebSocketSignaling>(cableURL, QStringLiteral("Vornix/test"), nullptr, noCall, clock))
    {
        client->setDelegate(this);
    }
    ~ServiceLink() override
    {
        client->setDelegate(nullptr);
        client->disconnect();
    }

    void sendCallInvite(const QString& to, const QString& fromName, const QString& sid) override
    {
        client->sendCallInvite(to, fromName, sid);
    }
    void sendCallAccept(const QString& to, const QString& sid) override { client->sendCallAccept(to, sid); }
    void sendCallReject(const QString& to, const std::optional<QString>& message,
                        const std::optional<QString>& fromName) override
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
        if (auto u = user.lock()) {
            u->receive(message);
        }
    }
    void signalingDidChangeState(WebSocketSignaling&, bool) override {}
    void signalingDidReceivePresence(WebSocketSignaling&, const QList<PresenceUser>&) override {}
    void signalingDidReceiveContactsUpdated(WebSocketSignaling&) override {}

    vornix::platform::ManualClock clock; // no keep-alive or retry runs on real time here
    vornix::test::FixedActiveSession noCall;
    std::unique_ptr<WebSocketSignaling> client;
    std::weak_ptr<CallUser> user;
};

class SignalingService : public CallTransport {
public:
    SignalingService() { EXPECT_NE(m_server.start(), 0); }

    std::shared_ptr<CallUser> join(const QString& name) override
    {
        const auto account = addContact(name);
        auto link = std::make_shared<ServiceLink>(m_server.cableURL());
        auto user = CallUser::make(account.id, name, clock, link);
        link->user = user;
        m_links.push_back(link);
        link->client->connect(account.token);
        EXPECT_TRUE(waitUntil([&] { return link->client->isSubscribed(); }, 10000));
        return user;
    }
    QString absentUser(const QString& name) override { return addContact(name).id; }

private:
    SignalingServerFixture::User addContact(const QString& name)
    {
        const auto account = m_server.addUser(name);
        for (const auto& other : m_accounts) {
            m_server.makeContacts(account, other);
        }
        m_accounts.push_back(account);
        return account;
    }

    SignalingServerFixture m_server;
    std::vector<SignalingServerFixture::User> m_accounts;
    std::vector<std::shared_ptr<ServiceLink>> m_links;
};

// ---- the scenarios ----

enum class Transport { inProcessRelay, signalingService };

class CallScenarios : public ::testing::TestWithParam<Transport> {
protected:
    void SetUp() override
    {
        if (GetParam() == Transport::inProcessRelay) {
            transport = std::make_unique<InProcessRelay>();
        } else {
            transport = std::make_unique<SignalingService>();
        }
        ada = transport->join(QStringLiteral("Ada"));
        ben = transport->join(QStringLiteral("Ben"));
        cyd = transport->join(QStringLiteral("Cyd"));
    }

    std::unique_ptr<CallTransport> transport;
    vornix::platform::ManualClock& clock() { return transport->clock; }
    std::shared_ptr<CallUser> ada, ben, cyd;
};

TEST_P(CallScenarios, InviteRingsIsAcceptedConnectsRefusesASecondCallerAndEndsThroughThePlan)
{
    ada->machine.inviteUser(ben->id, ada->name, ben->name);
    ASSERT_TRUE(waitUntil([&] { return ben->machine.callState().isRinging(); }));
    EXPECT_EQ(ben->machine.callState(), CallState::ringing(ada->id, ada->name));
    EXPECT_EQ(ben->machine.sessionId(), ada->machine.sessionId());

    ben->machine.acceptIncomingCall();
    EXPECT_EQ(ben->machine.callState(), CallState::connecting());
    ASSERT_TRUE(waitUntil([&] { return !ada->webrtcFor.isEmpty(); }));
    EXPECT_EQ(ada->machine.callState(), CallState::connecting());
    EXPECT_EQ(ada->webrtcFor, QStringList{ben->id});

    ada->mediaUp();
    ben->mediaUp();
    EXPECT_EQ(ada->machine.callState(), CallState::connected());
    EXPECT_EQ(ben->machine.callState(), CallState::connected());

    // A third user's invitation to the busy callee is refused; the call goes on.
    cyd->machine.inviteUser(ben->id, cyd->name, ben->name);
    ASSERT_TRUE(waitUntil([&] { return cyd->rejects == 1; }));
    EXPECT_EQ(cyd->machine.callState(), CallState::idle());
    EXPECT_EQ(ben->machine.callState(), CallState::connected());

    const qsizetype benHeardBefore = ben->received.size();
    ada->hangUp();
    EXPECT_EQ(ada->teardownLog, ada->teardownSteps());
    EXPECT_EQ(ada->machine.callState(), CallState::idle());
    // The notice to the primary peer ends Ben's call; the reset's own fan-out then finds Ben idle.
    ASSERT_TRUE(waitUntil([&] { return ben->machine.callState().isIdle(); }));
    EXPECT_EQ(ben->received.mid(benHeardBefore).value(0), QStringLiteral("call-end"));
    EXPECT_EQ(ben->teardownLog, ben->teardownSteps());
    EXPECT_FALSE(ben->missed.current());
}

TEST_P(CallScenarios, UnansweredCallIsDeclinedAfter30SecondsAndTheCalleeRecordsAMissedCall)
{
    ada->machine.inviteUser(ben->id, ada->name, ben->name);
    ASSERT_TRUE(waitUntil([&] { return ben->machine.callState().isRinging(); }));
    clock().advance(29.9);
    EXPECT_EQ(ben->machine.callState(), CallState::ringing(ada->id, ada->name));
    EXPECT_FALSE(ben->missed.current());
    clock().advance(0.1);
    EXPECT_EQ(ben->machine.callState(), CallState::idle());
    ASSERT_TRUE(ben->missed.current());
    EXPECT_EQ(ben->missed.current()->id, ada->id);
    EXPECT_EQ(ben->missed.current()->name, ada->name);
    EXPECT_EQ(ben->missed.current()->at, clock().wallNow());
    // The caller hears the decline; its own 35 s time-out then stays quiet.
    ASSERT_TRUE(waitUntil([&] { return ada->rejects == 1; }));
    EXPECT_EQ(ada->machine.callState(), CallState::idle());
    clock().advance(10);
    EXPECT_TRUE(ada->timedOut.isEmpty());

    // A new ring clears the remembered missed call.
    ada->machine.inviteUser(ben->id, ada->name, ben->name);
    ASSERT_TRUE(waitUntil([&] { return ben->machine.callState().isRinging(); }));
    EXPECT_FALSE(ben->missed.current());
}

TEST_P(CallScenarios, InvitationToAnAbsentUserTimesOutAfter35Seconds)
{
    const QString dan = transport->absentUser(QStringLiteral("Dan"));
    ada->machine.inviteUser(dan, ada->name, QStringLiteral("Dan"));
    ASSERT_TRUE(waitUntil([&] { return ada->received.contains(QStringLiteral("error")); })); // "User is offline"
    EXPECT_EQ(ada->machine.callState(), CallState::inviting(dan));
    clock().advance(34.9);
    EXPECT_TRUE(ada->timedOut.isEmpty());
    EXPECT_EQ(ada->machine.callState(), CallState::inviting(dan));
    clock().advance(0.1);
    EXPECT_EQ(ada->timedOut, QStringList{QStringLiteral("Dan")});
    EXPECT_EQ(ada->machine.callState(), CallState::idle());
    EXPECT_FALSE(ada->machine.sessionId());
}

TEST_P(CallScenarios, AThirdAccountCanNeitherAcceptNorRejectNorEndTheCall)
{
    ada->machine.inviteUser(ben->id, ada->name, ben->name);
    ASSERT_TRUE(waitUntil([&] { return ben->machine.callState().isRinging(); }));
    const QString sid = *ada->machine.sessionId();
    // Cyd learned the session id somehow and answers in Ben's place. Each forged message is seen
    // to arrive before the check that it changed nothing.
    cyd->link->send(SignalingMessage(CallAcceptPayload{ada->id, std::nullopt, sid}).toWireDict());
    ASSERT_TRUE(waitUntil([&] { return ada->received.contains(QStringLiteral("call-accept")); }));
    EXPECT_EQ(ada->machine.callState(), CallState::inviting(ben->id));
    EXPECT_TRUE(ada->webrtcFor.isEmpty());
    cyd->link->send(
        SignalingMessage(CallRejectPayload{ada->id, std::nullopt, std::nullopt, std::nullopt, sid}).toWireDict());
    ASSERT_TRUE(waitUntil([&] { return ada->received.contains(QStringLiteral("call-reject")); }));
    EXPECT_EQ(ada->machine.callState(), CallState::inviting(ben->id));
    EXPECT_EQ(ada->rejects, 0);

    // The invited user's own accept still connects, and Cyd cannot end the call either.
    ben->machine.acceptIncomingCall();
    ASSERT_TRUE(waitUntil([&] { return !ada->webrtcFor.isEmpty(); }));
    EXPECT_EQ(ada->webrtcFor, QStringList{ben->id});
    ada->mediaUp();
    cyd->link->send(SignalingMessage(CallEndPayload{ada->id, std::nullopt, sid}).toWireDict());
    ASSERT_TRUE(waitUntil([&] { return ada->received.contains(QStringLiteral("call-end")); }));
    EXPECT_EQ(ada->machine.callState(), CallState::connected());
}

INSTANTIATE_TEST_SUITE_P(Transports, CallScenarios,
                         ::testing::Values(Transport::inProcessRelay, Transport::signalingService),
                         [](const ::testing::TestParamInfo<Transport>& param) {
                             return param.param == Transport::inProcessRelay ? "InProcessRelay" : "SignalingService";
                         });

} // namespace
