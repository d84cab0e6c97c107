// Users' call flows talking through a relay that works as the signalling service does: every
// message goes out in its wire form, the relay stamps the authenticated sender and hands it to the
// target, and the receiver decodes it with the signalling message model.
#include "CallUser.h"

using namespace vornix::callflow;
using namespace vornix::signaling;
using vornix::callflow::test::CallUser;

namespace {

class Relay {
public:
    // What the service does with a relayed message: stamp the sender, deliver to the target when
    // it is connected.
    void relay(const QString& sender, WireDict message)
    {
        const QString target = QString::fromStdString(message.value("target", std::string()));
        message["from"] = sender.toStdString();
        log << QStringLiteral("%1 -> %2 %3").arg(sender, target, QString::fromStdString(message.at("type").get<std::string>()));
        for (const auto& u : users) {
            if (u->id == target && !offline.contains(u->id)) {
                u->receive(message);
            }
        }
    }

    std::vector<std::shared_ptr<CallUser>> users;
    QStringList offline;
    QStringList log;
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
    void sendCallReject(const QString& to, const std::optional<QString>& message, const std::optional<QString>& fromName) override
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

class TwoClientCall : public ::testing::Test {
protected:
    std::shared_ptr<CallUser> join(const QString& id, const QString& name)
    {
        auto user = CallUser::make(id, name, clock, std::make_shared<RelayLink>(relay, id));
        relay.users.push_back(user);
        return user;
    }

    vornix::platform::ManualClock clock;
    Relay relay;
    std::shared_ptr<CallUser> ada = join(QStringLiteral("1"), QStringLiteral("Ada"));
    std::shared_ptr<CallUser> ben = join(QStringLiteral("2"), QStringLiteral("Ben"));
    std::shared_ptr<CallUser> cyd = join(QStringLiteral("3"), QStringLiteral("Cyd"));
};

} // namespace

TEST_F(TwoClientCall, InviteRingsIsAcceptedConnectsAndEndsThroughThePlan)
{
    ada->machine.inviteUser(ben->id, ada->name, ben->name);
    EXPECT_EQ(ben->machine.callState(), CallState::ringing(ada->id, ada->name));
    EXPECT_EQ(ben->machine.sessionId(), ada->machine.sessionId());

    ben->machine.acceptIncomingCall();
    EXPECT_EQ(ben->machine.callState(), CallState::connecting());
    EXPECT_EQ(ada->machine.callState(), CallState::connecting());
    EXPECT_EQ(ada->webrtcFor, QStringList{ben->id});

    ada->mediaUp();
    ben->mediaUp();
    EXPECT_EQ(ada->machine.callState(), CallState::connected());
    EXPECT_EQ(ben->machine.callState(), CallState::connected());

    // A third user's invitation to the busy callee is refused; the call goes on.
    cyd->machine.inviteUser(ben->id, cyd->name, ben->name);
    EXPECT_EQ(cyd->rejects, 1);
    EXPECT_EQ(cyd->machine.callState(), CallState::idle());
    EXPECT_EQ(ben->machine.callState(), CallState::connected());

    relay.log.clear();
    ada->hangUp();
    EXPECT_EQ(ada->teardownLog, ada->teardownSteps());
    EXPECT_EQ(ada->machine.callState(), CallState::idle());
    EXPECT_EQ(ben->machine.callState(), CallState::idle());
    // The notice to the primary peer ends Ben's call; the reset's own fan-out then finds Ben idle.
    EXPECT_EQ(relay.log.first(), QStringLiteral("1 -> 2 call-end"));
    EXPECT_EQ(ben->teardownLog, ben->teardownSteps());
    EXPECT_FALSE(ben->missed.current());
}

TEST_F(TwoClientCall, UnansweredCallIsDeclinedAfter30SecondsAndTheCalleeRecordsAMissedCall)
{
    ada->machine.inviteUser(ben->id, ada->name, ben->name);
    clock.advance(29.9);
    EXPECT_EQ(ben->machine.callState(), CallState::ringing(ada->id, ada->name));
    EXPECT_FALSE(ben->missed.current());
    clock.advance(0.1);
    EXPECT_EQ(ben->machine.callState(), CallState::idle());
    ASSERT_TRUE(ben->missed.current());
    EXPECT_EQ(ben->missed.current()->id, ada->id);
    EXPECT_EQ(ben->missed.current()->name, ada->name);
    EXPECT_EQ(ben->missed.relativeTimeText(clock.wallNow().addSecs(120)), QStringLiteral("2 min ago"));
    // The caller hears the decline; its own 35 s time-out then stays quiet.
    EXPECT_EQ(ada->machine.callState(), CallState::idle());
    EXPECT_EQ(ada->rejects, 1);
    clock.advance(10);
    EXPECT_TRUE(ada->timedOut.isEmpty());

    // A new ring clears the remembered missed call.
    ada->machine.inviteUser(ben->id, ada->name, ben->name);
    EXPECT_FALSE(ben->missed.current());
}

TEST_F(TwoClientCall, InvitationNobodyAnswersTimesOutAfter35Seconds)
{
    relay.offline << ben->id; // the invitation reaches nobody
    ada->machine.inviteUser(ben->id, ada->name, ben->name);
    clock.advance(34.9);
    EXPECT_EQ(ada->machine.callState(), CallState::inviting(ben->id));
    clock.advance(0.1);
    EXPECT_EQ(ada->timedOut, QStringList{ben->name});
    EXPECT_EQ(ada->machine.callState(), CallState::idle());
    EXPECT_FALSE(ada->machine.sessionId());
}

TEST_F(TwoClientCall, AnAcceptFromAThirdAccountDoesNothing)
{
    ada->machine.inviteUser(ben->id, ada->name, ben->name);
    // Cyd learned the session id somehow and answers in Ben's place.
    cyd->link->send(SignalingMessage(CallAcceptPayload{ada->id, std::nullopt, *ada->machine.sessionId()}).toWireDict());
    EXPECT_EQ(ada->machine.callState(), CallState::inviting(ben->id));
    EXPECT_TRUE(ada->webrtcFor.isEmpty());
    // Nor can Cyd reject or end Ada's call.
    cyd->link->send(SignalingMessage(CallRejectPayload{ada->id, std::nullopt, std::nullopt, std::nullopt, std::nullopt}).toWireDict());
    EXPECT_EQ(ada->machine.callState(), CallState::inviting(ben->id));

    ben->machine.acceptIncomingCall();
    ada->mediaUp();
    cyd->link->send(SignalingMessage(CallEndPayload{ada->id, std::nullopt, ada->machine.sessionId()}).toWireDict());
    EXPECT_EQ(ada->machine.callState(), CallState::connected());
}
