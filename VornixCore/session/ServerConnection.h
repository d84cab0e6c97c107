#pragma once
// The controller's link to the two services: the signalling connection of the signed-in user, the
// contact list and the relay credentials fetched with every connect, the reported connection
// status, and taking it all down on sleep, sign-out and a refused token.
//
// Every connect, disconnect and sleep starts a new connection generation. A contact list or relay
// credentials that arrive for an older generation, or after sign-out, are dropped: they belong to a
// connection (possibly another account's) that is gone.
//
// Main thread only. Coroutines check after each suspension that this object still exists.
#include "Platform/Clock.h"
#include "Platform/NotificationCenter.h"
#include "VornixCore/callflow/CallFlowMachine.h"
#include "VornixCore/callflow/PresenceManager.h"
#include "VornixCore/media/WebRTCClientProtocol.h"
#include "VornixCore/session/MeetingReadyAnnouncer.h"
#include "VornixCore/session/ServerConnectionStatus.h"
#include "VornixCore/session/SessionRoles.h"
#include "VornixCore/session/SessionSeams.h"

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

namespace vornix::events {
class SessionEventLogger;
}

namespace vornix::session {

// What the connection's ends and refreshes ask of the rest of the session.
class ServerFollowUps {
public:
    virtual ~ServerFollowUps() = default;

    // Ends or declines the running call before the connection goes (sleep, sign-out).
    virtual void stopCall(const QString& reason) = 0;
    // After each contact list that was taken (the automated-run auto-call waits for one).
    virtual void friendsRefreshed() = 0;
};

class ServerConnection final : public ServerLink, public MeetingReadyLink {
public:
    static constexpr double turnRetryDelay = 0.5;

    // `sessionLogs` hears whether finished session logs may go, and sends those waiting, once a
    // session is restored.
    ServerConnection(AccountService& account, SessionLogs& sessionLogs, callflow::PresenceManager& presence,
                     callflow::CallFlowMachine& callFlow, SignalingClientFactory& clients, ServerFollowUps& followUps,
                     platform::Clock& clock = platform::Clock::system(),
                     platform::NotificationCenter& center = platform::NotificationCenter::defaultCenter());
    ~ServerConnection();
    ServerConnection(const ServerConnection&) = delete;
    ServerConnection& operator=(const ServerConnection&) = delete;

    // The stored token was confirmed (the restore loop's hand-over).
    void sessionRestored();
    void connectToServer();
    void disconnectFromServer();
    void handleSystemSleep();
    QCoro::Task<void> logout(QString reason);
    QCoro::Task<void> invalidateSession(QString reason);
    QCoro::Task<void> refreshFriendsList() override;
    QCoro::Task<void> fetchTurnCreds() override;
    std::vector<media::IceServer> buildICEServers() const override;

    // The signalling client's subscription was confirmed (true) or lost (false).
    void subscriptionChanged(bool subscribed);
    ServerConnectionStatus serverConnectionMayHaveChanged();

    SignalingClient* signaling() const { return m_signaling.get(); }
    signaling::SignalingProtocol* signalingProtocol() const override
    {
        return m_signaling ? &m_signaling->protocol() : nullptr;
    }
    // MeetingReadyLink: the signalling client's subscription, and the announcement sent over it.
    bool signalingSubscribed() const override { return m_signaling && m_signaling->protocol().isSubscribed(); }
    void sendMeetingReady(const QString& sessionId) override;
    bool hasTurnCredentials() const override { return m_turnCredentials.has_value(); }
    QStringList relayURIs() const override { return m_turnCredentials ? m_turnCredentials->uris : QStringList{}; }
    const std::optional<api::TurnCredentials>& turnCredentials() const { return m_turnCredentials; }
    quint64 generation() const { return m_generation; }

private:
    void dropSignaling();
    // Whether an answer started under `generation` may still be taken.
    bool isCurrent(quint64 generation) const;

    AccountService& m_account;
    SessionLogs& m_sessionLogs;
    callflow::PresenceManager& m_presence;
    callflow::CallFlowMachine& m_callFlow;
    SignalingClientFactory& m_clients;
    platform::Clock& m_clock;
    platform::NotificationCenter& m_center;
    ServerFollowUps& m_followUps;

    std::unique_ptr<SignalingClient> m_signaling;
    std::optional<api::TurnCredentials> m_turnCredentials;
    std::optional<ServerConnectionStatus> m_lastLoggedStatus;
    quint64 m_generation = 0;
    // Contact-list requests are numbered as sent; an answer older than the one applied is stale.
    quint64 m_friendsRequested = 0;
    quint64 m_friendsApplied = 0;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0); // coroutines hold it weakly
};

} // namespace vornix::session
