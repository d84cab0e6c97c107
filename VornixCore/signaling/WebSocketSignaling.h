#pragma once
// The one client of the signalling service: a single WebSocket to its ActionCable endpoint,
// subscribed to the signalling channel, with keep-alive pings, a watchdog on the service's own
// pings, reconnection with back-off and a queue for relays written while not subscribed.
// Main thread only: the socket, the timers and every callback live there.
#include "Platform/Clock.h"
#include "VornixCore/callflow/CallFlowSignaling.h"
#include "VornixCore/events/SessionEventSink.h"
#include "VornixCore/signaling/SignalingProtocol.h"

#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QWebSocket>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vornix::platform {
class ProcessActivity;
}

namespace vornix::signaling {

// Back-off state: waits 1, 2, 4, 8, 16, 30, 30, ... seconds; after `reportAfterAttempts` it stays
// at `maxDelay` and the run of failures is reported once.
struct ReconnectionPolicy {
    static constexpr int reportAfterAttempts = 20;
    static constexpr double maxDelay = 30.0;
    int attempts = 0;
    double delay = 1.0;

    struct Step {
        double wait;
        bool report; // the first attempt past reportAfterAttempts
    };
    // Counts one attempt and returns its wait.
    Step next();
    void reset()
    {
        attempts = 0;
        delay = 1.0;
    }
};

// Relay data held while not subscribed; the oldest entry goes first when full.
struct OutboundMessageQueue {
    static constexpr int capacity = 32;
    std::deque<WireDict> messages;

    void enqueue(WireDict data);
    std::deque<WireDict> takeAll();
};

class WebSocketSignaling final : public QObject, public SignalingProtocol, public callflow::CallFlowSignaling {
    Q_OBJECT
public:
    static constexpr double pingInterval = 10.0;
    static constexpr double watchdogInterval = 5.0;
    static constexpr double serverPingTimeout = 15.0;
    static constexpr double connectionStableThreshold = 5.0;
    static constexpr double handshakeTimeout = 60.0;
    static constexpr const char* channelIdentifier = R"({"channel":"SignalingChannel"})";
    static constexpr const char* activityReason =
        "Vornix WebSocket active \u2014 must stay responsive for incoming calls";

    // `userAgent` goes on the connection request; `eventSink` receives the call log's signalling
    // events (none: not recorded). The application passes the account client's user agent and the
    // shared session event logger.
    WebSocketSignaling(QString serverURL, QString userAgent, std::shared_ptr<events::SessionEventSink> eventSink,
                       platform::Clock& clock = platform::Clock::system(), QObject* parent = nullptr);
    ~WebSocketSignaling() override;

    // The delegate is not owned; whoever sets it clears it (or drops the client) before it goes.
    void setDelegate(WebSocketSignalingDelegate* delegate) { m_delegate = delegate; }
    void setActiveSessionIdProvider(std::function<std::optional<QString>()> provider)
    {
        m_activeSessionIdProvider = std::move(provider);
    }
    // Observation hook: every envelope the client is about to write.
    void setOnRawSend(std::function<void(const WireDict&)> hook) { m_onRawSend = std::move(hook); }

    // Resets the back-off and opens the connection with the access token.
    void connect(const QString& token);

    // SignalingProtocol
    using SignalingProtocol::sendAndFlush;
    using SignalingProtocol::sendAnswer;
    using SignalingProtocol::sendCallEnd;
    using SignalingProtocol::sendOffer;
    void send(const WireDict& message) override;
    void sendAndFlush(const WireDict& message, double timeout, FlushDone done) override;
    void disconnect() override;
    void sendOffer(const QString& to, const QString& sdp, SDPType type, const std::vector<ICECandidateItem>& candidates,
                   const std::optional<QString>& fromName) override;
    void sendAnswer(const QString& to, const QString& sdp, SDPType type,
                    const std::vector<ICECandidateItem>& candidates, const std::optional<QString>& fromName) override;
    void sendICECandidate(const QString& to, const QString& sdp, int32_t sdpMLineIndex,
                          const std::optional<QString>& sdpMid) override;
    void sendCallEnd(const QString& to, const std::optional<QString>& sessionId) override;
    bool isSubscribed() const override { return m_isSubscribed; }
    qint64 connectionGeneration() const override { return m_connectionGeneration; }
    void sendMeetingReady(const QString& sessionId) override;
    bool sendAnswerKnock(const QString& joinRequestId, bool admit) override;

    // CallFlowSignaling (its send() is the relay above)
    void sendCallInvite(const QString& to, const QString& fromName, const QString& sessionId) override;
    void sendCallAccept(const QString& to, const QString& sessionId) override;
    void sendCallReject(const QString& to, const std::optional<QString>& message,
                        const std::optional<QString>& fromName) override;
    void sendCallAdd(const QString& to, const QString& fromName, const QString& roomId, const QString& sessionId,
                     const std::vector<Participant>& participants) override;

    bool isConnected() const { return m_isConnected; }
    const QString& serverURL() const { return m_serverURL; }
    const ReconnectionPolicy& reconnectPolicy() const { return m_reconnectPolicy; }
    int queuedCount() const { return static_cast<int>(m_outboundQueue.messages.size()); }
    bool holdsActivity() const { return m_activity != nullptr; }
    bool hasSocket() const { return m_webSocket != nullptr; }
    // Bytes handed to the current connection and not yet written to it.
    qint64 unwrittenBytes() const { return m_webSocket ? m_webSocket->bytesToWrite() : 0; }

    // The opening request: the token as the query item "token" (replacing any) and as a bearer
    // header, with the user agent. Nothing when the URL is unusable, or when it is plain ws:// to
    // a host other than this computer (the token would travel in clear text).
    std::optional<QNetworkRequest> makeConnectionRequest(const QString& token) const;
    // {"sessionId": id} for a present, non-empty id; empty otherwise.
    static WireDict pingPayload(const std::optional<QString>& activeSessionId);
    // Whether a dictionary can go on the wire: an object holding only finite numbers and UTF-8 text.
    static bool isValidJSONObject(const WireDict& data);

private:
    void openConnection(const QString& token);
    void attachSocket(QWebSocket* socket);
    void detachSocket(bool closeGoingAway);
    void handleFrame(QWebSocket* socket, const QByteArray& text);
    void handleEvent(const SignalingEvent& event);
    void handleSocketError(QWebSocket* socket);
    void handleSocketClosed(QWebSocket* socket);
    void loseConnection();
    void endActivity();
    void sendMessage(const SignalingMessage& message);
    void sendAction(const QString& action, const WireDict& data);
    void sendRaw(const WireDict& envelope);
    void flushOutbound();
    void record(events::SessionEventKind event);

    void startPingTimer();
    void startServerPingWatchdog();
    void stopKeepAlive();
    void scheduleBackoffResetOnStableConnection();
    void checkServerPingTimeout();
    void forceReconnect();
    void scheduleReconnect();
    void cancelReconnect();
    WireDict currentPingPayload() const;
    void handleBytesWritten(QWebSocket* socket, qint64 bytes);
    // Ends the flushing sends whose bytes are all written (or every one, when `all`), calling
    // each one's completion with `written`.
    void finishFlushes(bool all, bool written);
    void flushTimedOut(quint64 tag);

    WebSocketSignalingDelegate* m_delegate = nullptr;
    std::shared_ptr<events::SessionEventSink> m_eventSink;
    platform::Clock& m_clock;
    QWebSocket* m_webSocket = nullptr; // owned; replaced on every opening
    platform::Timer m_pingTimer;
    platform::Timer m_serverPingWatchdog;
    platform::Timer m_reconnectTimer;
    platform::Timer m_stabilityTimer;
    platform::Timer m_handshakeTimer;
    QString m_serverURL;
    QString m_userAgent;
    bool m_isConnected = false;
    bool m_isSubscribed = false;
    qint64 m_connectionGeneration = 0;
    std::optional<double> m_lastServerPingAt;
    ReconnectionPolicy m_reconnectPolicy;
    std::optional<QString> m_authToken;
    OutboundMessageQueue m_outboundQueue;
    std::unique_ptr<platform::ProcessActivity> m_activity;
    SignalingMessageParser m_parser;
    std::function<std::optional<QString>()> m_activeSessionIdProvider;
    std::function<void(const WireDict&)> m_onRawSend;

    // A flushing send waits until the current connection has written `until` bytes in total (over
    // TLS: until it has nothing left to write).
    // Main thread only. Each entry ends at its time limit, so the list stays short.
    struct PendingFlush {
        quint64 tag = 0;
        qint64 until = 0;
        platform::Timer timer; // dies with the entry
        FlushDone done;
    };
    qint64 m_bytesWritten = 0; // by the current connection, since it was opened
    std::vector<PendingFlush> m_pendingFlushes;
    quint64 m_nextFlushTag = 1;
};

} // namespace vornix::signaling
