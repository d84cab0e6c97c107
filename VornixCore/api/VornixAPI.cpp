/*
 * Puts the whole service API behind one object. The constructor creates one transport and one
 * AuthState and shares them among the endpoint groups, so a sign-in made through one group is seen
 * by the others. The server address is handed out as a callback to baseURL(), which weighs the
 * test configuration against the configured default. Most of the remaining methods forward to a
 * group, while the rest derive user agents, host lists and the rule for development builds.
 */
#include "VornixCore/api/VornixAPI.h"

#include "VornixCore/diagnostics/CrashReporter.h"

#include <QDir>
#include <QFile>

#include "Platform/Bundle.h"
#include "Platform/SystemInfo.h"
#include "Platform/UserDefaults.h"
#include "VornixCore/events/TestModeConfig.h"

namespace vornix::api {

VornixAPIConfig VornixAPIConfig::fromBundle()
{
    VornixAPIConfig c;
    // A build without its own server address talks to the production origin.
    c.defaultServerURL =
        platform::Bundle::serverURL().isEmpty() ? platform::Bundle::productionOrigin() : platform::Bundle::serverURL();
    c.productionOrigin = platform::Bundle::productionOrigin();
    c.shortVersion = platform::Bundle::shortVersion();
    c.buildNumber = platform::Bundle::buildNumber();
    c.osVersion = platform::SystemInfo::osVersion();
    const QString host = platform::SystemInfo::hostName();
    // The label goes out with requests for a mail link or a web sign-in, so it must not be empty
    // even when the host name is unknown.
    c.deviceLabel = host.isEmpty() ? QStringLiteral("Linux") : host;
    return c;
}

// C++ initialises members in the order of their declaration, not of this list. m_config has to be
// declared ahead of the members that read it, and m_transport and m_auth ahead of the groups that
// keep references to them. The lambdas capture `this`, so they are valid only as long as this
// object. The crash reporter, clock and defaults in the configuration are optional, with the
// shared ones as fallback.
VornixAPI::VornixAPI(CredentialStore& credentials, VornixAPIConfig config, QObject* parent)
    : QObject(parent)
    , m_config(std::move(config))
    , m_failedRequests(m_config.crashReporter ? *m_config.crashReporter : diagnostics::CrashReporter::shared(),
                       [this] { return serviceHosts(); })
    , m_transport(new ApiTransport([this] { return baseURL(); }, [this] { return instanceUserAgent(); },
                                   [this](const QByteArray& method, const QUrl& url, int status) {
                                       // Joins the transport to the failed-request recorder, which
                                       // gets the status along with method and URL and has
                                       // serviceHosts() to tell which hosts belong to the service.
                                       m_failedRequests.requestAnswered(method, url, status);
                                   },
                                   m_config.clock ? *m_config.clock : platform::Clock::system(), this))
    , m_auth(credentials, defaults())
    , m_signIn(
          *m_transport, m_auth, [this] { return baseURL(); }, m_config.deviceLabel)
    , m_account(*m_transport, m_auth)
    , m_invitations(*m_transport, m_auth, [this] { return baseURL(); })
    , m_contacts(*m_transport, m_auth)
    , m_uploads(
          *m_transport, m_auth, [this] { return !isDevBuildOnProduction(); },
          m_config.clock ? *m_config.clock : platform::Clock::system())
{
    // baseURL() takes the server from the test configuration or from m_config, so values left
    // under these two keys are cleared at each construction.
    defaults().remove(QStringLiteral("vornixServerURL"));
    defaults().remove(QStringLiteral("vornixServerURL-debug"));
}

VornixAPI::~VornixAPI() = default;

platform::UserDefaults& VornixAPI::defaults() const
{
    // An injected store is used by reference and not owned; it has to outlive this object, because
    // AuthState is built on it too.
    return m_config.defaults ? *m_config.defaults : platform::UserDefaults::standard();
}

// ---- Core ----

QString VornixAPI::baseURL() const
{
    // The automated run's server, else the one this build was made for (the configuration's).
    const auto& config = events::TestModeConfig::shared();
    // Both conditions are needed: an automated run without a server address falls through to the
    // configured default, and an address outside an automated run is ignored.
    if (config.isAutomated() && config.serverURL()) {
        return *config.serverURL();
    }
    return m_config.defaultServerURL;
}

QString VornixAPI::cableURL() const
{
    // Derived from baseURL(), so the cable connection follows the same server as the requests,
    // including a test override.
    return cableURLFor(baseURL());
}

QString VornixAPI::userAgent()
{
    // Built on the first call and then reused for the life of the process. It reads the bundle
    // directly, so an instance with its own configuration sends instanceUserAgent() instead.
    static const QString agent =
        QStringLiteral("Vornix/%1 (build %2; Linux %3)")
            .arg(platform::Bundle::shortVersion(), platform::Bundle::buildNumber(), platform::SystemInfo::osVersion());
    return agent;
}

QString VornixAPI::instanceUserAgent() const
{
    // Missing version parts become "0": version "1.2" with no build number on system "6.1" gives
    // "Vornix/1.2 (build 0; Linux 6.1)". The three values go into one arg() call, which replaces
    // in a single pass, so a "%2" inside a value would stay as it is.
    return QStringLiteral("Vornix/%1 (build %2; Linux %3)")
        .arg(m_config.shortVersion.isEmpty() ? QStringLiteral("0") : m_config.shortVersion,
             m_config.buildNumber.isEmpty() ? QStringLiteral("0") : m_config.buildNumber, m_config.osVersion);
}

std::optional<QString> VornixAPI::token() const
{
    return m_auth.token();
}
void VornixAPI::setToken(const std::optional<QString>& value)
{
    m_auth.setToken(value);
}
bool VornixAPI::isAuthenticated() const
{
    // Says only that a token is held; the service is not asked whether it still accepts it.
    return token().has_value();
}
bool VornixAPI::credentialAccessDenied() const
{
    return m_auth.credentialAccessDenied();
}
std::optional<VornixUser> VornixAPI::currentUser() const
{
    return m_auth.currentUser();
}
qint64 VornixAPI::contactsCount() const
{
    return m_auth.contactsCount();
}
bool VornixAPI::lastSignInCreatedAccount() const
{
    return m_auth.lastSignInCreatedAccount();
}

std::optional<QString> VornixAPI::currentUserId() const
{
    // Read once into a local, so the test and the id come from the same user even if the state
    // changes in between.
    const auto user = m_auth.currentUser();
    return user ? std::optional<QString>(user->id) : std::nullopt;
}

std::optional<QString> VornixAPI::currentUserName() const
{
    const auto user = m_auth.currentUser();
    return user ? std::optional<QString>(user->name) : std::nullopt;
}

std::optional<LastUser> VornixAPI::lastSignedInUser() const
{
    // Looked up by server address, the same key that logout() writes under, so a user remembered
    // for one server is not offered for another.
    return m_auth.lastSignedInUser(baseURL());
}
void VornixAPI::setLastSignedInUser(const std::optional<LastUser>& user)
{
    m_auth.setLastSignedInUser(baseURL(), user);
}

bool VornixAPI::isDevBuildOnProduction() const
{
    // The version text marks a development build: "1.4-dev" goes on to the host test, "1.4"
    // returns false at once.
    if (!m_config.shortVersion.contains(QLatin1String("-dev"))) {
        return false;
    }
    const QString host = QUrl(baseURL()).host().toLower();
    const QString production = QUrl(m_config.productionOrigin).host().toLower();
    return !host.isEmpty() && (host == production || host == QStringLiteral("www.") + production);
}

QStringList VornixAPI::serviceHosts() const
{
    QStringList hosts;
    // Production comes first and is listed even when another server is in use. When both addresses
    // have the same host the list has one entry, and an address without a host adds none.
    for (const QString& origin : {m_config.productionOrigin, baseURL()}) {
        const QString host = QUrl(origin).host().toLower();
        if (!host.isEmpty() && !hosts.contains(host)) {
            hosts << host;
        }
    }
    return hosts;
}

Result<QUrl> VornixAPI::buildURL(const QString& path) const
{
    return m_transport->buildURL(path);
}

QCoro::Task<Result<HttpAnswer>> VornixAPI::perform(QNetworkRequest request, QByteArray method, QByteArray body)
{
    return m_transport->perform(std::move(request), std::move(method), std::move(body));
}

void VornixAPI::removeDiskCache(const std::optional<QString>& cachesDirectory,
                                const std::optional<QString>& bundleIdentifier)
{
    // Both parts are needed to name the folder; with either missing, nothing is deleted.
    if (!cachesDirectory || !bundleIdentifier) {
        return;
    }
    const QDir dir(QDir(*cachesDirectory).filePath(*bundleIdentifier));
    // The "-shm" and "-wal" files are SQLite's companions of the database and go with it, so no
    // log is left behind for a database that is gone. Results are ignored, so a missing file is no
    // error.
    for (const char* name : {"Cache.db", "Cache.db-shm", "Cache.db-wal"}) {
        QFile::remove(dir.filePath(QLatin1String(name)));
    }
    // Removes this subfolder with its content; the surrounding folder and other files in it stay.
    QDir(dir.filePath(QStringLiteral("fsCachedData"))).removeRecursively();
}

// ---- Endpoint groups ----

QCoro::Task<Result<VornixUser>> VornixAPI::login(QString email, QString password)
{
    // The forwarders take their arguments by value and move them on, so the returned task does not
    // depend on strings owned by the caller.
    return m_signIn.login(std::move(email), std::move(password));
}
QCoro::Task<Result<QString>> VornixAPI::requestMagicLink(QString email)
{
    return m_signIn.requestMagicLink(std::move(email));
}
QCoro::Task<Result<GoogleSignInStart>> VornixAPI::startGoogleSignIn()
{
    return m_signIn.startGoogleSignIn();
}
QCoro::Task<Result<VornixUser>> VornixAPI::exchangeToken(QString token, QString deviceChallenge,
                                                         std::optional<QString> inviteToken,
                                                         std::optional<QString> otpCode)
{
    // deviceChallenge must be the value returned when this sign-in was started, so callers have to
    // keep it between the two steps.
    return m_signIn.exchangeToken(std::move(token), std::move(deviceChallenge), std::move(inviteToken),
                                  std::move(otpCode));
}
QCoro::Task<Result<VornixUser>> VornixAPI::exchangeCode(QString email, QString code, QString deviceChallenge,
                                                        std::optional<QString> inviteToken,
                                                        std::optional<QString> otpCode)
{
    // `code` is the sign-in code and otpCode the additional one; both are strings, so a swapped
    // order would compile unnoticed.
    return m_signIn.exchangeCode(std::move(email), std::move(code), std::move(deviceChallenge), std::move(inviteToken),
                                 std::move(otpCode));
}
QCoro::Task<void> VornixAPI::logout()
{
    // The task ends only after the request to the service has ended. isAuthenticated() can
    // therefore still be true while it is pending.
    return m_signIn.logout();
}

QCoro::Task<Result<VornixUser>> VornixAPI::fetchMe()
{
    return m_account.fetchMe();
}
QCoro::Task<Result<std::vector<Friend>>> VornixAPI::fetchFriends()
{
    return m_account.fetchFriends();
}
QCoro::Task<Result<TurnCredentials>> VornixAPI::fetchTurnCredentials()
{
    return m_account.fetchTurnCredentials();
}

QCoro::Task<Result<Done>> VornixAPI::sendInvite(QString email)
{
    return m_invitations.sendInvite(std::move(email));
}
QCoro::Task<Result<InviteAcceptance>> VornixAPI::acceptInvite(QString token)
{
    return m_invitations.acceptInvite(std::move(token));
}
QCoro::Task<Result<CallLink, CallLinkFailure>> VornixAPI::createCallLink()
{
    // Fails with its own type, CallLinkFailure, so handling written for the usual API error does
    // not fit here; joinMeeting likewise has MeetingJoinFailure.
    return m_invitations.createCallLink();
}
QCoro::Task<Result<MeetingRoom, MeetingJoinFailure>> VornixAPI::joinMeeting(QString slug)
{
    return m_invitations.joinMeeting(std::move(slug));
}
QCoro::Task<Result<bool>> VornixAPI::claimFirstCall()
{
    return m_invitations.claimFirstCall();
}

QCoro::Task<Result<Done>> VornixAPI::updateProfile(QString firstName, QString lastName, QString displayName)
{
    return m_account.updateProfile(std::move(firstName), std::move(lastName), std::move(displayName));
}
QCoro::Task<Result<std::optional<QUrl>>> VornixAPI::uploadAvatar(QByteArray imageData, QString filename)
{
    // Two layers to check: the Result tells whether the upload worked, and the optional inside can
    // be empty even on success.
    return m_account.uploadAvatar(std::move(imageData), std::move(filename));
}
QCoro::Task<Result<Done>> VornixAPI::changePassword(QString currentPassword, QString newPassword, QString confirmation)
{
    return m_account.changePassword(std::move(currentPassword), std::move(newPassword), std::move(confirmation));
}
QCoro::Task<Result<TwoFactorSetup>> VornixAPI::setupTwoFactor()
{
    return m_account.setupTwoFactor();
}
QCoro::Task<Result<Done>> VornixAPI::enableTwoFactor(QString code)
{
    return m_account.enableTwoFactor(std::move(code));
}
QCoro::Task<Result<Done>> VornixAPI::disableTwoFactor(std::optional<QString> currentPassword,
                                                      std::optional<QString> code)
{
    // Password and code are both optional and are not checked here, so absent values reach the
    // account group as they are.
    return m_account.disableTwoFactor(std::move(currentPassword), std::move(code));
}
QCoro::Task<Result<QStringList>> VornixAPI::regenerateBackupCodes(std::optional<QString> currentPassword,
                                                                  std::optional<QString> code)
{
    return m_account.regenerateBackupCodes(std::move(currentPassword), std::move(code));
}

QCoro::Task<Result<Done>> VornixAPI::removeContact(QString id)
{
    return m_contacts.removeContact(std::move(id));
}
QCoro::Task<Result<ContactRequestsResponse>> VornixAPI::fetchContactRequests()
{
    return m_contacts.fetchContactRequests();
}
QCoro::Task<Result<Done>> VornixAPI::sendContactRequest(QString email, QString firstName)
{
    return m_contacts.sendContactRequest(std::move(email), std::move(firstName));
}
QCoro::Task<Result<Done>> VornixAPI::respondToContactRequest(QString id, bool accept)
{
    return m_contacts.respondToContactRequest(std::move(id), accept);
}
QCoro::Task<Result<Done>> VornixAPI::cancelContactRequest(QString id)
{
    return m_contacts.cancelContactRequest(std::move(id));
}
QCoro::Task<Result<qint64>> VornixAPI::resendContactRequest(QString id)
{
    return m_contacts.resendContactRequest(std::move(id));
}

void VornixAPI::submitFeedback(const QString& kind, const std::optional<QString>& body,
                               const std::optional<qint64>& rating, const std::optional<QString>& callId,
                               const std::optional<QString>& sessionId, const std::optional<Json>& metadata)
{
    // Feedback is not held back on a development build that talks to production, unlike the two
    // uploads below.
    m_uploads.submitFeedback(kind, body, rating, callId, sessionId, metadata);
}

void VornixAPI::reportSessionMetrics(const stats::SessionMetrics& metrics, const std::optional<QString>& peerId,
                                     const std::optional<QString>& callId, qint64 peerCount)
{
    // Returns without sending when no token is held or isDevBuildOnProduction() is true; the
    // caller gets no sign of it.
    m_uploads.reportSessionMetrics(metrics, peerId, callId, peerCount);
}

void VornixAPI::uploadSessionLog(const events::SessionLogMetadata& metadata,
                                 const std::vector<events::SessionEvent>& events,
                                 std::function<void(bool accepted)> completion)
{
    // The completion can run before this call returns, for example with false when signed out, so
    // the caller must not hold a lock that the completion also takes.
    m_uploads.uploadSessionLog(metadata, events, std::move(completion));
}

} // namespace vornix::api
