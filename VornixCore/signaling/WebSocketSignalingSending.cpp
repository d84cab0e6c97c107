// The signalling client's sending: relays and actions, the queue kept while unsubscribed, flushing
// sends (their waits are SignalingFlushes'), the ping payload, and the message-type helpers.
#include "Platform/Log.h"
#include "VornixCore/signaling/WebSocketSignaling.h"

#include "VornixCore/events/VUru.h"
#include "VornixCore/signaling/WebSocketSignalingText.h"

#include <QSslSocket>

#include <algorithm>
#include <cmath>

namespace vornix::signaling {

using detail::boolText;
using detail::typeOf;
using nlohmann::json;

namespace {

// Gives the drop logs the key names alone, sorted and quoted, so a message can be recognised
// without its values reaching the log. An object with "type" and "sdp" gives ["sdp", "type"];
// anything that is not an object gives [].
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

// Walks arrays and objects recursively and fails on the first NaN or infinity. The check is needed
// because nlohmann's dump() does not throw for such numbers but writes them as null, so the
// receiver would get a changed value. Integers, text, booleans, null and empty containers pass.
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

// Turns the library's exception into an empty result, so the senders below can branch on a failed
// encoding instead of unwinding.
std::optional<std::string> serialise(const json& v)
{
    try {
        return v.dump();
    } catch (const json::exception&) {
        return std::nullopt; // text that is not UTF-8
    }
}

} // namespace

// A full queue loses its oldest entry, not the new one: with a capacity of 2 holding A and B,
// adding C leaves B and C.
void OutboundMessageQueue::enqueue(WireDict data)
{
    if (static_cast<int>(messages.size()) >= capacity) {
        messages.pop_front();
    }
    messages.push_back(std::move(data));
}

// Swapping empties the member before the caller starts sending, so a message queued again during a
// flush lands in a fresh queue and not in the one being walked.
std::deque<WireDict> OutboundMessageQueue::takeAll()
{
    std::deque<WireDict> out;
    out.swap(messages);
    return out;
}

// The tests run in this order so that the full trial encoding happens only for an object whose
// numbers are finite. A top-level array or a bare value is refused even though it is valid JSON.
bool WebSocketSignaling::isValidJSONObject(const WireDict& data)
{
    return data.is_object() && allFinite(data) && serialise(data).has_value();
}

void WebSocketSignaling::send(const WireDict& message)
{
    sendAction(QStringLiteral("relay"), message);
}

// Checks the encoded form here as well as in sendAction, so that a typed message that fails to
// encode gets its own log line.
void WebSocketSignaling::sendMessage(const SignalingMessage& message)
{
    const WireDict wire = message.toWireDict();
    if (!isValidJSONObject(wire)) {
        platform::Log::print(QStringLiteral("[Signaling] Failed to encode SignalingMessage to wire dict"));
        return;
    }
    sendAction(QStringLiteral("relay"), wire);
}

// The common path of relays and other actions: check, then queue or drop while unsubscribed, else
// record, stamp the action and wrap. Nothing is returned, so a caller that must know whether a
// message was dropped has to test the subscription first, as sendAnswerKnock does.
void WebSocketSignaling::sendAction(const QString& action, const WireDict& data)
{
    // Comes before the subscription test, so the queue holds only messages that passed the check.
    if (!isValidJSONObject(data)) {
        VUru::log(QStringLiteral("[Signaling] DROPPED non-JSON-serialisable %1 message — %2")
                      .arg(typeOf(data, QStringLiteral("?")), sortedKeyList(data)));
        return;
    }
    const QString typeName = typeOf(data, action);
    if (!m_isSubscribed) {
        // Only relays wait for the subscription; any other action is lost here, since a queue
        // entry does not keep its action name and flushOutbound sends every entry as a relay.
        if (action != QLatin1String("relay")) {
            platform::Log::print(QStringLiteral("[Signaling] Dropped %1 — not subscribed").arg(typeName));
            return;
        }
        WireDict queued = data;
        // sendAction stamps the action again when the queue is flushed, so a stale one is not
        // kept. Erasing by key needs an object, which the check above guarantees.
        queued.erase("action");
        m_outboundQueue.enqueue(std::move(queued));
        platform::Log::print(
            QStringLiteral("[Signaling] Queued %1 — not subscribed (depth %2)").arg(typeName).arg(queuedCount()));
        return;
    }
    // Recorded before sendRaw looks at the socket, so "sent" means the message got past the
    // subscription test, not that it reached the wire.
    record(events::kinds::SignalingMessage{typeName, events::Direction::sent});
    if (action == QLatin1String("relay")) {
        m_callEnds.noteSent(data, m_clock.monotonicSeconds());
    }
    WireDict copy = data;
    // Overwrites an action the caller may have put in the message; the parameter decides.
    copy["action"] = action.toStdString();
    const auto text = serialise(copy);
    if (!text) {
        return;
    }
    // The payload travels as a string of JSON inside the envelope, not as a nested object, hence
    // the two encodings: relaying {"n":1} puts the text {"action":"relay","n":1} into "data".
    sendRaw(json{{"command", "message"}, {"identifier", channelIdentifier}, {"data", *text}});
}

void WebSocketSignaling::sendRaw(const WireDict& envelope)
{
    // The hook sees the envelope before the encoding and socket tests, so it runs even when
    // nothing can be transmitted.
    if (m_onRawSend) {
        m_onRawSend(envelope);
    }
    const auto text = serialise(envelope);
    if (!text || !m_webSocket) {
        return;
    }
    if (m_webSocket->state() != QAbstractSocket::ConnectedState) {
        platform::Log::print(QStringLiteral("[Signaling] Send error: the socket is not open"));
        return;
    }
    m_webSocket->sendTextMessage(QString::fromStdString(*text));
}

// m_isSubscribed must already be true, or sendAction would put each message straight back into the
// queue. Messages leave in the order they were queued.
void WebSocketSignaling::flushOutbound()
{
    auto queued = m_outboundQueue.takeAll();
    if (queued.empty()) {
        return;
    }
    VUru::log(QStringLiteral("[Signaling] flushing %1 queued message(s) after subscribe").arg(queued.size()));
    for (const auto& data : queued) {
        sendAction(QStringLiteral("relay"), data);
    }
}

// Unlike sendAction, this never queues: each early exit calls done(false) at once, before
// returning, and only a message handed to the socket leaves its callback with m_flushes.
void WebSocketSignaling::sendAndFlush(const WireDict& message, double timeout, FlushDone done)
{
    // Holds `done` by reference, so it must not be used once `done` has been moved into m_flushes
    // at the end.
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
    if (!m_isSubscribed) {
        return notSent();
    }
    WireDict copy = message;
    copy["action"] = "relay";
    record(events::kinds::SignalingMessage{typeOf(message, QStringLiteral("relay")), events::Direction::sent});
    m_callEnds.noteSent(message, m_clock.monotonicSeconds());
    const auto data = serialise(copy);
    if (!data) {
        return notSent();
    }
    const auto text = serialise(json{{"command", "message"}, {"identifier", channelIdentifier}, {"data", *data}});
    // The socket is tested here rather than through sendRaw, which returns nothing and so could
    // not tell the caller of a failure.
    if (!text || !m_webSocket || m_webSocket->state() != QAbstractSocket::ConnectedState) {
        return notSent();
    }
    m_webSocket->sendTextMessage(QString::fromStdString(*text));
    // bytesToWrite() is read after sendTextMessage, so the wait covers this frame and whatever was
    // still pending ahead of it.
    m_flushes.await(m_webSocket->bytesToWrite(), timeout, std::move(done));
}

void WebSocketSignaling::handleBytesWritten(QWebSocket* socket, qint64 bytes)
{
    // A signal from a socket that has since been replaced must not count towards the current
    // socket's waits.
    if (socket != m_webSocket) {
        return;
    }
    // Over TLS, written bytes may still sit in the inner socket, so both its plain and its
    // encrypted buffer must be empty before the data counts as drained.
    const auto* tls = m_webSocket->findChild<QSslSocket*>();
    m_flushes.written(bytes, tls != nullptr,
                      tls != nullptr && tls->bytesToWrite() == 0 && tls->encryptedBytesToWrite() == 0);
}

// An empty session id is treated like an absent one and gives {}, so no blank "sessionId" is sent.
WireDict WebSocketSignaling::pingPayload(const std::optional<QString>& activeSessionId)
{
    if (activeSessionId && !activeSessionId->isEmpty()) {
        return json{{"sessionId", activeSessionId->toStdString()}};
    }
    return json::object();
}

WireDict WebSocketSignaling::currentPingPayload() const
{
    return pingPayload(m_activeSessionIdProvider ? m_activeSessionIdProvider() : std::nullopt);
}

// This and the typed senders below that end in sendMessage go out as relays, so before the
// subscription they are queued rather than dropped.
void WebSocketSignaling::sendOffer(const QString& to, const QString& sdp, SDPType type,
                                   const std::vector<ICECandidateItem>& candidates,
                                   const std::optional<QString>& fromName)
{
    sendMessage(OfferPayload{to, std::nullopt, sdp, toString(type), candidates, fromName});
}

void WebSocketSignaling::sendAnswer(const QString& to, const QString& sdp, SDPType type,
                                    const std::vector<ICECandidateItem>& candidates,
                                    const std::optional<QString>& fromName)
{
    sendMessage(AnswerPayload{to, std::nullopt, sdp, toString(type), candidates, fromName});
}

void WebSocketSignaling::sendICECandidate(const QString& to, const QString& sdp, int32_t sdpMLineIndex,
                                          const std::optional<QString>& sdpMid)
{
    sendMessage(ICECandidatePayload{to, std::nullopt, sdp, sdpMLineIndex, sdpMid});
}

void WebSocketSignaling::sendCallEnd(const QString& to, const std::optional<QString>& sessionId)
{
    sendMessage(CallEndPayload{to, std::nullopt, sessionId});
}

void WebSocketSignaling::sendCallInvite(const QString& to, const QString& fromName, const QString& sessionId)
{
    platform::Log::print(QStringLiteral("[Signaling] Sending call-invite to %1 from %2 (subscribed=%3)")
                             .arg(to, fromName, boolText(m_isSubscribed)));
    sendMessage(CallInvitePayload{to, std::nullopt, fromName, sessionId});
}

void WebSocketSignaling::sendCallAccept(const QString& to, const QString& sessionId)
{
    sendMessage(CallAcceptPayload{to, std::nullopt, sessionId});
}

void WebSocketSignaling::sendCallReject(const QString& to, const std::optional<QString>& message,
                                        const std::optional<QString>& fromName)
{
    sendMessage(CallRejectPayload{to, std::nullopt, message, fromName, std::nullopt});
}

void WebSocketSignaling::sendCallAdd(const QString& to, const QString& fromName, const QString& roomId,
                                     const QString& sessionId, const std::vector<Participant>& participants)
{
    platform::Log::print(QStringLiteral("[Signaling] Sending call-add to %1 for room %2").arg(to, roomId));
    // An empty participant list is passed on as absent, not as an empty list.
    sendMessage(CallAddPayload{to, std::nullopt, fromName, roomId, sessionId,
                               participants.empty() ? std::nullopt : std::optional(participants)});
}

// Not a relay, so while unsubscribed it is dropped with only a log line.
void WebSocketSignaling::sendMeetingReady(const QString& sessionId)
{
    sendAction(QStringLiteral("room_ready"), json{{"sessionId", sessionId.toStdString()}});
}

// True means the answer was handed to sendAction while subscribed; it does not confirm that the
// socket accepted it.
bool WebSocketSignaling::sendAnswerKnock(const QString& joinRequestId, bool admit)
{
    if (!m_isSubscribed) {
        VUru::log(
            QStringLiteral("[Knock] answer_knock not sent — not subscribed (joinRequestId=%1)").arg(joinRequestId));
        return false;
    }
    sendAction(QStringLiteral("answer_knock"), json{{"joinRequestId", joinRequestId.toStdString()}, {"admit", admit}});
    return true;
}

} // namespace vornix::signaling
