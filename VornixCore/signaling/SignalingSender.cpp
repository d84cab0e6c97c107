/*
 * Wraps outgoing dictionaries in ActionCable envelopes and writes them to the connection's current
 * socket. Typed messages go through sendMessage(), sendAction() and sendRaw() in turn;
 * sendAndFlush() builds its own envelope because it must report when the bytes are written. Relays
 * that find no subscription wait in the queue until flushQueued() passes them through sendAction()
 * again. Dictionaries are checked for encodability before they are queued or wrapped.
 */
#include "VornixCore/signaling/SignalingSender.h"

#include "Platform/Log.h"

#include "VornixCore/events/VUru.h"
#include "VornixCore/signaling/WebSocketSignalingText.h"

#include <QSslSocket>
#include <QWebSocket>

#include <algorithm>
#include <cmath>

namespace vornix::signaling {

using detail::typeOf;
using nlohmann::json;

namespace {

// Lists key names for the log without their values, sorted so that equal shapes print alike.
// Anything but an object gives "[]".
QString sortedKeyList(const WireDict& data)
{
    QStringList keys;
    if (data.is_object()) {
        for (auto it = data.begin(); it != data.end(); ++it) {
            keys << QStringLiteral("\"%1\"").arg(QString::fromStdString(it.key()));
        }
    }
    keys.sort();
    return QStringLiteral("[") + keys.join(QStringLiteral(", ")) + QStringLiteral("]");
}

// Needed beside serialise(), because the JSON library writes NaN and infinity as null instead of
// failing. Arrays and objects are searched to their full depth.
bool allFinite(const json& v)
{
    if (v.is_number_float()) {
        return std::isfinite(v.get<double>());
    }
    if (v.is_structured()) {
        return std::all_of(v.begin(), v.end(), [](const json& e) { return allFinite(e); });
    }
    return true;
}

std::optional<std::string> serialise(const json& v)
{
    try {
        return v.dump();
    } catch (const json::exception&) {
        return std::nullopt; // text that is not UTF-8
    }
}

} // namespace

void OutboundMessageQueue::enqueue(WireDict data)
{
    if (static_cast<int>(messages.size()) >= capacity) {
        // Making room before adding keeps the count at 32 or less: the 33rd relay pushes out the
        // first.
        messages.pop_front();
    }
    messages.push_back(std::move(data));
}

std::deque<WireDict> OutboundMessageQueue::takeAll()
{
    std::deque<WireDict> out;
    // Leaves the member empty before the caller starts sending, so a relay queued again meanwhile
    // does not alter the list being walked.
    out.swap(messages);
    return out;
}

SignalingSender::SignalingSender(Connection& connection, CallEndCourier& callEnds, platform::Clock& clock,
                                 QObject* context)
    : m_connection(connection)
    , m_callEnds(callEnds)
    , m_clock(clock)
    , m_flushes(clock, context)
{
}

bool SignalingSender::isValidJSONObject(const WireDict& data)
{
    // The last test is a full trial encoding, placed after the cheaper ones; its text is thrown
    // away.
    return data.is_object() && allFinite(data) && serialise(data).has_value();
}

void SignalingSender::sendMessage(const SignalingMessage& message)
{
    const WireDict wire = message.toWireDict();
    if (!isValidJSONObject(wire)) {
        platform::Log::print(QStringLiteral("[Signaling] Failed to encode SignalingMessage to wire dict"));
        return;
    }
    sendAction(QStringLiteral("relay"), wire);
}

void SignalingSender::sendAction(const QString& action, const WireDict& data)
{
    if (!isValidJSONObject(data)) {
        VUru::log(QStringLiteral("[Signaling] DROPPED non-JSON-serialisable %1 message — %2")
                      .arg(typeOf(data, QStringLiteral("?")), sortedKeyList(data)));
        return;
    }
    const QString typeName = typeOf(data, action);
    if (!m_connection.sendingSubscribed()) {
        if (action != QLatin1String("relay")) {
            platform::Log::print(QStringLiteral("[Signaling] Dropped %1 — not subscribed").arg(typeName));
            return;
        }
        WireDict queued = data;
        // The queue holds plain relay data; sendAction() sets the action again when the relay goes
        // out.
        queued.erase("action");
        m_queue.enqueue(std::move(queued));
        platform::Log::print(
            QStringLiteral("[Signaling] Queued %1 — not subscribed (depth %2)").arg(typeName).arg(queuedCount()));
        return;
    }
    m_connection.messageSent(typeName);
    // Reached only while subscribed, so a queued relay is noted here when it is flushed, not when
    // it is queued.
    if (action == QLatin1String("relay")) {
        m_callEnds.noteSent(data, m_clock.monotonicSeconds());
    }
    WireDict copy = data;
    // ActionCable picks the channel method by this key inside the data. The data itself travels as
    // JSON text within the envelope, which is why it is encoded once here and again with the
    // envelope in sendRaw().
    copy["action"] = action.toStdString();
    const auto text = serialise(copy);
    if (!text) {
        return;
    }
    sendRaw(json{{"command", "message"}, {"identifier", channelIdentifier}, {"data", *text}});
}

// Does not ask for a subscription, which lets the subscribe command itself pass through here.
void SignalingSender::sendRaw(const WireDict& envelope)
{
    if (m_onRawSend) {
        m_onRawSend(envelope);
    }
    const auto text = serialise(envelope);
    QWebSocket* socket = m_connection.currentSocket();
    if (!text || !socket) {
        return;
    }
    if (socket->state() != QAbstractSocket::ConnectedState) {
        platform::Log::print(QStringLiteral("[Signaling] Send error: the socket is not open"));
        return;
    }
    socket->sendTextMessage(QString::fromStdString(*text));
}

void SignalingSender::flushQueued()
{
    // The connection must already count as subscribed, or sendAction() would put each relay
    // straight back in the queue.
    auto queued = m_queue.takeAll();
    if (queued.empty()) {
        return;
    }
    VUru::log(QStringLiteral("[Signaling] flushing %1 queued message(s) after subscribe").arg(queued.size()));
    for (const auto& data : queued) {
        sendAction(QStringLiteral("relay"), data);
    }
}

void SignalingSender::sendAndFlush(const WireDict& message, double timeout, SignalingProtocol::FlushDone done)
{
    // Holds `done` by reference, so it may be used only before the final line moves the callback
    // away. Each early exit calls it at once; nothing is queued on this path.
    const auto notSent = [&done] {
        if (done) {
            done(false);
        }
    };
    if (!isValidJSONObject(message)) {
        VUru::log(QStringLiteral("[Signaling] DROPPED non-JSON-serialisable %1 sendAndFlush message — %2")
                      .arg(typeOf(message, QStringLiteral("?")), sortedKeyList(message)));
        return notSent();
    }
    if (!m_connection.sendingSubscribed()) {
        return notSent();
    }
    WireDict copy = message;
    copy["action"] = "relay";
    m_connection.messageSent(typeOf(message, QStringLiteral("relay")));
    m_callEnds.noteSent(message, m_clock.monotonicSeconds());
    const auto data = serialise(copy);
    if (!data) {
        return notSent();
    }
    const auto text = serialise(json{{"command", "message"}, {"identifier", channelIdentifier}, {"data", *data}});
    QWebSocket* socket = m_connection.currentSocket();
    if (!text || !socket || socket->state() != QAbstractSocket::ConnectedState) {
        return notSent();
    }
    socket->sendTextMessage(QString::fromStdString(*text));
    // The count is read after the write, so it covers this message and whatever was still waiting
    // ahead of it.
    m_flushes.await(socket->bytesToWrite(), timeout, std::move(done));
}

void SignalingSender::bytesWritten(qint64 bytes)
{
    QWebSocket* socket = m_connection.currentSocket();
    if (!socket) {
        return;
    }
    // On a TLS connection, bytes passed to the inner socket may still be waiting for encryption or
    // sending, so both of its buffers must be empty. A plain ws connection has no such child, and
    // both flags are false.
    const auto* tls = socket->findChild<QSslSocket*>();
    m_flushes.written(bytes, tls != nullptr,
                      tls != nullptr && tls->bytesToWrite() == 0 && tls->encryptedBytesToWrite() == 0);
}

} // namespace vornix::signaling
