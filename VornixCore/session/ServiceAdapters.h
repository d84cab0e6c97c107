#pragma once
// The real account client, signalling client and session log behind the controller's seams.
#include "Platform/Clock.h"
#include "VornixCore/events/SessionEventSink.h"
#include "VornixCore/session/SessionSeams.h"

#include <memory>

namespace vornix::api {
class VornixAPI;
}
namespace vornix::events {
class SessionEventLogger;
}
namespace vornix::signaling {
class WebSocketSignaling;
class WebSocketSignalingDelegate;
} // namespace vornix::signaling

namespace vornix::session {

class VornixAPIAccount final : public AccountService {
public:
    explicit VornixAPIAccount(api::VornixAPI& api) : m_api(api) {}

    std::optional<QString> token() const override;
    bool isAuthenticated() const override;
    QString cableURL() const override;
    std::optional<api::VornixUser> currentUser() const override;
    std::optional<QString> currentUserId() const override;
    std::optional<QString> currentUserName() const override;
    QCoro::Task<api::Result<api::VornixUser>> fetchMe() override;
    QCoro::Task<api::Result<std::vector<api::Friend>>> fetchFriends() override;
    QCoro::Task<api::Result<api::TurnCredentials>> fetchTurnCredentials() override;
    QCoro::Task<void> logout() override;

    api::VornixAPI& api() const { return m_api; }

private:
    api::VornixAPI& m_api;
};

// One WebSocketSignaling, whose delegate callbacks go to `delegate` until it is disconnected.
// The account client's metrics upload.
class VornixAPIMetricsUploader final : public SessionMetricsUploader {
public:
    explicit VornixAPIMetricsUploader(api::VornixAPI& api) : m_api(api) {}
    void reportSessionMetrics(const stats::SessionMetrics& metrics, const std::optional<QString>& peerId,
                              const std::optional<QString>& callId, qint64 peerCount) override;

private:
    api::VornixAPI& m_api;
};

class WebSocketSignalingClient final : public SignalingClient {
public:
    explicit WebSocketSignalingClient(std::shared_ptr<signaling::WebSocketSignaling> client,
                                      signaling::WebSocketSignalingDelegate* delegate);
    ~WebSocketSignalingClient() override;

    void connect(const QString& token) override;
    void disconnect() override;
    bool isSubscribed() const override;
    signaling::SignalingProtocol& protocol() override;
    std::shared_ptr<callflow::CallFlowSignaling> callFlowLink() override;

    signaling::WebSocketSignaling& client() const { return *m_client; }

private:
    std::shared_ptr<signaling::WebSocketSignaling> m_client;
};

// The process's session event logger as the controller's session log.
class EventLoggerSessionLogs final : public SessionLogs {
public:
    explicit EventLoggerSessionLogs(events::SessionEventLogger& logger) : m_logger(logger) {}
    void endSession(const QString& reason) override;
    void setCanUpload(bool allowed) override;
    void uploadPendingLogs() override;

private:
    events::SessionEventLogger& m_logger;
};

// Signalling clients over the service's web socket, logging to `eventSink` and keeping alive on
// `clock`. Each is deleted on a later turn: a client may be dropped from inside its own callback.
class WebSocketSignalingClients final : public SignalingClientMaker {
public:
    WebSocketSignalingClients(std::shared_ptr<events::SessionEventSink> eventSink, platform::Clock& clock);

    std::unique_ptr<SignalingClient> makeClient(const QString& cableURL,
                                                signaling::WebSocketSignalingDelegate& delegate,
                                                const callflow::ActiveSessionSource& activeSession) override;

private:
    std::shared_ptr<events::SessionEventSink> m_eventSink;
    platform::Clock& m_clock;
};

} // namespace vornix::session
