#pragma once
// One signed-in user's call flow with an owner that reacts the way the session controller does:
// routes received call messages to the machine, walks the teardown plan when the call ends, and
// lets the incoming-call alert decline by itself after 30 s, remembering the missed call. How its
// messages leave is the test's choice (`link`).
#include "CallFlowFixture.h"

#include "VornixCore/callflow/CallTeardownPlan.h"
#include "VornixCore/callflow/MissedCallTracker.h"
#include "VornixCore/signaling/SignalingMessage.h"
#include "support/ManualClock.h"

namespace vornix::callflow::test {

struct CallUser : CallFlowDelegate {
    CallUser(QString userId, QString displayName, vornix::platform::ManualClock& clock)
        : id(std::move(userId))
        , name(std::move(displayName))
        , clock(clock)
        , machine(multiPeer, clock)
    {
    }

    // Wires the machine to this owner and to the link its messages leave through.
    static std::shared_ptr<CallUser> make(const QString& id, const QString& name, vornix::platform::ManualClock& clock,
                                          std::shared_ptr<CallFlowSignaling> link)
    {
        auto user = std::make_shared<CallUser>(id, name, clock);
        user->link = std::move(link);
        user->machine.setDelegate(user);
        user->machine.setSignaling(user->link);
        user->machine.setMyUserId(id);
        return user;
    }

    // The media came up (the controller learns it from the peer connection).
    void mediaUp() { machine.markConnected(); }

    // Ending locally: the teardown plan's synchronous steps; the call-flow ones act.
    void hangUp()
    {
        for (auto step : CallTeardownPlan::synchronousSteps()) {
            teardownLog << rawValue(step);
            if (step == CallTeardownStep::notifyPrimaryPeer && machine.primaryPeerId()) {
                link->send(signaling::SignalingMessage(
                               signaling::CallEndPayload{*machine.primaryPeerId(), std::nullopt, machine.sessionId()})
                               .toWireDict());
            } else if (step == CallTeardownStep::resetCallFlow) {
                machine.reset();
            }
        }
    }

    // The controller's routing of a received call message (its "from" stamped by the service).
    void receive(const signaling::WireDict& dict)
    {
        using namespace vornix::signaling;
        const auto message = SignalingMessage::fromWireDict(dict);
        ASSERT_TRUE(message) << message.refusal().reason;
        received << message->typeString();
        if (const auto* invite = message->as<CallInvitePayload>()) {
            machine.handleCallInvite(invite->from.value_or(QString()), invite->from_name, invite->sessionId);
        } else if (const auto* accept = message->as<CallAcceptPayload>()) {
            machine.handleCallAccept(accept->from.value_or(QString()), accept->sessionId);
        } else if (const auto* reject = message->as<CallRejectPayload>()) {
            machine.handleCallReject(reject->from.value_or(QString()), reject->message, reject->from_name,
                                     reject->sessionId);
        } else if (const auto* cancel = message->as<CallCancelPayload>()) {
            machine.handleCallCancel(cancel->from, cancel->sessionId);
        } else if (const auto* end = message->as<CallEndPayload>()) {
            machine.handleCallEnd(end->from.value_or(QString()), end->sessionId);
        }
    }

    QStringList teardownSteps() const
    {
        QStringList names;
        for (auto s : CallTeardownPlan::synchronousSteps()) {
            names << rawValue(s);
        }
        return names;
    }

    // CallFlowDelegate
    void callFlowDidChangeState(const CallState& s) override { states << s.description(); }
    void callFlowCallerShouldSetupWebRTC(const QString& remote) override { webrtcFor << remote; }
    void callFlowDidStartRinging(const QString& from, const QString& callerName) override
    {
        missed.clear();
        ringingFrom << from;
        cancelWork(alertRejectTimer);
        alertRejectTimer = Scheduler(clock).schedule(30, [this, from, callerName] {
            if (machine.callState().isRinging() && machine.callState().peerId() == from) {
                missed.record(from, callerName, clock.wallNow());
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
        cancelWork(alertRejectTimer);
        missed.record(from, callerName, clock.wallNow());
    }
    void callFlowDidReceiveEnd(const QString&) override { hangUp(); }
    void callFlowDidFailToConnect(const QString&, const QString&) override { hangUp(); }

    QString id;
    QString name;
    vornix::platform::ManualClock& clock;
    vornix::test::MultiPeerSwitch multiPeer;
    CallFlowMachine machine;
    std::shared_ptr<CallFlowSignaling> link;
    MissedCallTracker missed;
    WorkHandle alertRejectTimer;
    QStringList states, webrtcFor, ringingFrom, timedOut, teardownLog, received;
    int stopRinging = 0;
    int rejects = 0;
};

} // namespace vornix::callflow::test
