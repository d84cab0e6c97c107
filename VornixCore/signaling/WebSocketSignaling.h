#pragma once
// The one client of the signalling service: a single WebSocket to its ActionCable endpoint,
// subscribed to the signalling channel. This class owns the connection and reads what arrives on
// it; its collaborators each do one job: the keep-alive (SignalingHeartbeat), opening again after
// a loss (SignalingReconnector), writing (SignalingSender: envelopes, the relays held while not
// subscribed and the flushing sends), call-ends refused while their peer was away (CallEndCourier)
// and who the service says is gone (PeerReachability).
// Main thread only: the socket, the timers and every callback live there.
#include "Platform/Clock.h"
#include "VornixCore/callflow/CallFlowSignaling.h"
#include "VornixCore/events/SessionEventSink.h"
#include "VornixCore/signaling/CallEndCourier.h"
#include "VornixCore/signaling/PeerReachability.h"
#include "VornixCore/signaling/SignalingHeartbeat.h"
#include "VornixCore/signaling/SignalingProtocol.h"
#include "VornixCore/signaling/SignalingReconnector.h"
#include "VornixCore/signaling/SignalingSender.h"

#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QWebSocket>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vornix::platform {
class ProcessActivity;
}

namespace vornix::signaling {

class WebSocketSignaling final : public QObject,
                                 public SignalingProtocol,
                                 public callflow::CallFlowSignaling,
                                 private SignalingHeartbeat::Owner,
                                 private SignalingReconnector::Owner,
                                 private SignalingSender::Connection {
    Q_OBJECT
public:
    static constexpr double pingInterval = 10.0;
    static constexpr double watchdogInterval = 5.0;
    static constexpr double serverPingTimeout = 15.0;
    static constexpr double connectionStableThreshold = 5.0;
    static constexpr double handshakeTimeout = 60.0;
    static constexpr const char* channelIdentifier = SignalingSender::channelIdentifier;
    static constexpr const char* activityReason =
        "Vornix WebSocket active \u2014 must stay responsive for incoming calls";

    // `userAgent` goes on the connection request; `eventSink` receives the call log's signalling
    // events (none: not recorded); each keep-alive names `activeSession`'s call, which is asked
    // until disconnect(). The application passes the account client's user agent, the shared
    // session event logger and the call flow.
    WebSocketSignaling(QString serverURL, QString userAgent, std::shared_ptr<events::SessionEventSink> eventSink,
                       const callflow::ActiveSessionSource& activeSession,
                       platform::Clock& clock = platform::Clock::system(), QObject* parent = nullptr);
    ~WebSocketSignaling() override;

    // The delegate is not owned; whoever sets it clears it (or drops the client) before it goes.
    void setDelegate(WebSocketSignalingDelegate* delegate) { m_delegate = delegate; }
    // Observation hook: every envelope the client is about to write.
    void setOnRawSend(std::function<void(const WireDict&)> hook) { m_sender.setOnRawSend(std::move(hook)); }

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
    bool isPeerGone(const QString& peerId) const override { return m_reachability.isGone(peerId); }

    // CallFlowSignaling (its send() is the relay above)
    void sendCallInvite(const QString& to, const QString& fromName, const QString& sessionId) override;
    void sendCallAccept(const QString& to, const QString& sessionId) override;
    void sendCallReject(const QString& to, const std::optional<QString>& message,
                        const std::optional<QString>& fromName) override;
    void sendCallAdd(const QString& to, const QString& fromName, const QString& roomId, const QString& sessionId,
                     const std::vector<Participant>& participants) override;

    bool isConnected() const { return m_isConnected; }
    const QString& serverURL() const { return m_serverURL; }
    int queuedCount() const { return m_sender.queuedCount(); }
    // Bytes handed to the current connection and not yet written to it.
    qint64 unwrittenBytes() const { return m_webSocket ? m_webSocket->bytesToWrite() : 0; }

    // The opening request: the token as the query item "token" (replacing any) and as a bearer
    // header, with the user agent. Nothing when the URL is unusable, or when it is plain ws:// to
    // a host other than this computer (the token would travel in clear text).
    std::optional<QNetworkRequest> makeConnectionRequest(const QString& token) const;
    // {"sessionId": id} for a present, non-empty id; empty otherwise.
    static WireDict pingPayload(const std::optional<QString>& activeSessionId);
    // Whether a dictionary can go on the wire: an object holding only finite numbers and UTF-8 text.
    static bool isValidJSONObject(const WireDict& data) { return SignalingSender::isValidJSONObject(data); }

private:
    void openConnection(const QString& token);
    void attachSocket(QWebSocket* socket);
    void detachSocket(bool closeGoingAway);
    void handleFrame(QWebSocket* socket, const QByteArray& text);
    void handleEvent(const SignalingEvent& event);
    void handleSubscribed();
    void handleRelayed(const WireDict& message);
    void handlePresence(const QList<PresenceUser>& users);
    void handleSocketError(QWebSocket* socket);
    void handleSocketClosed(QWebSocket* socket);
    // The subscription ended: flags down, activity ended, keep-alive stopped, delegate told, and
    // (unless `reconnect` is false) the next attempt scheduled.
    void endSubscription(bool reconnect);
    void loseConnection();
    void endActivity();
    void scheduleReconnect();
    void record(events::SessionEventKind event);
    WireDict currentPingPayload() const;

    // SignalingHeartbeat::Owner
    void heartbeatPingDue() override;
    void heartbeatServiceSilent(double silentFor) override;
    // SignalingReconnector::Owner
    void reconnectScheduled(int attempt) override;
    void reconnectDue(const QString& token) override;
    bool reconnectStillSubscribed() const override { return m_isSubscribed; }
    // SignalingSender::Connection
    QWebSocket* currentSocket() const override { return m_webSocket; }
    bool sendingSubscribed() const override { return m_isSubscribed; }
    void messageSent(const QString& type) override;

    WebSocketSignalingDelegate* m_delegate = nullptr;
    std::shared_ptr<events::SessionEventSink> m_eventSink;
    const callflow::ActiveSessionSource& m_activeSession;
    platform::Clock& m_clock;
    QWebSocket* m_webSocket = nullptr; // owned; replaced on every opening
    platform::Timer m_handshakeTimer;
    QString m_serverURL;
    QString m_userAgent;
    bool m_isConnected = false;
    bool m_isSubscribed = false;
    qint64 m_connectionGeneration = 0;
    std::optional<QString> m_authToken;
    std::unique_ptr<platform::ProcessActivity> m_activity;
    SignalingMessageParser m_parser;
    RefusalLines m_refusalLines;
    CallEndCourier m_callEnds;
    PeerReachability m_reachability;
    SignalingHeartbeat m_heartbeat;
    SignalingReconnector m_reconnector;
    SignalingSender m_sender;
};

} // namespace vornix::signaling
