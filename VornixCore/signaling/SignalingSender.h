#pragma once
// What the signalling client writes: relays and actions turned into channel envelopes, the relays
// held while not subscribed (OutboundMessageQueue), and the flushing sends (their waits are
// SignalingFlushes'). It writes to whatever socket its connection holds at the time and owns none.
// Main thread only.
#include "Platform/Clock.h"
#include "VornixCore/signaling/CallEndCourier.h"
#include "VornixCore/signaling/SignalingFlushes.h"
#include "VornixCore/signaling/SignalingProtocol.h"

#include <QObject>
#include <QString>

#include <deque>
#include <functional>

class QWebSocket;

namespace vornix::signaling {

// Relay data held while not subscribed; the oldest entry goes first when full.
struct OutboundMessageQueue {
    static constexpr int capacity = 32;
    std::deque<WireDict> messages;

    void enqueue(WireDict data);
    std::deque<WireDict> takeAll();
};

class SignalingSender {
public:
    static constexpr const char* channelIdentifier = R"({"channel":"SignalingChannel"})";

    // The connection the sender writes through.
    class Connection {
    public:
        virtual ~Connection() = default;
        // The open socket; null while there is none.
        virtual QWebSocket* currentSocket() const = 0;
        virtual bool sendingSubscribed() const = 0;
        // A message of `type` went out.
        virtual void messageSent(const QString& type) = 0;
    };

    SignalingSender(Connection& connection, CallEndCourier& callEnds, platform::Clock& clock, QObject* context);

    // Observation hook: every envelope about to be written.
    void setOnRawSend(std::function<void(const WireDict&)> hook) { m_onRawSend = std::move(hook); }

    void sendMessage(const SignalingMessage& message);
    // A relay while not subscribed is queued; any other action then is dropped.
    void sendAction(const QString& action, const WireDict& data);
    void sendRaw(const WireDict& envelope);
    void sendAndFlush(const WireDict& message, double timeout, SignalingProtocol::FlushDone done);
    // Subscribed again: the queued relays go out, oldest first.
    void flushQueued();
    void clearQueue() { m_queue.messages.clear(); }
    int queuedCount() const { return static_cast<int>(m_queue.messages.size()); }

    // The current socket wrote `bytes`.
    void bytesWritten(qint64 bytes);
    // The connection is gone: what it had not written never will be.
    void connectionGone() { m_flushes.connectionGone(); }

    // Whether a dictionary can go on the wire: an object holding only finite numbers and UTF-8 text.
    static bool isValidJSONObject(const WireDict& data);

private:
    Connection& m_connection;
    CallEndCourier& m_callEnds;
    platform::Clock& m_clock;
    OutboundMessageQueue m_queue;
    SignalingFlushes m_flushes;
    std::function<void(const WireDict&)> m_onRawSend;
};

} // namespace vornix::signaling
