#pragma once
// The role interfaces the session controller's collaborators are built against: the account
// service, one signalling connection, the peer negotiation, and the windows of a call. The
// application passes the real ones; tests pass fakes.
#include "VornixCore/api/AccountRecords.h"
#include "VornixCore/api/ApiError.h"
#include "VornixCore/callflow/CallFlowSignaling.h"
#include "VornixCore/callflow/PeerIdentity.h"
#include "VornixCore/capture/CaptureFilter.h"
#include "VornixCore/signaling/SignalingProtocol.h"
#include "VornixCore/stats/SessionMetrics.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace vornix::media {
class WebRTCClientProtocol;
}

namespace vornix::session {

// What the controller uses of the account client.
class AccountService {
public:
    virtual ~AccountService() = default;

    virtual std::optional<QString> token() const = 0;
    virtual bool isAuthenticated() const = 0;
    // The signalling endpoint derived from the service's base URL.
    virtual QString cableURL() const = 0;
    virtual std::optional<api::VornixUser> currentUser() const = 0;
    virtual std::optional<QString> currentUserId() const = 0;
    virtual std::optional<QString> currentUserName() const = 0;

    // An unauthorised answer to fetchMe() removes the stored token (the service's own rule).
    virtual QCoro::Task<api::Result<api::VornixUser>> fetchMe() = 0;
    virtual QCoro::Task<api::Result<std::vector<api::Friend>>> fetchFriends() = 0;
    virtual QCoro::Task<api::Result<api::TurnCredentials>> fetchTurnCredentials() = 0;
    // Never fails toward the caller; removes the token.
    virtual QCoro::Task<void> logout() = 0;
};

// One signalling connection, as the server connection holds it. Made per connect; its delegate
// callbacks are wired by whoever makes it.
class SignalingClient {
public:
    virtual ~SignalingClient() = default;

    virtual void connect(const QString& token) = 0;
    // Closes without calling the delegate.
    virtual void disconnect() = 0;
    virtual bool isSubscribed() const = 0;
    // How the rest of the controller sends.
    virtual signaling::SignalingProtocol& protocol() = 0;
    // How the call flow sends; the call flow holds it weakly.
    virtual std::shared_ptr<callflow::CallFlowSignaling> callFlowLink() = 0;
};

// Makes the signalling client of each connection; the server connection asks for one per connect.
class SignalingClientFactory {
public:
    virtual ~SignalingClientFactory() = default;

    // The client's keep-alive names `activeSession`'s call; it outlives the client's connection.
    virtual std::unique_ptr<SignalingClient> makeClient(const QString& cableURL,
                                                        const callflow::ActiveSessionSource& activeSession) = 0;
};

// Makes the signalling client of each connection, reporting to `delegate` (the application's over
// the service's web socket). `BoundSignalingClients` binds the delegate for the server connection.
class SignalingClientMaker {
public:
    virtual ~SignalingClientMaker() = default;

    virtual std::unique_ptr<SignalingClient> makeClient(const QString& cableURL,
                                                        signaling::WebSocketSignalingDelegate& delegate,
                                                        const callflow::ActiveSessionSource& activeSession) = 0;
};

// Every client `maker` makes reports to the one `delegate`; both outlive this.
class BoundSignalingClients final : public SignalingClientFactory {
public:
    BoundSignalingClients(SignalingClientMaker& maker, signaling::WebSocketSignalingDelegate& delegate)
        : m_maker(maker)
        , m_delegate(delegate)
    {
    }

    std::unique_ptr<SignalingClient> makeClient(const QString& cableURL,
                                                const callflow::ActiveSessionSource& activeSession) override
    {
        return m_maker.makeClient(cableURL, m_delegate, activeSession);
    }

private:
    SignalingClientMaker& m_maker;
    signaling::WebSocketSignalingDelegate& m_delegate;
};

// How a re-made connection's first offer went.
struct ReofferOutcome {
    bool offerCreated = false;
    bool sent = false; // a signalling connection took it
};

// The peer negotiation: making, answering and dropping the peer connections of a call.
class PeerNegotiation {
public:
    virtual ~PeerNegotiation() = default;

    virtual void handlePeerOffer(const QString& from, const QString& sdp,
                                 const std::vector<signaling::ICECandidateItem>& candidates,
                                 const std::optional<callflow::PeerIdentity>& identity) = 0;
    virtual void handlePeerAnswer(const QString& from, const QString& sdp,
                                  const std::vector<signaling::ICECandidateItem>& candidates,
                                  const std::optional<callflow::PeerIdentity>& identity) = 0;
    virtual void setupOfferingPeer(const QString& to, const std::optional<QString>& overrideName, bool isCallStart,
                                   const callflow::PeerIdentity& identity) = 0;
    virtual void removePeerFromRoom(const QString& peerId, const QString& reason) = 0;
    // A peer asked this host, over its control channel, to start its connection again.
    virtual void handleRenegotiationRequest(const media::WebRTCClientProtocol& client, const QString& reason) = 0;
};

// Where a finished call's connection metrics go (the account service). Fire and forget: the
// outcome is the uploader's to log.
class SessionMetricsUploader {
public:
    virtual ~SessionMetricsUploader() = default;

    virtual void reportSessionMetrics(const stats::SessionMetrics& metrics, const std::optional<QString>& peerId,
                                      const std::optional<QString>& callId, qint64 peerCount) = 0;
};

// The windows a call shows. The core never draws; the interface module implements this.
class CallWindows {
public:
    virtual ~CallWindows() = default;

    virtual void showTimeout(const QString& name, const std::optional<QString>& friendId) = 0;
    virtual void showRejection(const std::optional<QString>& message, const QString& from,
                               const std::optional<QString>& friendId) = 0;
    virtual void showWentOffline(const QString& name, const QString& friendId) = 0;
    virtual void showConnectionLost(const QString& name, const QString& friendId) = 0;
    virtual void showPeerLeft(const QString& name, const QString& friendId) = 0;
    // A peer could not be reached while the call goes on with others; by default the lost card.
    virtual void showPeerUnreachable(const QString& name, const QString& friendId)
    {
        showConnectionLost(name, friendId);
    }
    // A call ended because its connection could not be set up at all.
    virtual void showCouldNotConnect(const QString& name, const QString& friendId) = 0;
    // The incoming-call panel: close it and cancel its own automatic decline.
    virtual void dismissIncomingCall() = 0;
    // The missed-call badge of the application's icon ("1" or empty).
    virtual void setBadgeLabel(const QString& label) = 0;
};

// Who downloads people's avatars (the application's avatar cache).
class AvatarPrefetch {
public:
    virtual ~AvatarPrefetch() = default;

    virtual void prefetch(const QList<QUrl>& urls) = 0;
};

// The process's session log: ended with each call, its uploads following the signed-in account.
class SessionLogs {
public:
    virtual ~SessionLogs() = default;

    virtual void endSession(const QString& reason) = 0;
    virtual void setCanUpload(bool allowed) = 0;
    virtual void uploadPendingLogs() = 0;
};

// The application's session restore loop: started when the system wakes, cancelled when it goes to
// sleep, when the signalling connection comes up and on sign-out.
class RestoreLoop {
public:
    virtual ~RestoreLoop() = default;

    virtual void start() = 0;
    virtual void cancel() = 0;
};

// The interface module's own panels kept out of the shared picture: told of every filter a capture
// installs (the windows it leaves out), of each end of a capture, and of the outcome of each
// ShareProtection::applyProtectedWindows request it made.
class PanelProtection {
public:
    virtual ~PanelProtection() = default;

    virtual void filterInstalled(const std::set<uint32_t>& keptOut) = 0;
    virtual void captureEnded() = 0;
    // The install asked for as `request` ended with `outcome`. Answers may come out of order, and
    // after the capture that was asked has gone; on the main thread.
    virtual void protectionApplied(std::uint64_t request, const capture::CaptureFilterInstall& outcome) = 0;
};

// What keeps the app's own panels out of the host's share (ShareCapture owns it).
class ShareProtection {
public:
    virtual ~ShareProtection() = default;
    // Leaves the panels `ids` out of this and every later capture. The outcome goes to the share's
    // PanelProtection under `request`, the asker's own number (0: nobody waits for it); without a
    // running capture it is there before this returns, which is why the asker picks the number.
    virtual void applyProtectedWindows(const std::set<uint32_t>& ids, std::uint64_t request) = 0;
    // The panels could not be kept out: the share stops rather than show them.
    virtual void stopScreenShareForPrivacy(const QString& reason) = 0;
};

// Short notices to the user on this side (the application's name as title), such as a file
// transfer's progress on the host.
class HostNotices {
public:
    virtual ~HostNotices() = default;
    virtual void showNotice(const QString& text) = 0;
};

} // namespace vornix::session
