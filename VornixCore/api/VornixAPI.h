#pragma once
// The account service's client: JSON over HTTP(S) under "/api/v1/". A facade over the transport
// (ApiTransport), who is signed in (AuthState) and the endpoint groups (sign-in, account,
// invitations, contacts, uploads); the names here are the ones the rest of the system uses.
//
// Threads: the client lives on one thread (the application's on the main thread) and its network manager
// works on that thread's event loop. Operations are QCoro tasks; one awaited from another thread
// moves to the client's thread first and resumes there. The current user, contact count and
// new-account flag are guarded by one lock; readers get copies. The three fire-and-forget uploads
// may be called from any thread.
//
// Safety: every value put into a path is one percent-encoded segment; plain "http" is used only
// for loopback hosts; redirects stay on the same origin, so the bearer token never leaves it; no
// token, challenge or credential reaches a log line.
#include <QByteArray>
#include <QNetworkRequest>
#include <QObject>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "VornixCore/api/AccountEndpoints.h"
#include "VornixCore/api/AccountRecords.h"
#include "VornixCore/api/ApiError.h"
#include "VornixCore/api/ApiTransport.h"
#include "VornixCore/api/AuthState.h"
#include "VornixCore/api/ContactEndpoints.h"
#include "VornixCore/api/InvitationEndpoints.h"
#include "VornixCore/api/Outcomes.h"
#include "VornixCore/api/SignInEndpoints.h"
#include "VornixCore/api/Uploads.h"
#include "VornixCore/diagnostics/FailedRequestCapture.h"
#include "VornixCore/events/SessionLogUploader.h"
#include "VornixCore/stats/SessionMetrics.h"

namespace vornix::diagnostics {
class CrashReporter;
}

namespace vornix::platform {
class UserDefaults;
}

namespace vornix::api {

// What the session controller reads of the client.
class CurrentUserProviding {
public:
    virtual ~CurrentUserProviding() = default;
    virtual std::optional<QString> currentUserId() const = 0;
    virtual std::optional<QString> currentUserName() const = 0;
};

// Build and machine values the client reads; fromBundle() gives the application's.
struct VornixAPIConfig {
    QString defaultServerURL;
    QString productionOrigin;
    QString shortVersion;
    QString buildNumber;
    QString osVersion;
    QString deviceLabel;                        // the computer's name, "Linux" when unknown
    platform::UserDefaults* defaults = nullptr; // the standard defaults when null
    platform::Clock* clock = nullptr;           // the system clock when null; outlives the client
    // Where the service's server errors become breadcrumbs; the shared reporter when null.
    diagnostics::CrashReporter* crashReporter = nullptr;

    static VornixAPIConfig fromBundle();
};

class VornixAPI : public QObject, public CurrentUserProviding, public events::SessionLogUploader {
    Q_OBJECT
public:
    // Keeps the bearer token in `credentials`, which outlives the client.
    explicit VornixAPI(CredentialStore& credentials, VornixAPIConfig config = VornixAPIConfig::fromBundle(),
                       QObject* parent = nullptr);
    ~VornixAPI() override;

    // ---- Core ----
    // The automated run's server URL when the run is automated, else the configured one.
    QString baseURL() const;
    // Requests sent and not yet answered (this object's thread).
    int requestsInFlight() const { return m_transport->requestsInFlight(); }
    QString cableURL() const;
    static QString userAgent();        // of this build
    QString instanceUserAgent() const; // of this client's configuration
    std::optional<QString> token() const;
    void setToken(const std::optional<QString>& token);
    bool isAuthenticated() const;
    bool credentialAccessDenied() const;
    std::optional<VornixUser> currentUser() const;
    qint64 contactsCount() const;
    bool lastSignInCreatedAccount() const;
    std::optional<QString> currentUserId() const override;
    std::optional<QString> currentUserName() const override;
    std::optional<LastUser> lastSignedInUser() const;
    void setLastSignedInUser(const std::optional<LastUser>& user);
    bool isDevBuildOnProduction() const;
    // The service's own hosts: the product's web domain and the server this build talks to.
    QStringList serviceHosts() const;

    // The request URL for a path; invalidURL when it does not parse or would send the token in
    // clear text to a host that is not this machine.
    Result<QUrl> buildURL(const QString& path) const;
    // Sends one request (adding the user agent unless it has one); any HTTP status is an answer,
    // only a failed transfer is networkError.
    QCoro::Task<Result<HttpAnswer>> perform(QNetworkRequest request, QByteArray method = "GET", QByteArray body = {});

    static void removeDiskCache(const std::optional<QString>& cachesDirectory,
                                const std::optional<QString>& bundleIdentifier);

    // ---- Sign-in ----
    QCoro::Task<Result<VornixUser>> login(QString email, QString password);
    QCoro::Task<Result<QString>> requestMagicLink(QString email);
    QCoro::Task<Result<GoogleSignInStart>> startGoogleSignIn();
    QCoro::Task<Result<VornixUser>> exchangeToken(QString token, QString deviceChallenge,
                                                  std::optional<QString> inviteToken, std::optional<QString> otpCode);
    QCoro::Task<Result<VornixUser>> exchangeCode(QString email, QString code, QString deviceChallenge,
                                                 std::optional<QString> inviteToken, std::optional<QString> otpCode);
    QCoro::Task<void> logout();

    // ---- Profile, contact list, relay credentials ----
    QCoro::Task<Result<VornixUser>> fetchMe();
    QCoro::Task<Result<std::vector<Friend>>> fetchFriends();
    QCoro::Task<Result<TurnCredentials>> fetchTurnCredentials();

    // ---- Invitations, call links, meetings, first call ----
    QCoro::Task<Result<Done>> sendInvite(QString email);
    QCoro::Task<Result<InviteAcceptance>> acceptInvite(QString token);
    QCoro::Task<Result<CallLink, CallLinkFailure>> createCallLink();
    QCoro::Task<Result<MeetingRoom, MeetingJoinFailure>> joinMeeting(QString slug);
    QCoro::Task<Result<bool>> claimFirstCall();

    // ---- Profile and security ----
    QCoro::Task<Result<Done>> updateProfile(QString firstName, QString lastName, QString displayName);
    QCoro::Task<Result<std::optional<QUrl>>> uploadAvatar(QByteArray imageData, QString filename);
    QCoro::Task<Result<Done>> changePassword(QString currentPassword, QString newPassword, QString confirmation);
    QCoro::Task<Result<TwoFactorSetup>> setupTwoFactor();
    QCoro::Task<Result<Done>> enableTwoFactor(QString code);
    QCoro::Task<Result<Done>> disableTwoFactor(std::optional<QString> currentPassword, std::optional<QString> code);
    QCoro::Task<Result<QStringList>> regenerateBackupCodes(std::optional<QString> currentPassword,
                                                           std::optional<QString> code);

    // ---- Contacts ----
    QCoro::Task<Result<Done>> removeContact(QString id);
    QCoro::Task<Result<ContactRequestsResponse>> fetchContactRequests();
    QCoro::Task<Result<Done>> sendContactRequest(QString email, QString firstName);
    QCoro::Task<Result<Done>> respondToContactRequest(QString id, bool accept);
    QCoro::Task<Result<Done>> cancelContactRequest(QString id);
    QCoro::Task<Result<qint64>> resendContactRequest(QString id);

    // ---- Fire-and-forget uploads (any thread; never fail toward the caller) ----
    void submitFeedback(const QString& kind, const std::optional<QString>& body = std::nullopt,
                        const std::optional<qint64>& rating = std::nullopt,
                        const std::optional<QString>& callId = std::nullopt,
                        const std::optional<QString>& sessionId = std::nullopt,
                        const std::optional<Json>& metadata = std::nullopt);
    void reportSessionMetrics(const stats::SessionMetrics& metrics, const std::optional<QString>& peerId,
                              const std::optional<QString>& callId, qint64 peerCount);
    // The completion runs on the client's thread after a request, or at once on the caller's
    // thread when nothing is sent.
    void uploadSessionLog(const events::SessionLogMetadata& metadata, const std::vector<events::SessionEvent>& events,
                          std::function<void(bool accepted)> completion) override;

private:
    platform::UserDefaults& defaults() const;

    VornixAPIConfig m_config;

    diagnostics::FailedRequestCapture m_failedRequests; // before the transport that reports to it
    ApiTransport* m_transport;                          // a child: lives and sends on this object's thread
    AuthState m_auth;
    SignInEndpoints m_signIn;
    AccountEndpoints m_account;
    InvitationEndpoints m_invitations;
    ContactEndpoints m_contacts;
    Uploads m_uploads;
};

} // namespace vornix::api
