#pragma once
// The session controller's side of join requests ("knocks") from people who opened the call's
// link: a knock is taken only while this side is in the call it names, and becomes a card of the
// knock queue; the service's refusal of an answer goes to the queue too. The queue itself (cards,
// expiry, answers) belongs to the call alerts and comes in through the KnockQueue seam.
//
// Main thread only.
#include "VornixCore/callflow/CallFlowMachine.h"
#include "VornixCore/callflow/PeerIdentity.h"
#include "VornixCore/signaling/SignalingMessage.h"

#include <QUrl>

#include <optional>

namespace vornix::session {

struct Knock {
    QString joinRequestId;
    QString name; // as received, not trimmed
    std::optional<QUrl> avatarURL;
    bool isGuest = false;
    callflow::PeerClientKind client = callflow::PeerClientKind::mac;
    friend bool operator==(const Knock&, const Knock&) = default;
};

// The open join requests, as the call alerts keep them.
class KnockQueue {
public:
    virtual ~KnockQueue() = default;

    // A known id is a replay of a card already shown.
    virtual void add(const Knock& knock) = 0;
    // The service refused an answer: a final code closes the card, any other lets the user retry.
    virtual void refused(const QString& joinRequestId, const std::optional<QString>& code, const QString& message) = 0;
    virtual void resolve(const QString& joinRequestId, const QString& status, const std::optional<QString>& byName) = 0;
    // The call ended: every card, timer and answer goes.
    virtual void clearAll() = 0;
};

// The knocks the signalling router hands on (KnockDesk owns them).
class RoomKnockNotices {
public:
    virtual ~RoomKnockNotices() = default;

    virtual void handleRoomKnock(const signaling::RoomKnockPayload& payload) = 0;
    virtual void handleRoomKnockResolved(const signaling::RoomKnockResolvedPayload& payload) = 0;
    // The service refused an answer to a knock.
    virtual void handleKnockError(const signaling::ErrorPayload& payload) = 0;
};

class KnockDesk final : public RoomKnockNotices {
public:
    KnockDesk(callflow::CallFlowMachine& callFlow, KnockQueue& queue) : m_callFlow(callFlow), m_queue(queue) {}

    void handleRoomKnock(const signaling::RoomKnockPayload& payload) override;
    void handleKnockError(const signaling::ErrorPayload& payload) override;
    void handleRoomKnockResolved(const signaling::RoomKnockResolvedPayload& payload) override;
    void callBecameIdle() { m_queue.clearAll(); }

    // The card of a payload: the avatar only when it is a URL, the client kind from the identity
    // the payload introduces (the desktop client when it introduces none).
    static Knock knockFrom(const signaling::RoomKnockPayload& payload);

private:
    callflow::CallFlowMachine& m_callFlow;
    KnockQueue& m_queue;
};

} // namespace vornix::session
