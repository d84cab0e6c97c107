/*
 * Tests derive from CallFlowTest, drive its machine and then compare plain text records of what
 * came out. Calls to the delegate end up in `events` and outgoing messages in `sent`, each in the
 * order they were made, so a whole exchange can be checked as one list. The two lists are
 * separate, so the order between a delegate call and a message is not recorded. The machine learns
 * who is present from FakeRoom, which changes only when a test or connectOutgoing() changes it.
 */
#pragma once
// A call-flow machine on a virtual clock, with a delegate and a signalling link that record what
// they are told, and a room whose members a test sets directly.
#include "VornixCore/callflow/CallFlowMachine.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"
#include "support/MultiPeerSwitch.h"
#include "support/QtPrinters.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace vornix::callflow::test {

// Each callback adds one line made of a tag and its arguments, joined by colons. State changes are
// also kept whole in `states`, for checks that need more than the description.
struct RecordingDelegate : CallFlowDelegate {
    QStringList events;
    std::vector<CallState> states;
    // Optional hook that runs inside the callback, so a test can act while the machine is still
    // reporting the end. The event is recorded first and so stands before whatever the hook sets
    // off.
    std::function<void(const QString&)> onReceiveEnd;

    void callFlowDidChangeState(const CallState& s) override
    {
        states.push_back(s);
        events << QStringLiteral("state:") + s.description();
    }
    void callFlowCallerShouldSetupWebRTC(const QString& id) override { events << QStringLiteral("setupWebRTC:") + id; }
    void callFlowDidStartRinging(const QString& from, const QString& name) override
    {
        events << QStringLiteral("startRinging:%1:%2").arg(from, name);
    }
    void callFlowDidStopRinging() override { events << QStringLiteral("stopRinging"); }
    void callFlowDidTimeout(const QString& name) override { events << QStringLiteral("timeout:") + name; }
    void callFlowDidReceiveReject(const std::optional<QString>& message, const std::optional<QString>& name) override
    {
        // A missing value is written as nil, which keeps it apart from an empty text.
        events << QStringLiteral("reject:%1:%2").arg(message.value_or("nil"), name.value_or("nil"));
    }
    void callFlowDidReceiveCancel(const QString& from, const QString& name) override
    {
        events << QStringLiteral("cancel:%1:%2").arg(from, name);
    }
    void callFlowDidReceiveEnd(const QString& from) override
    {
        events << QStringLiteral("end:") + from;
        if (onReceiveEnd) {
            onReceiveEnd(from);
        }
    }
    void callFlowDidAddPeerTimeout(const QString& name) override { events << QStringLiteral("addTimeout:") + name; }
    void callFlowDidAddPeerReject(const QString& name, const std::optional<QString>& message) override
    {
        events << QStringLiteral("addReject:%1:%2").arg(name, message.value_or("nil"));
    }
    void callFlowShouldSetupWebRTCForAddedPeer(const QString& id, const std::optional<QString>&) override
    {
        events << QStringLiteral("setupAdded:") + id;
    }
    void callFlowPeerDidLeave(const QString& id) override { events << QStringLiteral("peerLeft:") + id; }
    void callFlowDidFailToConnect(const QString& id, const QString& reason) override
    {
        events << QStringLiteral("failToConnect:%1:%2").arg(id, reason);
    }
};

// Nothing is sent and nothing answers: a test plays the other side by calling the machine's
// handlers itself.
struct RecordingSignaling : CallFlowSignaling {
    QStringList sent; // "type to [extra]"
    std::vector<nlohmann::json> dicts;
    // Holds the list from the latest call-add only, and clearRecords() leaves it as it is.
    Participants lastParticipants;

    void sendCallInvite(const QString& to, const QString& fromName, const QString& sid) override
    {
        sent << QStringLiteral("call-invite %1 %2 %3").arg(to, fromName, sid);
    }
    void sendCallAccept(const QString& to, const QString& sid) override
    {
        sent << QStringLiteral("call-accept %1 %2").arg(to, sid);
    }
    void sendCallReject(const QString& to, const std::optional<QString>& message,
                        const std::optional<QString>& fromName) override
    {
        sent << QStringLiteral("call-reject %1 %2 %3").arg(to, message.value_or("nil"), fromName.value_or("nil"));
    }
    void sendCallAdd(const QString& to, const QString& fromName, const QString& roomId, const QString& sid,
                     const Participants& participants) override
    {
        lastParticipants = participants;
        sent << QStringLiteral("call-add %1 %2 %3 %4").arg(to, fromName, roomId, sid);
    }
    void send(const nlohmann::json& message) override
    {
        dicts.push_back(message);
        // at() throws when a key is missing, so each message sent this way must carry a type and a
        // target, both as text.
        sent << QString::fromStdString(message.at("type").get<std::string>() + " "
                                       + message.at("target").get<std::string>());
    }
};

// Membership is a plain list that a test may edit at will, including states that add() does not
// offer.
struct FakeRoom : RoomMembership {
    std::vector<PeerMembership> members;
    QStringList peerIds() const override
    {
        QStringList ids;
        for (const auto& m : members) {
            ids << m.peerId;
        }
        return ids;
    }
    // Lists just the members in the connected state, so it can be smaller than peerIds().
    std::set<QString> connectedPeerIds() const override
    {
        std::set<QString> ids;
        for (const auto& m : members) {
            if (m.state == PeerSessionState::connected) {
                ids.insert(m.peerId);
            }
        }
        return ids;
    }
    std::optional<PeerMembership> membership(const QString& id) const override
    {
        // With a repeated id the first entry wins.
        for (const auto& m : members) {
            if (m.peerId == id) {
                return m;
            }
        }
        return std::nullopt;
    }
    void add(const QString& id, const QString& name)
    {
        // The member is connected from the start. For another state, push an entry into `members`
        // directly.
        members.push_back(PeerMembership{id, name, true, PeerSessionState::connected});
    }
};

class CallFlowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        machine.setDelegate(delegate);
        machine.setSignaling(signaling);
        machine.setMembership(room);
    }

    // An outgoing call to u2 that is accepted and connected, with u2's session in the room.
    void connectOutgoing()
    {
        // The order matters: the invitation comes first so that there is a session id to accept
        // with, and the peer is in the room before the machine is told of the connection. The
        // records are cleared last, so a test sees only what follows.
        machine.inviteUser(QStringLiteral("u2"), QStringLiteral("Me"), QStringLiteral("Bob"));
        machine.handleCallAccept(QStringLiteral("u2"), machine.sessionId());
        room->add(QStringLiteral("u2"), QStringLiteral("Bob"));
        machine.markConnected();
        clearRecords();
    }

    // The room the last call that connected is in, as the machine logs it; "" when none connected.
    QString connectedRoom() const
    {
        // Searches from the newest line back, so after several calls the latest connection counts.
        const QStringList lines = machineLog.lines();
        for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
            // Depends on the exact wording of the machine's log line, arrow included. If that text
            // changes, this function returns an empty string.
            if (it->contains(QStringLiteral("connecting → connected"))) {
                // Takes everything after the first roomId=, so the id has to be the last thing on
                // the line: an ending of roomId=r1 gives r1.
                return it->section(QStringLiteral("roomId="), 1).trimmed();
            }
        }
        return {};
    }

    void clearRecords()
    {
        delegate->events.clear();
        delegate->states.clear();
        signaling->sent.clear();
        signaling->dicts.clear();
    }

    // Declared first, so it exists before the machine is built and is destroyed after it.
    vornix::platform::LogCapture machineLog;
    vornix::platform::ManualClock clock;
    vornix::test::MultiPeerSwitch multiPeer;
    // Built from `multiPeer` and `clock`, which must therefore be declared above it. Members are
    // destroyed in reverse, so both also outlive the machine.
    CallFlowMachine machine{multiPeer, clock};
    // The fixture holds its own pointer to each helper, so a test can read the records and change
    // the room while the machine uses the same objects.
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    std::shared_ptr<RecordingSignaling> signaling = std::make_shared<RecordingSignaling>();
    std::shared_ptr<FakeRoom> room = std::make_shared<FakeRoom>();
};

} // namespace vornix::callflow::test
