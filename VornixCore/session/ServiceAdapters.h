#pragma once
// The real account client and signalling client behind the controller's seams.
#include "VornixCore/session/SessionSeams.h"

#include <memory>

namespace vornix::api {
class VornixAPI;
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
    void setActiveSessionIdProvider(std::function<std::optional<QString>()> provider) override;
    signaling::SignalingProtocol& protocol() override;
    std::shared_ptr<callflow::CallFlowSignaling> callFlowLink() override;

    signaling::WebSocketSignaling& client() const { return *m_client; }

private:
    std::shared_ptr<signaling::WebSocketSignaling> m_client;
};

} // namespace vornix::session
