#pragma once
// The session controller's view of the signalling client, and the delegate it implements.
#include "VornixCore/signaling/SignalingMessage.h"
#include "VornixCore/signaling/SignalingMessageParser.h"

#include <QList>
#include <QString>

#include <functional>

#include <optional>
#include <vector>

namespace vornix::signaling {

class WebSocketSignaling;

class SignalingProtocol {
public:
    virtual ~SignalingProtocol() = default;

    // Sends a message dictionary as a "relay" action (queued while not subscribed).
    virtual void send(const WireDict& message) = 0;
    // Called once a flushing send is over: true when every byte of that message was written to
    // the connection, false when the time limit passed first, the connection went away, or
    // nothing was sent (no subscription, or a message that cannot be serialised).
    using FlushDone = std::function<void(bool written)>;
    // Writes one relay at once, without waiting: `done` follows when the bytes of this message
    // are written, or after `timeout` seconds at the latest (used at quit). `done` may run before
    // this returns when nothing is sent, and never runs once the client is gone.
    virtual void sendAndFlush(const WireDict& message, double timeout, FlushDone done) = 0;
    void sendAndFlush(const WireDict& message, double timeout) { sendAndFlush(message, timeout, {}); }
    void sendAndFlush(const WireDict& message) { sendAndFlush(message, 1.0); }
    virtual void disconnect() = 0;
    virtual void sendOffer(const QString& to, const QString& sdp, SDPType type,
                           const std::vector<ICECandidateItem>& candidates, const std::optional<QString>& fromName) = 0;
    void sendOffer(const QString& to, const QString& sdp, SDPType type, const std::vector<ICECandidateItem>& candidates)
    {
        sendOffer(to, sdp, type, candidates, std::nullopt);
    }
    virtual void sendAnswer(const QString& to, const QString& sdp, SDPType type,
                            const std::vector<ICECandidateItem>& candidates,
                            const std::optional<QString>& fromName) = 0;
    void sendAnswer(const QString& to, const QString& sdp, SDPType type,
                    const std::vector<ICECandidateItem>& candidates)
    {
        sendAnswer(to, sdp, type, candidates, std::nullopt);
    }
    virtual void sendICECandidate(const QString& to, const QString& sdp, int32_t sdpMLineIndex,
                                  const std::optional<QString>& sdpMid) = 0;
    virtual void sendCallEnd(const QString& to, const std::optional<QString>& sessionId) = 0;
    void sendCallEnd(const QString& to) { sendCallEnd(to, std::nullopt); }
    virtual bool isSubscribed() const = 0;
    virtual qint64 connectionGeneration() const = 0;
    virtual void sendMeetingReady(const QString& sessionId) = 0;
    // False when refused for want of a subscription (never queued).
    virtual bool sendAnswerKnock(const QString& joinRequestId, bool admit) = 0;
    // Whether the service says `peerId` left: it refused a relay to it as offline, or its presence
    // list dropped it, and nothing has shown it back since.
    virtual bool isPeerGone(const QString& peerId) const = 0;
};

// Implemented by the session controller; every callback comes on the main thread.
class WebSocketSignalingDelegate {
public:
    virtual ~WebSocketSignalingDelegate() = default;
    // A relayed peer message, as its dictionary ("type" included).
    virtual void signalingDidReceiveMessage(WebSocketSignaling& client, const WireDict& message) = 0;
    // True when a subscription is confirmed, false whenever it is lost or refused.
    virtual void signalingDidChangeState(WebSocketSignaling& client, bool subscribed) = 0;
    virtual void signalingDidReceivePresence(WebSocketSignaling& client, const QList<PresenceUser>& users) = 0;
    virtual void signalingDidReceiveContactsUpdated(WebSocketSignaling& client) = 0;
};

} // namespace vornix::signaling
