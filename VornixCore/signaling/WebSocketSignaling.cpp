// The client's connection: opening the socket, reading and dispatching what arrives, and losing
// the connection. Writing, keep-alive and reconnection are collaborators of their own.
#include "VornixCore/signaling/WebSocketSignaling.h"
#include "Platform/Log.h"

#include "Platform/ProcessActivity.h"
#include "VornixCore/api/ApiRequests.h"
#include "VornixCore/events/VUru.h"
#include "VornixCore/signaling/WebSocketSignalingText.h"

#include <QRegularExpression>
#include <QUrlQuery>

namespace vornix::signaling {

using detail::typeOf;
using nlohmann::json;

// ---- construction ----

WebSocketSignaling::WebSocketSignaling(QString serverURL, QString userAgent,
                                       std::shared_ptr<events::SessionEventSink> eventSink,
                                       const callflow::ActiveSessionSource& activeSession, platform::Clock& clock,
                                       QObject* parent)
    : QObject(parent)
    , m_eventSink(std::move(eventSink))
    , m_activeSession(activeSession)
    , m_clock(clock)
    , m_serverURL(std::move(serverURL))
    , m_userAgent(std::move(userAgent))
    , m_heartbeat(*this, clock, this, SignalingHeartbeat::Timing{pingInterval, watchdogInterval, serverPingTimeout})
    , m_reconnector(*this, clock, this, connectionStableThreshold)
    , m_sender(*this, m_callEnds, clock, this)
{
}

// The signals are cut before the abort, so nothing the socket emits while closing can reach a
// half-destroyed client. The delegate is not told.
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
    // The sink is optional; without one, events are dropped quietly.
    if (m_eventSink) {
        m_eventSink->log(std::move(event));
    }
}

void WebSocketSignaling::messageSent(const QString& type)
{
    record(events::kinds::SignalingMessage{type, events::Direction::sent});
}

// ---- opening ----

std::optional<QNetworkRequest> WebSocketSignaling::makeConnectionRequest(const QString& token) const
{
    QUrl url(m_serverURL, QUrl::StrictMode);
    // The host test also turns away URLs that parse but name no server, such as a bare path.
    if (!url.isValid() || url.host().isEmpty()) {
        return std::nullopt;
    }
    const QString scheme = url.scheme().toLower();
    // The token goes out in both the query and a header, so an unencrypted connection is accepted
    // only to this computer.
    if (scheme != QLatin1String("wss") && !(scheme == QLatin1String("ws") && api::isLoopbackHost(url.host()))) {
        return std::nullopt;
    }
    QUrlQuery query(url);
    // Any token already in the configured URL is removed, so the request carries exactly one.
    query.removeAllQueryItems(QStringLiteral("token"));
    // Encoded by hand because a query item keeps a plain "+", which many servers read as a space:
    // "a+b" goes out as "a%2Bb".
    query.addQueryItem(QStringLiteral("token"), QString::fromLatin1(QUrl::toPercentEncoding(token)));
    url.setQuery(query);
    QNetworkRequest request(url);
    request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    request.setHeader(QNetworkRequest::UserAgentHeader, m_userAgent);
    // The setting is in seconds, Qt takes milliseconds.
    request.setTransferTimeout(static_cast<int>(handshakeTimeout * 1000));
    return request;
}

// A connection asked for from outside starts with a fresh back-off. Automatic attempts go through
// reconnectDue() instead, which leaves the count alone.
void WebSocketSignaling::connect(const QString& token)
{
    m_reconnector.resetPolicy();
    openConnection(token);
}

void WebSocketSignaling::openConnection(const QString& token)
{
    // Kept for later attempts: scheduleReconnect() works only while a token is stored.
    m_authToken = token;
    m_reconnector.cancel();
    // The old socket, its handshake timer and its pending flushes go before a new socket is made,
    // so at most one is current.
    detachSocket(false);

    const auto request = makeConnectionRequest(token);
    if (!request) {
        // This looser parse only chooses the log line. Either way no attempt is scheduled, since
        // the same URL would be refused again.
        const QUrl url(m_serverURL);
        if (url.isValid() && url.scheme().compare(QLatin1String("ws"), Qt::CaseInsensitive) == 0
            && !url.host().isEmpty()) {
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
    // A message can be split over many frames, so the frame limit alone would not bound its total
    // size.
    socket->setMaxAllowedIncomingMessageSize(vornix::json::maxSignalingSocketBytes);
    attachSocket(socket);
    // Set before open(), because the handlers ignore a socket that is not the current one and
    // would miss an error raised during opening.
    m_webSocket = socket;
    // Limits the whole opening phase. It is cancelled when the socket connects and whenever the
    // socket is detached.
    m_handshakeTimer = m_clock.singleShot(
        platform::fromSeconds(handshakeTimeout),
        [self = QPointer(this), socket] {
            // The captured socket is only compared, never used, as it may have been deleted since.
            // The QPointer covers the client itself.
            if (!self || self->m_webSocket != socket) {
                return;
            }
            // Cleared before loseConnection(), whose detachSocket() call cancels the same timer.
            self->m_handshakeTimer = {};
            VUru::log(QStringLiteral("[Signaling] receive error: the opening handshake did not finish within 60 s"));
            self->loseConnection();
        },
        this);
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
        // Only the handshake is over here. The client counts as connected later, when the
        // subscription is confirmed.
        m_handshakeTimer.cancel();
        VUru::log(QStringLiteral("[Signaling] WebSocket opened"));
    });
    // Text is turned back into UTF-8 bytes so that text and binary frames share one path and one
    // size limit.
    QObject::connect(socket, &QWebSocket::textMessageReceived, this,
                     [this, socket](const QString& text) { handleFrame(socket, text.toUtf8()); });
    QObject::connect(socket, &QWebSocket::binaryMessageReceived, this,
                     [this, socket](const QByteArray& data) { handleFrame(socket, data); });
    // QWebSocket has a getter and a signal both named error; the overload picks the signal.
    QObject::connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
                     [this, socket] { handleSocketError(socket); });
    QObject::connect(socket, &QWebSocket::disconnected, this, [this, socket] { handleSocketClosed(socket); });
    QObject::connect(socket, &QWebSocket::bytesWritten, this, [this, socket](qint64 bytes) {
        if (socket == m_webSocket) {
            m_sender.bytesWritten(bytes);
        }
    });
}

// Lets go of the current socket and does nothing more if there is none, so repeated calls are
// harmless. It leaves the subscription flags and the delegate to the caller.
void WebSocketSignaling::detachSocket(bool closeGoingAway)
{
    m_handshakeTimer.cancel();
    if (!m_webSocket) {
        return;
    }
    QWebSocket* socket = m_webSocket;
    // Cleared before anything else runs, so code called from the steps below finds no current
    // socket.
    m_webSocket = nullptr;
    // Without this the close below would come back through handleSocketClosed() as another signal
    // to this client.
    socket->disconnect(this);
    // What this connection had not written yet never will be.
    m_sender.connectionGone();
    // A close frame makes sense only on an open connection; one still connecting or already
    // failing is aborted.
    if (closeGoingAway && socket->state() == QAbstractSocket::ConnectedState) {
        socket->close(QWebSocketProtocol::CloseCodeGoingAway);
    } else {
        socket->abort();
    }
    // Deletion waits for the event loop, because this often runs inside one of the socket's own
    // signals.
    socket->deleteLater();
}

// ---- receiving ----

void WebSocketSignaling::handleFrame(QWebSocket* socket, const QByteArray& text)
{
    if (socket != m_webSocket) {
        return;
    }
    // Malformed frames and text that is not UTF-8 give no event; a frame over a limit is worth a line.
    const auto event = m_parser.parse(text);
    const vornix::json::Refusal refusal = event ? vornix::json::Refusal::none : event.refusal().limit;
    if (event) {
        // The event owns its data, so it stays valid even when handling it drops the socket.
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
    // Compiled once and reused. For an error text containing "http status code: 401" it captures
    // 401.
    static const QRegularExpression status(QStringLiteral("http status code: (\\d{3})"),
                                           QRegularExpression::CaseInsensitiveOption);
    VUru::log(QStringLiteral("[Signaling] receive error: ") + error);
    if (const auto m = status.match(error); m.hasMatch()) {
        VUru::log(QStringLiteral("[Signaling] HTTP response: ") + m.captured(1));
    }
    // Comes last, since it detaches the socket whose error text was read above.
    loseConnection();
}

void WebSocketSignaling::handleSocketClosed(QWebSocket* socket)
{
    if (socket != m_webSocket) {
        return;
    }
    // The reason and code are read while the socket is still attached. Closes started by this
    // client do not arrive here, because detachSocket() disconnects the handlers first.
    const QString reason = socket->closeReason().isEmpty() ? QStringLiteral("none") : socket->closeReason();
    VUru::log(
        QStringLiteral("[Signaling] WebSocket closed: code=%1 reason=%2").arg(int(socket->closeCode())).arg(reason));
    loseConnection();
}

void WebSocketSignaling::handleEvent(const SignalingEvent& event)
{
    using K = SignalingEvent::Kind;
    switch (event.kind) {
    case K::shouldSubscribe:
        platform::Log::print(QStringLiteral("[Signaling] ActionCable welcome received"));
        // Sent raw because sendAction() would drop it: there is no subscription until the service
        // confirms this one.
        m_sender.sendRaw(json{{"command", "subscribe"}, {"identifier", channelIdentifier}});
        platform::Log::print(QStringLiteral("[Signaling] Subscribing to SignalingChannel..."));
        break;
    case K::connected: handleSubscribed(); break;
    // The socket stays attached after a rejection; the next openConnection() replaces it.
    case K::rejected:
        VUru::log(QStringLiteral("[Signaling] subscription rejected"));
        // A refusal also ends the subscription and its timers, so later relays queue instead of
        // going to a socket that will not carry them.
        endSubscription(true);
        break;
    // Pings from the service feed the silence check. A pong, which answers this client's own ping,
    // does not.
    case K::ping: m_heartbeat.serviceSpoke(); break;
    case K::pong: break;
    case K::disconnected:
        VUru::log(QStringLiteral("[Signaling] disconnected: ") + event.reason);
        record(events::kinds::SignalingDisconnected{});
        // Detaches at once, so the close that normally follows a disconnect frame is not counted
        // as a second loss.
        loseConnection();
        break;
    case K::presence: handlePresence(event.users); break;
    case K::contactsUpdated:
        platform::Log::print(QStringLiteral("[Signaling] Contacts updated broadcast received"));
        if (m_delegate) {
            m_delegate->signalingDidReceiveContactsUpdated(*this);
        }
        break;
    case K::signalingMessage: handleRelayed(event.message); break;
    // A refused message ends here: it reaches neither the call-end and reachability bookkeeping
    // nor the delegate, and repeated refusals do not each earn a log line.
    case K::refused:
        if (m_refusalLines.deservesLine(event.refusal)) {
            VUru::log(QStringLiteral("[Signaling] ") + event.reason
                      + (m_refusalLines.unlogged() > 0 ? QStringLiteral(" (further new senders and types not logged)")
                                                       : QString()));
        }
        break;
    }
}

void WebSocketSignaling::handleSubscribed()
{
    VUru::log(QStringLiteral("[Signaling] subscribed to SignalingChannel — will start ping cadence"));
    VUru::log(QStringLiteral("[E2E] signalingReady"));
    // Only starts the stability wait; the back-off is not reset until that wait has passed.
    m_reconnector.subscribed();
    ++m_connectionGeneration;
    // Both flags are set before anything is sent, because the sender would otherwise queue the
    // relays again and drop the resync.
    m_isSubscribed = true;
    m_isConnected = true;
    // A second confirmation without a loss between keeps the activity already held.
    if (!m_activity) {
        m_activity = platform::ProcessActivity::begin(platform::ProcessActivity::idleSystemSleepDisabled
                                                          | platform::ProcessActivity::suddenTerminationDisabled,
                                                      QString::fromUtf8(activityReason));
        // Fixed wording (see the glossary): the activity keeps the connection answering.
        platform::Log::print(QStringLiteral("[Signaling] App Nap prevention started"));
    }
    m_heartbeat.start();
    // Held relays go out ahead of the resync and before the delegate hears of the subscription, so
    // they precede whatever it sends in response.
    m_sender.flushQueued();
    m_sender.sendAction(QStringLiteral("resync"), json::object());
    VUru::log(QStringLiteral("[Signaling] resync sent"));
    record(events::kinds::SignalingConnected{});
    if (m_delegate) {
        m_delegate->signalingDidChangeState(*this, true);
    }
}

void WebSocketSignaling::handlePresence(const QList<PresenceUser>& users)
{
    QStringList ids;
    for (const auto& user : users) {
        // Only entries with an id are counted in the log line: three users, one of them without an
        // id, print count=2. The full list is still passed on.
        if (const auto it = user.constFind(QStringLiteral("id")); it != user.constEnd()) {
            ids << *it;
        }
    }
    VUru::log(QStringLiteral("[Signaling] presence received: count=%1 ids=%2")
                  .arg(ids.size())
                  .arg(ids.join(QLatin1Char(','))));
    // Updated before the delegate is called, so that what it asks about a peer already reflects
    // this list.
    m_reachability.notePresence(users);
    // Returns the call-ends that were refused as offline and whose target is present again. They
    // go out as ordinary relays, so sendAction() notes them with the courier once more.
    for (const auto& again : m_callEnds.takeReturned(users, m_clock.monotonicSeconds())) {
        VUru::log(QStringLiteral("[Signaling] call-end to %1 sent again — it was refused while they were offline")
                      .arg(QString::fromStdString(again.value("target", std::string()))));
        m_sender.sendAction(QStringLiteral("relay"), again);
    }
    if (m_delegate) {
        m_delegate->signalingDidReceivePresence(*this, users);
    }
}

void WebSocketSignaling::handleRelayed(const WireDict& message)
{
    const QString type = typeOf(message, QStringLiteral("?"));
    platform::Log::print(QStringLiteral("[Signaling] Received signaling message: type=") + type);
    record(events::kinds::SignalingMessage{type, events::Direction::received});
    // Both trackers see the message before the delegate does. They only observe: a refused
    // call-end is still delivered to the delegate as well.
    m_reachability.noteReceived(message);
    if (m_callEnds.noteReceived(message, m_clock.monotonicSeconds())) {
        VUru::log(QStringLiteral("[Signaling] call-end refused — the peer is offline; sent again if they are back "
                                 "within %1 s")
                      .arg(int(CallEndCourier::returnWindow)));
    }
    if (m_delegate) {
        m_delegate->signalingDidReceiveMessage(*this, message);
    }
}

// ---- keep-alive and reconnection ----

void WebSocketSignaling::heartbeatPingDue()
{
    // The payload is built anew for each ping, so it names the session active at that moment.
    const WireDict payload = currentPingPayload();
    const QString session = payload.contains("sessionId")
                                ? QString::fromStdString(payload["sessionId"].get<std::string>())
                                : QStringLiteral("none");
    VUru::log(QStringLiteral("[Signaling] ping sent (connected=%1 session=%2)")
                  .arg(detail::boolText(m_isConnected), session));
    m_sender.sendAction(QStringLiteral("ping"), payload);
}

void WebSocketSignaling::heartbeatServiceSilent(double silentFor)
{
    // A late report about a connection already given up must not schedule another attempt.
    if (!m_isConnected) {
        return;
    }
    VUru::log(QStringLiteral("[Signaling] server ping timeout — last seen %1s ago, forcing reconnect")
                  .arg(QString::asprintf("%.1f", silentFor)));
    // The socket goes first: nothing more is read from a connection given up on.
    m_isConnected = false;
    m_isSubscribed = false;
    endActivity();
    m_heartbeat.stop();
    detachSocket(true);
    // Told once the flags, the heartbeat and the socket are settled, and before the reconnect. A
    // delegate that calls disconnect() here clears the token, and scheduleReconnect() then does
    // nothing.
    if (m_delegate) {
        m_delegate->signalingDidChangeState(*this, false);
    }
    scheduleReconnect();
}

void WebSocketSignaling::reconnectScheduled(int attempt)
{
    // Called by the reconnector before the wait begins, so attempts that are cancelled later are
    // recorded too.
    record(events::kinds::SignalingReconnect{attempt});
}

void WebSocketSignaling::reconnectDue(const QString& token)
{
    // Skips connect(), which would reset the back-off on each attempt and keep the wait at one
    // second.
    openConnection(token);
}

void WebSocketSignaling::scheduleReconnect()
{
    // No token means connect() was never called or disconnect() has ended the session; neither
    // should reopen anything.
    if (m_authToken) {
        m_reconnector.schedule(*m_authToken);
    }
}

// ---- losing the connection ----

void WebSocketSignaling::endSubscription(bool reconnect)
{
    // The part shared by a lost connection and a rejected subscription. It does not touch the
    // socket, so a caller that wants it gone detaches it first.
    m_isConnected = false;
    m_isSubscribed = false;
    endActivity();
    m_heartbeat.stop();
    if (m_delegate) {
        m_delegate->signalingDidChangeState(*this, false);
    }
    // The delegate has already been told, so a disconnect() made from its callback prevents this
    // attempt.
    if (reconnect) {
        scheduleReconnect();
    }
}

// Qt reports one dropped socket both as an error and as a close; the socket is let go at the
// first notice so that one loss counts one reconnect attempt.
void WebSocketSignaling::loseConnection()
{
    // What the service said of others held for that connection only.
    m_reachability.forget();
    // Comes before endSubscription(), so the delegate hears of the loss when the dead socket is no
    // longer current.
    detachSocket(true);
    endSubscription(true);
}

void WebSocketSignaling::endActivity()
{
    // May be called when nothing is held; the log line appears only if an activity really ended.
    if (m_activity) {
        m_activity.reset();
        platform::Log::print(QStringLiteral("[Signaling] App Nap prevention ended"));
    }
}

void WebSocketSignaling::disconnect()
{
    // A deliberate end: the pending attempt is cancelled and the token forgotten, so nothing
    // reopens until connect() is called again. The delegate gets no state change from this path.
    m_reconnector.cancel();
    m_authToken.reset();
    // Relays still waiting are discarded, or a later connect() would send them out of their time.
    m_sender.clearQueue();
    m_heartbeat.stop();
    detachSocket(true);
    m_isConnected = false;
    m_isSubscribed = false;
    endActivity();
}

// ---- sending ----

void WebSocketSignaling::send(const WireDict& message)
{
    // Being a relay, the message is queued while there is no subscription and goes out after the
    // next one.
    m_sender.sendAction(QStringLiteral("relay"), message);
}

void WebSocketSignaling::sendAndFlush(const WireDict& message, double timeout, FlushDone done)
{
    m_sender.sendAndFlush(message, timeout, std::move(done));
}

WireDict WebSocketSignaling::pingPayload(const std::optional<QString>& activeSessionId)
{
    // An empty id counts as no session, so the service never receives a blank sessionId.
    if (activeSessionId && !activeSessionId->isEmpty()) {
        return json{{"sessionId", activeSessionId->toStdString()}};
    }
    // An explicit empty object, because a default JSON value is null and sendAction() rejects
    // anything that is not an object.
    return json::object();
}

WireDict WebSocketSignaling::currentPingPayload() const
{
    return pingPayload(m_activeSession.activeSessionId());
}

void WebSocketSignaling::sendOffer(const QString& to, const QString& sdp, SDPType type,
                                   const std::vector<ICECandidateItem>& candidates,
                                   const std::optional<QString>& fromName)
{
    // This and the typed sends below build a payload and pass it to sendMessage(), so they go out
    // as relays and share its checks and its queue.
    m_sender.sendMessage(OfferPayload{to, std::nullopt, sdp, toString(type), candidates, fromName});
}

void WebSocketSignaling::sendAnswer(const QString& to, const QString& sdp, SDPType type,
                                    const std::vector<ICECandidateItem>& candidates,
                                    const std::optional<QString>& fromName)
{
    m_sender.sendMessage(AnswerPayload{to, std::nullopt, sdp, toString(type), candidates, fromName});
}

void WebSocketSignaling::sendICECandidate(const QString& to, const QString& sdp, int32_t sdpMLineIndex,
                                          const std::optional<QString>& sdpMid)
{
    m_sender.sendMessage(ICECandidatePayload{to, std::nullopt, sdp, sdpMLineIndex, sdpMid});
}

void WebSocketSignaling::sendCallEnd(const QString& to, const std::optional<QString>& sessionId)
{
    // Sent as a relay, so the courier notes it and can offer it again in handlePresence() if the
    // peer was offline.
    m_sender.sendMessage(CallEndPayload{to, std::nullopt, sessionId});
}

void WebSocketSignaling::sendCallInvite(const QString& to, const QString& fromName, const QString& sessionId)
{
    // The logged flag tells whether the invite goes out now or waits in the queue.
    platform::Log::print(QStringLiteral("[Signaling] Sending call-invite to %1 from %2 (subscribed=%3)")
                             .arg(to, fromName, detail::boolText(m_isSubscribed)));
    m_sender.sendMessage(CallInvitePayload{to, std::nullopt, fromName, sessionId});
}

void WebSocketSignaling::sendCallAccept(const QString& to, const QString& sessionId)
{
    m_sender.sendMessage(CallAcceptPayload{to, std::nullopt, sessionId});
}

void WebSocketSignaling::sendCallReject(const QString& to, const std::optional<QString>& message,
                                        const std::optional<QString>& fromName)
{
    m_sender.sendMessage(CallRejectPayload{to, std::nullopt, message, fromName, std::nullopt});
}

void WebSocketSignaling::sendCallAdd(const QString& to, const QString& fromName, const QString& roomId,
                                     const QString& sessionId, const std::vector<Participant>& participants)
{
    platform::Log::print(QStringLiteral("[Signaling] Sending call-add to %1 for room %2").arg(to, roomId));
    // An empty list is passed as no list at all, so the payload distinguishes only "given" and
    // "not given".
    m_sender.sendMessage(CallAddPayload{to, std::nullopt, fromName, roomId, sessionId,
                                        participants.empty() ? std::nullopt : std::optional(participants)});
}

void WebSocketSignaling::sendMeetingReady(const QString& sessionId)
{
    // Not a relay: without a subscription it is dropped with a log line, not queued.
    m_sender.sendAction(QStringLiteral("room_ready"), json{{"sessionId", sessionId.toStdString()}});
}

bool WebSocketSignaling::sendAnswerKnock(const QString& joinRequestId, bool admit)
{
    // Checked here because sendAction() returns nothing and would drop the answer without the
    // caller knowing. A true result means the answer was handed to the sender, not that the
    // service accepted it.
    if (!m_isSubscribed) {
        VUru::log(
            QStringLiteral("[Knock] answer_knock not sent — not subscribed (joinRequestId=%1)").arg(joinRequestId));
        return false;
    }
    m_sender.sendAction(QStringLiteral("answer_knock"),
                        json{{"joinRequestId", joinRequestId.toStdString()}, {"admit", admit}});
    return true;
}

} // namespace vornix::signaling
