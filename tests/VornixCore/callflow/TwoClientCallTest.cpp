// Two (and three) users' call flows talking through a relay that works as the signalling service
// does: every message goes out in its wire form, the relay stamps the authenticated sender and
// hands it to the target, and the receiver decodes it with the signalling message model.
#include "CallFlowFixture.h"

#include "VornixCore/callflow/CallTeardownPlan.h"
#include "VornixCore/callflow/MissedCallTracker.h"
#include "VornixCore/signaling/SignalingMessage.h"

using namespace vornix::callflow;
using namespace vornix::signaling;

namespace {

class Relay;

// One signed-in user: a machine, and an owner that reacts the way the session controller does.
struct User : CallFlowDelegate, CallFlowSignaling, std::enable_shared_from_this<User> {
    User(QString userId, QString displayName, Relay& relay, ManualScheduler& clock)
        : id(std::move(userId))
        , name(std::move(displayName))
        , relay(relay)
        , clock(clock)
        , machine(clock)
    {
    }

    void wire(const std::shared_ptr<User>& self)
    {
        machine.setDelegate(self);
        machine.setSignaling(self);
        machine.setMyUserId(id);
    }

    // The media came up (the controller learns it from the peer connection).
    void mediaUp() { machine.markConnected(); }

    // Ending locally: the teardown plan's call-flow steps.
    void hangUp()
    {
        for (auto step : CallTeardownPlan::synchronousSteps()) {
            teardownLog << rawValue(step);
            if (step == CallTeardownStep::notifyPrimaryPeer && machine.primaryPeerId()) {
                nlohmann::json end = {{"type", "call-end"}, {"target", machine.primaryPeerId()->toStdString()}};
                if (machine.sessionId()) {
                    end["sessionId"] = machine.sessionId()->toStdString();
                }
                send(end);
            } else if (step == CallTeardownStep::resetCallFlow) {
                machine.reset();
            }
        }
    }

    void receive(const WireDict& dict);

    // CallFlowDelegate
    void callFlowDidChangeState(const CallState& s) override { states << s.description(); }
    void callFlowCallerShouldSetupWebRTC(const QString& remote) override { webrtcFor << remote; }
    // The incoming-call alert declines by itself after 30 s and remembers the missed call.
    void callFlowDidStartRinging(const QString& from, const QString& callerName) override
    {
        missed.clear();
        ringingFrom << from;
        cancelWork(alertRejectTimer);
        alertRejectTimer = clock.schedule(30, [this, from, callerName] {
            if (machine.callState().isRinging() && machine.callState().peerId() == from) {
                missed.record(from, callerName, clock.now());
                machine.rejectIncomingCall();
            }
        });
    }
    void callFlowDidStopRinging() override
    {
        ++stopRinging;
        cancelWork(alertRejectTimer);
    }
    void callFlowDidTimeout(const QString& peerName) override { timedOut << peerName; }
    void callFlowDidReceiveReject(const std::optional<QString>&, const std::optional<QString>&) override { ++rejects; }
    void callFlowDidReceiveCancel(const QString& from, const QString& callerName) override
    {
        missed.record(from, callerName, QDateTime::currentDateTimeUtc());
    }
    void callFlowDidReceiveEnd(const QString&) override { hangUp(); }

    // CallFlowSignaling: every message in its wire form.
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
    void send(const nlohmann::json& message) override;

    QString id;
    QString name;
    Relay& relay;
    ManualScheduler& clock;
    CallFlowMachine machine;
    WorkHandle alertRejectTimer;
    MissedCallTracker missed;
    QStringList states, webrtcFor, ringingFrom, timedOut, teardownLog;
    int stopRinging = 0;
    int rejects = 0;
};

class Relay {
public:
    std::shared_ptr<User> join(const QString& id, const QString& name, ManualScheduler& clock)
    {
        auto user = std::make_shared<User>(id, name, *this, clock);
        user->wire(user);
        users.push_back(user);
        return user;
    }

    // What the service does with a "relay" action: stamp the sender, deliver to the target when
    // it is connected.
    void relay(const QString& sender, nlohmann::json message)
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

    std::vector<std::shared_ptr<User>> users;
    QStringList offline;
    QStringList log;
};

void User::send(const nlohmann::json& message)
{
    relay.relay(id, message);
}

// The controller's routing of call messages to the machine.
void User::receive(const WireDict& dict)
{
    QString error;
    const auto message = SignalingMessage::fromWireDict(dict, &error);
    ASSERT_TRUE(message) << error.toStdString();
    if (const auto* invite = message->as<CallInvitePayload>()) {
        machine.handleCallInvite(invite->from.value_or(QString()), invite->from_name, invite->sessionId);
    } else if (const auto* accept = message->as<CallAcceptPayload>()) {
        machine.handleCallAccept(accept->from.value_or(QString()), accept->sessionId);
    } else if (const auto* reject = message->as<CallRejectPayload>()) {
        machine.handleCallReject(reject->from.value_or(QString()), reject->message, reject->from_name, reject->sessionId);
    } else if (const auto* cancel = message->as<CallCancelPayload>()) {
        machine.handleCallCancel(cancel->from, cancel->sessionId);
    } else if (const auto* end = message->as<CallEndPayload>()) {
        machine.handleCallEnd(end->from.value_or(QString()), end->sessionId);
    }
}

class TwoClientCall : public ::testing::Test {
protected:
    ManualScheduler clock;
    Relay relay;
    std::shared_ptr<User> ada = relay.join(QStringLiteral("1"), QStringLiteral("Ada"), clock);
    std::shared_ptr<User> ben = relay.join(QStringLiteral("2"), QStringLiteral("Ben"), clock);
    std::shared_ptr<User> cyd = relay.join(QStringLiteral("3"), QStringLiteral("Cyd"), clock);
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
    EXPECT_EQ(ada->teardownLog, [] {
        QStringList names;
        for (auto s : CallTeardownPlan::synchronousSteps()) {
            names << rawValue(s);
        }
        return names;
    }());
    EXPECT_EQ(ada->machine.callState(), CallState::idle());
    EXPECT_EQ(ben->machine.callState(), CallState::idle());
    // The notice to the primary peer ends Ben's call; the reset's own fan-out then finds Ben idle.
    EXPECT_EQ(relay.log.first(), QStringLiteral("1 -> 2 call-end"));
    EXPECT_EQ(ben->teardownLog.size(), 13);
    EXPECT_TRUE(ben->missed.current() == std::nullopt);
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
    EXPECT_EQ(ben->missed.relativeTimeText(clock.now().addSecs(120)), QStringLiteral("2 min ago"));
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
    cyd->send(SignalingMessage(CallAcceptPayload{ada->id, std::nullopt, *ada->machine.sessionId()}).toWireDict());
    EXPECT_EQ(ada->machine.callState(), CallState::inviting(ben->id));
    EXPECT_TRUE(ada->webrtcFor.isEmpty());
    // Nor can Cyd reject or end Ada's call.
    cyd->send(SignalingMessage(CallRejectPayload{ada->id, std::nullopt, std::nullopt, std::nullopt, std::nullopt}).toWireDict());
    EXPECT_EQ(ada->machine.callState(), CallState::inviting(ben->id));

    ben->machine.acceptIncomingCall();
    ada->mediaUp();
    cyd->send(SignalingMessage(CallEndPayload{ada->id, std::nullopt, ada->machine.sessionId()}).toWireDict());
    EXPECT_EQ(ada->machine.callState(), CallState::connected());
}
