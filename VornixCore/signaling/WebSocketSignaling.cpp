#include "VornixCore/signaling/WebSocketSignaling.h"
#include "Platform/Log.h"

#include "Platform/ProcessActivity.h"
#include "VornixCore/events/VUru.h"
#include "VornixCore/api/ApiRequests.h"

#include <QRegularExpression>
#include <QSslSocket>
#include <QUrlQuery>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace vornix::signaling {

using nlohmann::json;

namespace {

QString boolText(bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); }

QString typeOf(const WireDict& data, const QString& fallback)
{
    if (data.is_object()) {
        const auto it = data.find("type");
        if (it != data.end() && it->is_string()) {
            return QString::fromStdString(it->get<std::string>());
        }
    }
    return fallback;
}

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

QString formatWait(double wait)
{
    if (std::trunc(wait) == wait) {
        return QString::number(static_cast<qint64>(wait)) + QStringLiteral(".0");
    }
    return QString::number(wait, 'g', 15);
}

} // namespace

// ---- plain values ----

ReconnectionPolicy::Step ReconnectionPolicy::next()
{
    ++attempts;
    Step step{maxDelay, false};
    if (attempts <= reportAfterAttempts) {
        step.wait = delay;
        delay = std::min(maxDelay, delay * 2);
    }
    step.report = attempts == reportAfterAttempts + 1;
    return step;
}

void OutboundMessageQueue::enqueue(WireDict data)
{
    if (static_cast<int>(messages.size()) >= capacity) {
        messages.pop_front();
    }
    messages.push_back(std::move(data));
}

std::deque<WireDict> OutboundMessageQueue::takeAll()
{
    std::deque<WireDict> out;
    out.swap(messages);
    return out;
}

// ---- construction ----

WebSocketSignaling::WebSocketSignaling(QString serverURL, QString userAgent, std::shared_ptr<events::SessionEventSink> eventSink,
                                       platform::Clock& clock, QObject* parent)
    : QObject(parent)
    , m_eventSink(std::move(eventSink))
    , m_clock(clock)
    , m_serverURL(std::move(serverURL))
    , m_userAgent(std::move(userAgent))
{
}

WebSocketSignaling::~WebSocketSignaling()
{
    if (m_webSocket) {
        m_webSocket->disconnect(this);
        m_webSocket->abort();
        delete m_webSocket;
        m_webSocket = nullptr;
    }
}

void WebSocketSignaling::record(events::SessionEventKind event)
{
    if (m_eventSink) {
        m_eventSink->log(std::move(event));
    }
}

// ---- opening ----

std::optional<QNetworkRequest> WebSocketSignaling::makeConnectionRequest(const QString& token) const
{
    QUrl url(m_serverURL, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) {
        return std::nullopt;
    }
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("wss") && !(scheme == QLatin1String("ws") && api::isLoopbackHost(url.host()))) {
        return std::nullopt;
    }
    QUrlQuery query(url);
    query.removeAllQueryItems(QStringLiteral("token"));
    query.addQueryItem(QStringLiteral("token"), QString::fromLatin1(QUrl::toPercentEncoding(token)));
    url.setQuery(query);
    QNetworkRequest request(url);
    request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    request.setHeader(QNetworkRequest::UserAgentHeader, m_userAgent);
    request.setTransferTimeout(static_cast<int>(handshakeTimeout * 1000));
    return request;
}

void WebSocketSignaling::connect(const QString& token)
{
    m_reconnectPolicy.reset();
    openConnection(token);
}

void WebSocketSignaling::openConnection(const QString& token)
{
    m_authToken = token;
    cancelReconnect();
    detachSocket(false);

    const auto request = makeConnectionRequest(token);
    if (!request) {
        const QUrl url(m_serverURL);
        if (url.isValid() && url.scheme().compare(QLatin1String("ws"), Qt::CaseInsensitive) == 0 && !url.host().isEmpty()) {
            VUru::log(QStringLiteral("[Signaling] Refusing ws:// to %1 — the access token is only sent over wss:// "
                                     "or to this computer")
                          .arg(url.host()));
        } else {
            platform::Log::print(QStringLiteral("[Signaling] Invalid URL: ") + m_serverURL);
        }
        return;
    }

    auto* socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    // Qt accepts frames up to 2 GB by default; nothing the service sends comes near this.
    socket->setMaxAllowedIncomingFrameSize(vornix::json::maxSignalingSocketBytes);
    socket->setMaxAllowedIncomingMessageSize(vornix::json::maxSignalingSocketBytes);
    attachSocket(socket);
    m_webSocket = socket;
    m_handshakeTimer = m_clock.singleShot(platform::fromSeconds(handshakeTimeout), [self = QPointer(this), socket] {
        if (!self || self->m_webSocket != socket) {
            return;
        }
        self->m_handshakeTimer = {};
        VUru::log(QStringLiteral("[Signaling] receive error: the opening handshake did not finish within 60 s"));
        self->loseConnection();
    }, this);
    socket->open(*request);
    platform::Log::print(QStringLiteral("[Signaling] Connecting to ActionCable..."));
}

void WebSocketSignaling::attachSocket(QWebSocket* socket)
{
    // Every handler first checks that its socket is still the current one: a replaced or
    // dropped socket's late signals change nothing.
    QObject::connect(socket, &QWebSocket::connected, this, [this, socket] {
        if (socket != m_webSocket) {
            return;
        }
        m_handshakeTimer.cancel();
        VUru::log(QStringLiteral("[Signaling] WebSocket opened"));
    });
    QObject::connect(socket, &QWebSocket::textMessageReceived, this,
                     [this, socket](const QString& text) { handleFrame(socket, text.toUtf8()); });
    QObject::connect(socket, &QWebSocket::binaryMessageReceived, this,
                     [this, socket](const QByteArray& data) { handleFrame(socket, data); });
    QObject::connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this, [this, socket] { handleSocketError(socket); });
    QObject::connect(socket, &QWebSocket::disconnected, this, [this, socket] { handleSocketClosed(socket); });
    QObject::connect(socket, &QWebSocket::bytesWritten, this,
                     [this, socket](qint64 bytes) { handleBytesWritten(socket, bytes); });
}

void WebSocketSignaling::detachSocket(bool closeGoingAway)
{
    m_handshakeTimer.cancel();
    if (!m_webSocket) {
        return;
    }
    QWebSocket* socket = m_webSocket;
    m_webSocket = nullptr;
    m_bytesWritten = 0;
    socket->disconnect(this);
    // What this connection had not written yet never will be.
    finishFlushes(true, false);
    if (closeGoingAway && socket->state() == QAbstractSocket::ConnectedState) {
        socket->close(QWebSocketProtocol::CloseCodeGoingAway);
    } else {
        socket->abort();
    }
    socket->deleteLater();
}

// ---- receiving ----

void WebSocketSignaling::handleFrame(QWebSocket* socket, const QByteArray& text)
{
    if (socket != m_webSocket) {
        return;
    }
    // Malformed frames and text that is not UTF-8 give no event; a frame over a limit is worth a line.
    vornix::json::Refusal refusal = vornix::json::Refusal::none;
    if (const auto event = m_parser.parse(text, &refusal)) {
        handleEvent(*event);
    } else if (refusal == vornix::json::Refusal::tooLarge || refusal == vornix::json::Refusal::tooDeep) {
        VUru::log(QStringLiteral("[Signaling] Dropped a frame of %1 bytes: %2")
                      .arg(text.size())
                      .arg(QLatin1String(vornix::json::refusalText(refusal))));
    }
}

void WebSocketSignaling::handleSocketError(QWebSocket* socket)
{
    if (socket != m_webSocket) {
        return;
    }
    // Qt reports a refused upgrade only in the error text; the status is worth its own line.
    const QString error = socket->errorString();
    static const QRegularExpression status(QStringLiteral("http status code: (\\d{3})"),
                                           QRegularExpression::CaseInsensitiveOption);
    VUru::log(QStringLiteral("[Signaling] receive error: ") + error);
    if (const auto m = status.match(error); m.hasMatch()) {
        VUru::log(QStringLiteral("[Signaling] HTTP response: ") + m.captured(1));
    }
    loseConnection();
}

void WebSocketSignaling::handleSocketClosed(QWebSocket* socket)
{
    if (socket != m_webSocket) {
        return;
    }
    const QString reason = socket->closeReason().isEmpty() ? QStringLiteral("none") : socket->closeReason();
    VUru::log(QStringLiteral("[Signaling] WebSocket closed: code=%1 reason=%2").arg(int(socket->closeCode())).arg(reason));
    loseConnection();
}

void WebSocketSignaling::handleEvent(const SignalingEvent& event)
{
    using K = SignalingEvent::Kind;
    switch (event.kind) {
    case K::shouldSubscribe:
        platform::Log::print(QStringLiteral("[Signaling] ActionCable welcome received"));
        sendRaw(json{{"command", "subscribe"}, {"identifier", channelIdentifier}});
        platform::Log::print(QStringLiteral("[Signaling] Subscribing to SignalingChannel..."));
        break;
    case K::connected:
        VUru::log(QStringLiteral("[Signaling] subscribed to SignalingChannel — will start ping cadence"));
        VUru::log(QStringLiteral("[E2E] signalingReady"));
        scheduleBackoffResetOnStableConnection();
        ++m_connectionGeneration;
        m_isSubscribed = true;
        m_isConnected = true;
        m_lastServerPingAt = m_clock.monotonicSeconds();
        if (!m_activity) {
            m_activity = platform::ProcessActivity::begin(
                platform::ProcessActivity::idleSystemSleepDisabled | platform::ProcessActivity::suddenTerminationDisabled,
                QString::fromUtf8(activityReason));
            // Fixed wording (see the glossary): the activity keeps the connection answering.
            platform::Log::print(QStringLiteral("[Signaling] App Nap prevention started"));
        }
        startPingTimer();
        startServerPingWatchdog();
        flushOutbound();
        sendAction(QStringLiteral("resync"), json::object());
        VUru::log(QStringLiteral("[Signaling] resync sent"));
        record(events::kinds::SignalingConnected{});
        if (m_delegate) {
            m_delegate->signalingDidChangeState(*this, true);
        }
        break;
    case K::rejected:
        VUru::log(QStringLiteral("[Signaling] subscription rejected"));
        // A refusal also ends the subscription and its timers, so later relays queue instead of
        // going to a socket that will not carry them.
        m_isConnected = false;
        m_isSubscribed = false;
        endActivity();
        stopKeepAlive();
        if (m_delegate) {
            m_delegate->signalingDidChangeState(*this, false);
        }
        scheduleReconnect();
        break;
    case K::ping:
        m_lastServerPingAt = m_clock.monotonicSeconds();
        break;
    case K::pong:
        break;
    case K::disconnected:
        VUru::log(QStringLiteral("[Signaling] disconnected: ") + event.reason);
        record(events::kinds::SignalingDisconnected{});
        loseConnection();
        break;
    case K::presence: {
        QStringList ids;
        for (const auto& user : event.users) {
            if (const auto it = user.constFind(QStringLiteral("id")); it != user.constEnd()) {
                ids << *it;
            }
        }
        VUru::log(QStringLiteral("[Signaling] presence received: count=%1 ids=%2").arg(ids.size()).arg(ids.join(QLatin1Char(','))));
        if (m_delegate) {
            m_delegate->signalingDidReceivePresence(*this, event.users);
        }
        break;
    }
    case K::contactsUpdated:
        platform::Log::print(QStringLiteral("[Signaling] Contacts updated broadcast received"));
        if (m_delegate) {
            m_delegate->signalingDidReceiveContactsUpdated(*this);
        }
        break;
    case K::signalingMessage: {
        const QString type = typeOf(event.message, QStringLiteral("?"));
        platform::Log::print(QStringLiteral("[Signaling] Received signaling message: type=") + type);
        record(events::kinds::SignalingMessage{type, events::Direction::received});
        if (m_delegate) {
            m_delegate->signalingDidReceiveMessage(*this, event.message);
        }
        break;
    }
    }
}

// The loss steps: flags down, activity ended, keep-alive stopped, delegate told, reconnect.
// Qt reports one dropped socket both as an error and as a close; the socket is let go at the
// first notice so that one loss counts one reconnect attempt.
void WebSocketSignaling::loseConnection()
{
    detachSocket(true);
    m_isConnected = false;
    m_isSubscribed = false;
    endActivity();
    stopKeepAlive();
    if (m_delegate) {
        m_delegate->signalingDidChangeState(*this, false);
    }
    scheduleReconnect();
}

void WebSocketSignaling::endActivity()
{
    if (m_activity) {
        m_activity.reset();
        platform::Log::print(QStringLiteral("[Signaling] App Nap prevention ended"));
    }
}

// ---- sending ----

bool WebSocketSignaling::isValidJSONObject(const WireDict& data)
{
    return data.is_object() && allFinite(data) && serialise(data).has_value();
}

void WebSocketSignaling::send(const WireDict& message) { sendAction(QStringLiteral("relay"), message); }

void WebSocketSignaling::sendMessage(const SignalingMessage& message)
{
    const WireDict wire = message.toWireDict();
    if (!isValidJSONObject(wire)) {
        platform::Log::print(QStringLiteral("[Signaling] Failed to encode SignalingMessage to wire dict"));
        return;
    }
    sendAction(QStringLiteral("relay"), wire);
}

void WebSocketSignaling::sendAction(const QString& action, const WireDict& data)
{
    if (!isValidJSONObject(data)) {
        VUru::log(QStringLiteral("[Signaling] DROPPED non-JSON-serialisable %1 message — %2")
                      .arg(typeOf(data, QStringLiteral("?")), sortedKeyList(data)));
        return;
    }
    const QString typeName = typeOf(data, action);
    if (!m_isSubscribed) {
        if (action != QLatin1String("relay")) {
            platform::Log::print(QStringLiteral("[Signaling] Dropped %1 — not subscribed").arg(typeName));
            return;
        }
        WireDict queued = data;
        queued.erase("action");
        m_outboundQueue.enqueue(std::move(queued));
        platform::Log::print(QStringLiteral("[Signaling] Queued %1 — not subscribed (depth %2)").arg(typeName).arg(queuedCount()));
        return;
    }
    record(events::kinds::SignalingMessage{typeName, events::Direction::sent});
    WireDict copy = data;
    copy["action"] = action.toStdString();
    const auto text = serialise(copy);
    if (!text) {
        return;
    }
    sendRaw(json{{"command", "message"}, {"identifier", channelIdentifier}, {"data", *text}});
}

void WebSocketSignaling::sendRaw(const WireDict& envelope)
{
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

void WebSocketSignaling::sendAndFlush(const WireDict& message, double timeout, FlushDone done)
{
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
    const auto data = serialise(copy);
    if (!data) {
        return notSent();
    }
    const auto text = serialise(json{{"command", "message"}, {"identifier", channelIdentifier}, {"data", *data}});
    if (!text || !m_webSocket || m_webSocket->state() != QAbstractSocket::ConnectedState) {
        return notSent();
    }
    m_webSocket->sendTextMessage(QString::fromStdString(*text));
    // The connection writes in order, so this message is out once everything handed to it so far
    // has been written; bytes of earlier messages written meanwhile do not count for it.
    PendingFlush pending;
    pending.tag = m_nextFlushTag++;
    pending.until = m_bytesWritten + m_webSocket->bytesToWrite();
    pending.done = std::move(done);
    pending.timer = m_clock.singleShot(platform::fromSeconds(timeout), [self = QPointer(this), tag = pending.tag] {
        if (self) {
            self->flushTimedOut(tag);
        }
    }, this);
    m_pendingFlushes.push_back(std::move(pending));
}

void WebSocketSignaling::handleBytesWritten(QWebSocket* socket, qint64 bytes)
{
    if (socket != m_webSocket) {
        return;
    }
    m_bytesWritten += bytes;
    // Over TLS the written counts are of encrypted bytes while what waits is plain text, so
    // positions cannot be compared: there a flush ends once the connection has nothing left to
    // write, which is never before its message is out (and later only under constant traffic).
    if (const auto* tls = m_webSocket->findChild<QSslSocket*>()) {
        if (tls->bytesToWrite() == 0 && tls->encryptedBytesToWrite() == 0) {
            finishFlushes(true, true);
        }
        return;
    }
    finishFlushes(false, true);
}

void WebSocketSignaling::finishFlushes(bool all, bool written)
{
    // Completions run after the list is settled, so one that sends again cannot disturb it.
    std::vector<FlushDone> finished;
    std::erase_if(m_pendingFlushes, [&](PendingFlush& pending) {
        if (!all && pending.until > m_bytesWritten) {
            return false;
        }
        pending.timer.cancel();
        finished.push_back(std::move(pending.done));
        return true;
    });
    for (auto& done : finished) {
        if (done) {
            done(written);
        }
    }
}

void WebSocketSignaling::flushTimedOut(quint64 tag)
{
    const auto it = std::find_if(m_pendingFlushes.begin(), m_pendingFlushes.end(),
                                 [tag](const PendingFlush& pending) { return pending.tag == tag; });
    if (it == m_pendingFlushes.end()) {
        return;
    }
    FlushDone done = std::move(it->done);
    m_pendingFlushes.erase(it);
    if (done) {
        done(false);
    }
}

void WebSocketSignaling::disconnect()
{
    cancelReconnect();
    m_authToken.reset();
    m_outboundQueue.messages.clear();
    stopKeepAlive();
    detachSocket(true);
    m_isConnected = false;
    m_isSubscribed = false;
    endActivity();
}

void WebSocketSignaling::sendOffer(const QString& to, const QString& sdp, SDPType type,
                                   const std::vector<ICECandidateItem>& candidates, const std::optional<QString>& fromName)
{
    sendMessage(OfferPayload{to, std::nullopt, sdp, toString(type), candidates, fromName});
}

void WebSocketSignaling::sendAnswer(const QString& to, const QString& sdp, SDPType type,
                                    const std::vector<ICECandidateItem>& candidates, const std::optional<QString>& fromName)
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
    sendMessage(CallAddPayload{to, std::nullopt, fromName, roomId, sessionId,
                               participants.empty() ? std::nullopt : std::optional(participants)});
}

void WebSocketSignaling::sendMeetingReady(const QString& sessionId)
{
    sendAction(QStringLiteral("room_ready"), json{{"sessionId", sessionId.toStdString()}});
}

bool WebSocketSignaling::sendAnswerKnock(const QString& joinRequestId, bool admit)
{
    if (!m_isSubscribed) {
        VUru::log(QStringLiteral("[Knock] answer_knock not sent — not subscribed (joinRequestId=%1)").arg(joinRequestId));
        return false;
    }
    sendAction(QStringLiteral("answer_knock"), json{{"joinRequestId", joinRequestId.toStdString()}, {"admit", admit}});
    return true;
}

// ---- keep-alive, watchdog, reconnection ----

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

void WebSocketSignaling::startPingTimer()
{
    m_pingTimer.cancel();
    m_pingTimer = m_clock.repeating(platform::fromSeconds(pingInterval), [self = QPointer(this)] {
        if (!self) {
            return;
        }
        const WireDict payload = self->currentPingPayload();
        const QString session = payload.contains("sessionId") ? QString::fromStdString(payload["sessionId"].get<std::string>())
                                                              : QStringLiteral("none");
        VUru::log(QStringLiteral("[Signaling] ping sent (connected=%1 session=%2)").arg(boolText(self->m_isConnected), session));
        self->sendAction(QStringLiteral("ping"), payload);
    }, this);
}

void WebSocketSignaling::startServerPingWatchdog()
{
    m_serverPingWatchdog.cancel();
    m_serverPingWatchdog = m_clock.repeating(platform::fromSeconds(watchdogInterval), [self = QPointer(this)] {
        if (self) {
            self->checkServerPingTimeout();
        }
    }, this);
}

void WebSocketSignaling::stopKeepAlive()
{
    m_pingTimer.cancel();
    m_serverPingWatchdog.cancel();
    m_lastServerPingAt.reset();
}

void WebSocketSignaling::checkServerPingTimeout()
{
    if (!m_isConnected || !m_lastServerPingAt) {
        return;
    }
    const double elapsed = m_clock.monotonicSeconds() - *m_lastServerPingAt;
    if (elapsed > serverPingTimeout) {
        VUru::log(QStringLiteral("[Signaling] server ping timeout — last seen %1s ago, forcing reconnect")
                      .arg(QString::asprintf("%.1f", elapsed)));
        forceReconnect();
    }
}

void WebSocketSignaling::forceReconnect()
{
    m_isConnected = false;
    m_isSubscribed = false;
    endActivity();
    stopKeepAlive();
    detachSocket(true);
    if (m_delegate) {
        m_delegate->signalingDidChangeState(*this, false);
    }
    scheduleReconnect();
}

void WebSocketSignaling::scheduleBackoffResetOnStableConnection()
{
    m_stabilityTimer.cancel();
    m_stabilityTimer = m_clock.singleShot(platform::fromSeconds(connectionStableThreshold), [self = QPointer(this)] {
        if (!self) {
            return;
        }
        self->m_stabilityTimer = {};
        if (!self->m_isSubscribed) {
            return;
        }
        self->m_reconnectPolicy.reset();
        VUru::log(QStringLiteral("[Signaling] connection stable for %1s — backoff reset").arg(int(connectionStableThreshold)));
    }, this);
}

void WebSocketSignaling::scheduleReconnect()
{
    if (!m_authToken) {
        return;
    }
    const QString token = *m_authToken;
    const auto step = m_reconnectPolicy.next();
    if (step.report) {
        VUru::log(QStringLiteral("[Signaling] still disconnected after %1 attempts — retrying every %2s")
                      .arg(ReconnectionPolicy::reportAfterAttempts)
                      .arg(static_cast<int>(ReconnectionPolicy::maxDelay)));
    }
    platform::Log::print(QStringLiteral("[Signaling] Reconnecting in %1s (attempt %2)").arg(formatWait(step.wait)).arg(m_reconnectPolicy.attempts));
    record(events::kinds::SignalingReconnect{m_reconnectPolicy.attempts});
    cancelReconnect();
    m_reconnectTimer = m_clock.singleShot(platform::fromSeconds(step.wait), [self = QPointer(this), token] {
        if (!self) {
            return;
        }
        self->m_reconnectTimer = {};
        self->openConnection(token);
    }, this);
}

void WebSocketSignaling::cancelReconnect()
{
    m_reconnectTimer.cancel();
    m_stabilityTimer.cancel();
}

} // namespace vornix::signaling
