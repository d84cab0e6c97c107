#include "VornixCore/api/VornixAPI.h"

#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QThread>

#include <QCoroNetworkReply>
#include <QCoroThread>

#include <cstdio>

#include "Platform/Bundle.h"
#include "Platform/MainQueue.h"
#include "Platform/NotificationCenter.h"
#include "Platform/SystemInfo.h"
#include "Platform/UserDefaults.h"
#include "VornixCore/api/ApiRequests.h"
#include "VornixCore/api/KeychainHelper.h"
#include "VornixCore/api/SignInHelpers.h"
#include "VornixCore/events/TestModeConfig.h"
#include "VornixCore/events/VUru.h"
#include "VornixCore/json/JsonCoding.h"

namespace vornix::api {

namespace {

const QString kTokenKey = QStringLiteral("apiToken");
const QString kLegacyTokenDefault = QStringLiteral("vornixApiToken");
const QString kLastUserPrefix = QStringLiteral("vornixLastUser_");
const QString kLegacyLastUser = QStringLiteral("vornixLastUser");
constexpr int kTimeoutMs = 60000;

using Kind = VornixAPIError::Kind;

// "[API] " lines go to standard output only.
void apiLine(const QString& line)
{
    std::fprintf(stdout, "%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

QByteArray compact(const Json& body)
{
    return QByteArray::fromStdString(body.dump());
}

} // namespace

VornixAPIConfig VornixAPIConfig::fromBundle()
{
    VornixAPIConfig c;
    c.defaultServerURL = platform::Bundle::serverURL().isEmpty() ? platform::Bundle::productionOrigin()
                                                                 : platform::Bundle::serverURL();
    c.productionOrigin = platform::Bundle::productionOrigin();
    c.shortVersion = platform::Bundle::shortVersion();
    c.buildNumber = platform::Bundle::buildNumber();
    c.osVersion = platform::SystemInfo::osVersion();
    const QString host = platform::SystemInfo::hostName();
    c.deviceLabel = host.isEmpty() ? QStringLiteral("Linux") : host;
    return c;
}

VornixAPI& VornixAPI::shared()
{
    static VornixAPI* instance = new VornixAPI(); // lives for the process
    return *instance;
}

VornixAPI::VornixAPI(VornixAPIConfig config, QObject* parent)
    : QObject(parent)
    , m_config(std::move(config))
{
    // A token kept in the defaults by older builds moves into the credential store.
    if (!KeychainHelper::get(kTokenKey) && !KeychainHelper::keychainRefusedThisSession()) {
        if (auto legacy = defaults().stringValue(kLegacyTokenDefault)) {
            KeychainHelper::set(kTokenKey, *legacy);
            defaults().remove(kLegacyTokenDefault);
        }
    }
    defaults().remove(QStringLiteral("vornixServerURL"));
    defaults().remove(QStringLiteral("vornixServerURL-debug"));
}

VornixAPI::~VornixAPI() = default;

platform::UserDefaults& VornixAPI::defaults() const
{
    return m_config.defaults ? *m_config.defaults : platform::UserDefaults::standard();
}

QNetworkAccessManager& VornixAPI::network()
{
    if (!m_network) {
        m_network = new QNetworkAccessManager(this);
        // Nothing is cached; redirects may not leave the origin.
        m_network->setRedirectPolicy(QNetworkRequest::SameOriginRedirectPolicy);
    }
    return *m_network;
}

// ---- Core ----

QString VornixAPI::baseURL() const
{
    {
        std::lock_guard lock(m_stateLock);
        if (m_baseURLOverride) {
            return *m_baseURLOverride;
        }
    }
    const auto& config = events::TestModeConfig::shared();
    if (config.isAutomated() && config.serverURL()) {
        return *config.serverURL();
    }
    return m_config.defaultServerURL;
}

void VornixAPI::setBaseURL(const std::optional<QString>& url)
{
    std::lock_guard lock(m_stateLock);
    m_baseURLOverride = url;
}

QString VornixAPI::cableURL() const
{
    return cableURLFor(baseURL());
}

QString VornixAPI::userAgent()
{
    static const QString agent = QStringLiteral("Vornix/%1 (build %2; Linux %3)")
                                     .arg(platform::Bundle::shortVersion(), platform::Bundle::buildNumber(),
                                          platform::SystemInfo::osVersion());
    return agent;
}

QString VornixAPI::instanceUserAgent() const
{
    return QStringLiteral("Vornix/%1 (build %2; Linux %3)")
        .arg(m_config.shortVersion.isEmpty() ? QStringLiteral("0") : m_config.shortVersion,
             m_config.buildNumber.isEmpty() ? QStringLiteral("0") : m_config.buildNumber, m_config.osVersion);
}

std::optional<QString> VornixAPI::token() const
{
    return KeychainHelper::get(kTokenKey);
}

void VornixAPI::setToken(const std::optional<QString>& value)
{
    if (value) {
        KeychainHelper::set(kTokenKey, *value);
    } else {
        KeychainHelper::remove(kTokenKey);
    }
    defaults().remove(kLegacyTokenDefault);
}

bool VornixAPI::isAuthenticated() const
{
    return token().has_value();
}

bool VornixAPI::credentialAccessDenied() const
{
    return KeychainHelper::keychainRefusedThisSession();
}

std::optional<VornixUser> VornixAPI::currentUser() const
{
    std::lock_guard lock(m_stateLock);
    return m_currentUser;
}

qint64 VornixAPI::contactsCount() const
{
    std::lock_guard lock(m_stateLock);
    return m_contactsCount;
}

bool VornixAPI::lastSignInCreatedAccount() const
{
    std::lock_guard lock(m_stateLock);
    return m_lastSignInCreatedAccount;
}

std::optional<QString> VornixAPI::currentUserId() const
{
    std::lock_guard lock(m_stateLock);
    return m_currentUser ? std::optional<QString>(m_currentUser->id) : std::nullopt;
}

std::optional<QString> VornixAPI::currentUserName() const
{
    std::lock_guard lock(m_stateLock);
    return m_currentUser ? std::optional<QString>(m_currentUser->name) : std::nullopt;
}

std::optional<LastUser> VornixAPI::lastSignedInUser() const
{
    auto data = defaults().dataValue(kLastUserPrefix + baseURL());
    if (!data) {
        data = defaults().dataValue(kLegacyLastUser);
    }
    if (!data) {
        return std::nullopt;
    }
    return LastUser::fromJson(*data);
}

void VornixAPI::setLastSignedInUser(const std::optional<LastUser>& user)
{
    const QString key = kLastUserPrefix + baseURL();
    if (user) {
        defaults().setData(key, user->toJson());
    } else {
        defaults().remove(key);
    }
}

bool VornixAPI::isDevBuildOnProduction() const
{
    if (!m_config.shortVersion.contains(QLatin1String("-dev"))) {
        return false;
    }
    const QString host = QUrl(baseURL()).host().toLower();
    const QString production = QUrl(m_config.productionOrigin).host().toLower();
    return !host.isEmpty() && (host == production || host == QStringLiteral("www.") + production);
}

Result<QUrl> VornixAPI::buildURL(const QString& path) const
{
    const QUrl url(baseURL() + path, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty()) {
        return VornixAPIError::of(Kind::invalidURL);
    }
    // The bearer token travels in clear text only to this machine.
    if (url.scheme() == QLatin1String("http") && !isLoopbackHost(url.host())) {
        return VornixAPIError::of(Kind::invalidURL);
    }
    return url;
}

Result<QNetworkRequest> VornixAPI::request(const QString& path) const
{
    const auto url = buildURL(path);
    if (!url) {
        return url.error();
    }
    QNetworkRequest req(url.value());
    req.setTransferTimeout(kTimeoutMs);
    req.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    req.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    return req;
}

QByteArray VornixAPI::bearer(const std::optional<QString>& token)
{
    return "Bearer " + token.value_or(QString()).toUtf8();
}

Result<QNetworkRequest> VornixAPI::authorizedRequest(const QString& path) const
{
    auto req = request(path);
    if (req) {
        req.value().setRawHeader("Authorization", bearer(token()));
    }
    return req;
}

QCoro::Task<Result<HttpAnswer>> VornixAPI::perform(QNetworkRequest req, QByteArray method, QByteArray body)
{
    if (QThread::currentThread() != thread()) {
        co_await QCoro::moveToThread(thread());
    }
    if (!req.hasRawHeader("User-Agent")) {
        req.setRawHeader("User-Agent", instanceUserAgent().toUtf8());
    }
    QNetworkReply* reply = (method == "GET" && body.isEmpty()) ? network().get(req)
                                                               : network().sendCustomRequest(req, method, body);
    co_await qCoro(reply).waitForFinished();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    Result<HttpAnswer> result = HttpAnswer{status.isValid() ? status.toInt() : 0, reply->readAll()};
    if (!status.isValid() && reply->error() != QNetworkReply::NoError) {
        result = VornixAPIError::networkError(reply->error(), reply->errorString());
    }
    reply->deleteLater();
    co_return result;
}

QCoro::Task<Result<HttpAnswer>> VornixAPI::send(Result<QNetworkRequest> req, QByteArray method, QByteArray body)
{
    if (!req) {
        co_return req.error();
    }
    co_return co_await perform(req.value(), method, body);
}

QCoro::Task<Result<HttpAnswer>> VornixAPI::sendJson(Result<QNetworkRequest> req, QByteArray method, Json body)
{
    if (!req) {
        co_return req.error();
    }
    QNetworkRequest r = req.value();
    r.setRawHeader("Content-Type", "application/json");
    co_return co_await perform(r, method, compact(body));
}

Result<VornixUser> VornixAPI::handleAuthResponse(const QByteArray& data)
{
    auto parsed = AuthResponse::parse(data);
    if (!parsed) {
        return parsed.error();
    }
    const AuthResponse& auth = parsed.value();
    KeychainHelper::set(kTokenKey, auth.token);
    defaults().remove(kLegacyTokenDefault);
    {
        std::lock_guard lock(m_stateLock);
        m_currentUser = auth.user;
        m_contactsCount = auth.contactsCount;
        m_lastSignInCreatedAccount = auth.newUser;
    }
    setLastSignedInUser(LastUser{auth.user.id, auth.user.displayName.value_or(auth.user.name), auth.user.email,
                                 auth.user.avatarURL});
    postAuthStateChanged();
    return auth.user;
}

void VornixAPI::postAuthStateChanged()
{
    platform::MainQueue::async([] { platform::NotificationCenter::defaultCenter().post(vornixAuthStateChanged); });
}

void VornixAPI::removeDiskCache(const std::optional<QString>& cachesDirectory,
                                const std::optional<QString>& bundleIdentifier)
{
    if (!cachesDirectory || !bundleIdentifier) {
        return;
    }
    const QDir dir(QDir(*cachesDirectory).filePath(*bundleIdentifier));
    for (const char* name : {"Cache.db", "Cache.db-shm", "Cache.db-wal"}) {
        QFile::remove(dir.filePath(QLatin1String(name)));
    }
    QDir(dir.filePath(QStringLiteral("fsCachedData"))).removeRecursively();
}

void VornixAPI::onOwnerThread(std::function<void()> fn)
{
    if (QThread::currentThread() == thread()) {
        fn();
    } else {
        QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection);
    }
}

// ---- Sign-in ----

QCoro::Task<Result<VornixUser>> VornixAPI::login(QString email, QString password)
{
    const Json body{{"email", email.toStdString()}, {"password", password.toStdString()}};
    const auto answer = co_await sendJson(request(QStringLiteral("/api/v1/session")), "POST", body);
    if (!answer) {
        co_return answer.error();
    }
    switch (answer.value().status) {
    case 201: co_return handleAuthResponse(answer.value().body);
    case 401: co_return VornixAPIError::of(Kind::unauthorized);
    default: co_return VornixAPIError::invalidResponse(answer.value().status);
    }
}

QCoro::Task<Result<QString>> VornixAPI::requestMagicLink(QString email)
{
    const QString challenge = newUpperUuid();
    const Json body{{"email", email.toStdString()},
                    {"device_challenge", challenge.toStdString()},
                    {"device_label", m_config.deviceLabel.toStdString()}};
    const auto answer = co_await sendJson(request(QStringLiteral("/api/v1/auth/magic_link")), "POST", body);
    if (!answer) {
        co_return answer.error();
    }
    const int status = answer.value().status;
    if (status == 429) {
        co_return VornixAPIError::rateLimited(signInRetryAfter(answer.value().body));
    }
    // A refusal of the address (4xx) still reads as "sent", so nobody learns whether an account
    // exists; a server failure is not a sent mail.
    if (status == 0 || status >= 500) {
        co_return VornixAPIError::invalidResponse(status);
    }
    co_return challenge;
}

QCoro::Task<Result<GoogleSignInStart>> VornixAPI::startGoogleSignIn()
{
    const QString challenge = newUpperUuid();
    const Json body{{"device_challenge", challenge.toStdString()}, {"device_label", m_config.deviceLabel.toStdString()}};
    const auto answer = co_await sendJson(request(QStringLiteral("/api/v1/auth/google")), "POST", body);
    if (!answer) {
        co_return answer.error();
    }
    switch (answer.value().status) {
    case 200:
        if (auto url = googleAuthorizeURL(answer.value().body)) {
            co_return GoogleSignInStart{*url, challenge};
        }
        co_return VornixAPIError::of(Kind::decodingError);
    case 429: co_return VornixAPIError::rateLimited(signInRetryAfter(answer.value().body));
    default: co_return VornixAPIError::invalidResponse(answer.value().status);
    }
}

QCoro::Task<Result<VornixUser>> VornixAPI::exchange(QString path, Json body)
{
    const auto answer = co_await sendJson(request(path), "POST", body);
    if (!answer) {
        co_return answer.error();
    }
    const auto outcome = ExchangeOutcome::classify(answer.value().status, answer.value().body);
    if (outcome.kind == ExchangeOutcome::Kind::authenticated) {
        co_return handleAuthResponse(answer.value().body);
    }
    co_return outcome.error();
}

QCoro::Task<Result<VornixUser>> VornixAPI::exchangeToken(QString token, QString deviceChallenge,
                                                         std::optional<QString> inviteToken,
                                                         std::optional<QString> otpCode)
{
    Json body{{"token", token.toStdString()}, {"device_challenge", deviceChallenge.toStdString()}};
    if (inviteToken) {
        body["invite_token"] = inviteToken->toStdString();
    }
    if (otpCode && !otpCode->isEmpty()) {
        body["code"] = otpCode->toStdString();
    }
    co_return co_await exchange(QStringLiteral("/api/v1/auth/exchange"), body);
}

QCoro::Task<Result<VornixUser>> VornixAPI::exchangeCode(QString email, QString code, QString deviceChallenge,
                                                        std::optional<QString> inviteToken,
                                                        std::optional<QString> otpCode)
{
    Json body{{"email", email.toStdString()},
              {"code", code.toStdString()},
              {"device_challenge", deviceChallenge.toStdString()}};
    if (inviteToken) {
        body["invite_token"] = inviteToken->toStdString();
    }
    if (otpCode && !otpCode->isEmpty()) {
        body["otp_code"] = otpCode->toStdString();
    }
    co_return co_await exchange(QStringLiteral("/api/v1/auth/code_exchange"), body);
}

QCoro::Task<void> VornixAPI::logout()
{
    const auto stored = KeychainHelper::get(kTokenKey);
    if (!stored) {
        co_return;
    }
    if (const auto user = currentUser()) {
        setLastSignedInUser(LastUser{user->id, user->displayName.value_or(user->name), user->email, user->avatarURL});
    }
    if (auto req = request(QStringLiteral("/api/v1/session"))) {
        req.value().setRawHeader("Authorization", bearer(stored));
        co_await perform(req.value(), "DELETE");
    }
    KeychainHelper::remove(kTokenKey);
    defaults().remove(kLegacyTokenDefault);
    {
        std::lock_guard lock(m_stateLock);
        m_currentUser.reset();
        m_contactsCount = 0;
    }
    postAuthStateChanged();
}

// ---- Profile, contact list, relay credentials ----

QCoro::Task<Result<VornixUser>> VornixAPI::fetchMe()
{
    const auto answer = co_await send(authorizedRequest(QStringLiteral("/api/v1/me")), "GET");
    if (!answer) {
        co_return answer.error();
    }
    if (answer.value().status == 401) {
        KeychainHelper::remove(kTokenKey);
        defaults().remove(kLegacyTokenDefault);
        {
            std::lock_guard lock(m_stateLock);
            m_currentUser.reset();
        }
        co_return VornixAPIError::of(Kind::unauthorized);
    }
    auto me = readMe(answer.value().status, answer.value().body);
    if (!me) {
        co_return me.error();
    }
    {
        std::lock_guard lock(m_stateLock);
        m_currentUser = me.value().user;
        m_contactsCount = me.value().contactsCount;
    }
    co_return me.value().user;
}

QCoro::Task<Result<std::vector<Friend>>> VornixAPI::fetchFriends()
{
    const auto answer = co_await send(authorizedRequest(QStringLiteral("/api/v1/friends")), "GET");
    if (!answer) {
        co_return answer.error();
    }
    co_return readFriends(answer.value().status, answer.value().body);
}

QCoro::Task<Result<TurnCredentials>> VornixAPI::fetchTurnCredentials()
{
    const auto answer = co_await send(authorizedRequest(QStringLiteral("/api/v1/turn_credentials")), "POST");
    if (!answer) {
        co_return answer.error();
    }
    co_return readTurnCredentials(answer.value().status, answer.value().body);
}

// ---- Invitations, call links, meetings, first call ----

QCoro::Task<Result<Done>> VornixAPI::sendInvite(QString email)
{
    const Json body{{"email", email.toStdString()}};
    const auto answer = co_await sendJson(authorizedRequest(QStringLiteral("/api/v1/invites")), "POST", body);
    if (!answer) {
        co_return answer.error();
    }
    co_return readSendInvite(answer.value().status, answer.value().body);
}

QCoro::Task<Result<InviteAcceptance>> VornixAPI::acceptInvite(QString token)
{
    const auto segment = pathSegment(token);
    if (!segment) {
        co_return VornixAPIError::of(Kind::invalidURL);
    }
    auto req = authorizedRequest(QStringLiteral("/api/v1/invites/") + *segment + QStringLiteral("/accept"));
    if (req) {
        req.value().setRawHeader("Content-Type", "application/json"); // set, with no body
    }
    const auto answer = co_await send(req, "POST");
    if (!answer) {
        co_return answer.error();
    }
    co_return InviteAcceptance::parse(answer.value().status, answer.value().body);
}

Result<QNetworkRequest> VornixAPI::createCallLinkRequest(const QString& base, const std::optional<QString>& token)
{
    const QUrl url(base + QStringLiteral("/api/v1/call_links"), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()
        || (url.scheme() == QLatin1String("http") && !isLoopbackHost(url.host()))) {
        return VornixAPIError::of(Kind::invalidURL);
    }
    QNetworkRequest req(url);
    req.setTransferTimeout(kTimeoutMs);
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    req.setRawHeader("Authorization", bearer(token));
    return req;
}

QCoro::Task<Result<CallLink, CallLinkFailure>> VornixAPI::createCallLink()
{
    const auto answer = co_await send(createCallLinkRequest(baseURL(), token()), "POST");
    if (!answer) {
        co_return answer.error();
    }
    co_return CallLink::parse(answer.value().status, answer.value().body);
}

QCoro::Task<Result<MeetingRoom, MeetingJoinFailure>> VornixAPI::joinMeeting(QString slug)
{
    const auto segment = pathSegment(slug);
    if (!segment) {
        co_return VornixAPIError::of(Kind::invalidURL);
    }
    const auto answer = co_await send(
        authorizedRequest(QStringLiteral("/api/v1/meetings/") + *segment + QStringLiteral("/join")), "POST");
    if (!answer) {
        co_return answer.error();
    }
    co_return MeetingRoom::parse(answer.value().status, answer.value().body);
}

QCoro::Task<Result<bool>> VornixAPI::claimFirstCall()
{
    const auto answer = co_await send(authorizedRequest(QStringLiteral("/api/v1/me/first_call")), "POST");
    if (!answer) {
        co_return answer.error();
    }
    co_return readFirstCall(answer.value().status, answer.value().body);
}

// ---- Profile and security ----

QCoro::Task<Result<Done>> VornixAPI::updateProfile(QString firstName, QString lastName, QString displayName)
{
    const Json body{{"first_name", firstName.toStdString()},
                    {"last_name", lastName.toStdString()},
                    {"display_name", displayName.toStdString()}};
    const auto answer = co_await sendJson(authorizedRequest(QStringLiteral("/api/v1/me")), "PATCH", body);
    if (!answer) {
        co_return answer.error();
    }
    co_return readProfileChange(answer.value().status);
}

QCoro::Task<Result<std::optional<QUrl>>> VornixAPI::uploadAvatar(QByteArray imageData, QString filename)
{
    auto req = authorizedRequest(QStringLiteral("/api/v1/me/avatar"));
    if (!req) {
        co_return req.error();
    }
    const QString boundary = newUpperUuid();
    req.value().setRawHeader("Content-Type", "multipart/form-data; boundary=" + boundary.toUtf8());
    const QByteArray body = multipartAvatarBody(imageData, filename, boundary);
    const auto answer = co_await perform(req.value(), "PATCH", body);
    if (!answer) {
        co_return answer.error();
    }
    co_return readAvatarUpload(answer.value().status, answer.value().body);
}

QCoro::Task<Result<Done>> VornixAPI::changePassword(QString currentPassword, QString newPassword, QString confirmation)
{
    const Json body{{"current_password", currentPassword.toStdString()},
                    {"new_password", newPassword.toStdString()},
                    {"new_password_confirmation", confirmation.toStdString()}};
    const auto answer = co_await sendJson(authorizedRequest(QStringLiteral("/api/v1/me/password")), "PATCH", body);
    if (!answer) {
        co_return answer.error();
    }
    co_return readProfileChange(answer.value().status);
}

QCoro::Task<Result<TwoFactorSetup>> VornixAPI::setupTwoFactor()
{
    const auto answer = co_await send(authorizedRequest(QStringLiteral("/api/v1/me/two_factor/setup")), "POST");
    if (!answer) {
        co_return answer.error();
    }
    co_return readTwoFactorSetup(answer.value().status, answer.value().body);
}

QCoro::Task<Result<Done>> VornixAPI::enableTwoFactor(QString code)
{
    const Json body{{"code", code.toStdString()}};
    const auto answer =
        co_await sendJson(authorizedRequest(QStringLiteral("/api/v1/me/two_factor/enable")), "POST", body);
    if (!answer) {
        co_return answer.error();
    }
    co_return readTwoFactorEnable(answer.value().status);
}

QCoro::Task<Result<Done>> VornixAPI::disableTwoFactor(std::optional<QString> currentPassword, std::optional<QString> code)
{
    const Json body = reauthBody(currentPassword, code);
    const auto answer =
        co_await sendJson(authorizedRequest(QStringLiteral("/api/v1/me/two_factor/disable")), "DELETE", body);
    if (!answer) {
        co_return answer.error();
    }
    co_return throwIfNotOK(ReauthOutcome::classify(answer.value().status, answer.value().body));
}

QCoro::Task<Result<QStringList>> VornixAPI::regenerateBackupCodes(std::optional<QString> currentPassword,
                                                                 std::optional<QString> code)
{
    const Json body = reauthBody(currentPassword, code);
    const auto answer =
        co_await sendJson(authorizedRequest(QStringLiteral("/api/v1/me/two_factor/backup_codes")), "POST", body);
    if (!answer) {
        co_return answer.error();
    }
    co_return readBackupCodes(answer.value().status, answer.value().body);
}

// ---- Contacts ----

QCoro::Task<Result<Done>> VornixAPI::removeContact(QString id)
{
    const auto segment = pathSegment(id);
    if (!segment) {
        co_return VornixAPIError::of(Kind::invalidURL);
    }
    const auto answer = co_await send(authorizedRequest(QStringLiteral("/api/v1/contacts/") + *segment), "DELETE");
    if (!answer) {
        co_return answer.error();
    }
    co_return readRemoveContact(answer.value().status);
}

QCoro::Task<Result<ContactRequestsResponse>> VornixAPI::fetchContactRequests()
{
    const auto answer = co_await send(authorizedRequest(QStringLiteral("/api/v1/contact_requests")), "GET");
    if (!answer) {
        co_return answer.error();
    }
    co_return readContactRequests(answer.value().status, answer.value().body);
}

QCoro::Task<Result<Done>> VornixAPI::sendContactRequest(QString email, QString firstName)
{
    const Json body{{"email", email.toStdString()}, {"first_name", firstName.toStdString()}};
    const auto answer = co_await sendJson(authorizedRequest(QStringLiteral("/api/v1/contact_requests")), "POST", body);
    if (!answer) {
        co_return answer.error();
    }
    co_return readSendContactRequest(answer.value().status, answer.value().body);
}

QCoro::Task<Result<Done>> VornixAPI::respondToContactRequest(QString id, bool accept)
{
    const auto segment = pathSegment(id);
    if (!segment) {
        co_return VornixAPIError::of(Kind::invalidURL);
    }
    const Json body{{"status", accept ? "accepted" : "declined"}};
    const auto answer =
        co_await sendJson(authorizedRequest(QStringLiteral("/api/v1/contact_requests/") + *segment), "PATCH", body);
    if (!answer) {
        co_return answer.error();
    }
    co_return readAny2xx(answer.value().status);
}

QCoro::Task<Result<Done>> VornixAPI::cancelContactRequest(QString id)
{
    const auto segment = pathSegment(id);
    if (!segment) {
        co_return VornixAPIError::of(Kind::invalidURL);
    }
    const auto answer =
        co_await send(authorizedRequest(QStringLiteral("/api/v1/contact_requests/") + *segment), "DELETE");
    if (!answer) {
        co_return answer.error();
    }
    co_return readAny2xx(answer.value().status);
}

QCoro::Task<Result<qint64>> VornixAPI::resendContactRequest(QString id)
{
    const auto segment = pathSegment(id);
    if (!segment) {
        co_return VornixAPIError::of(Kind::invalidURL);
    }
    const auto answer = co_await send(
        authorizedRequest(QStringLiteral("/api/v1/contact_requests/") + *segment + QStringLiteral("/resend")), "POST");
    if (!answer) {
        co_return answer.error();
    }
    co_return InviteResend::parse(answer.value().status, answer.value().body);
}

// ---- Fire-and-forget uploads ----

namespace {

// One upload: build the request on the client's thread, send it, hand the outcome to `done`.
QCoro::Task<> runUpload(VornixAPI* api, QString path, QByteArray body,
                        std::function<void(const Result<HttpAnswer>&)> done)
{
    auto url = api->buildURL(path);
    if (!url) {
        done(url.error());
        co_return;
    }
    QNetworkRequest req(url.value());
    req.setTransferTimeout(kTimeoutMs);
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    // The token is read again now: it may have gone since the caller's check.
    req.setRawHeader("Authorization", "Bearer " + KeychainHelper::get(kTokenKey).value_or(QString()).toUtf8());
    req.setRawHeader("Content-Type", "application/json");
    done(co_await api->perform(req, "POST", body));
}

} // namespace

void VornixAPI::submitFeedback(const QString& kind, const std::optional<QString>& body,
                               const std::optional<qint64>& rating, const std::optional<QString>& callId,
                               const std::optional<QString>& sessionId, const std::optional<Json>& metadata)
{
    if (!KeychainHelper::get(kTokenKey)) {
        return;
    }
    const Json payload = feedbackBody(kind, body, rating, callId, sessionId, metadata);
    const QString sid = sessionId.value_or(QStringLiteral("nil"));
    onOwnerThread([this, payload, sid] {
        QByteArray bytes;
        try {
            bytes = json::compactBytes(payload);
        } catch (const json::CodingError& e) {
            const QString text = QString::fromStdString(e.what());
            apiLine(QStringLiteral("[API] Feedback submit error: ") + text);
            VUru::log(QStringLiteral("[E2E] feedbackError ") + text);
            return;
        }
        runUpload(this, QStringLiteral("/api/v1/feedbacks"), bytes, [sid](const Result<HttpAnswer>& r) {
            if (!r) {
                const QString text = r.error().errorDescription();
                apiLine(QStringLiteral("[API] Feedback submit error: ") + text);
                VUru::log(QStringLiteral("[E2E] feedbackError ") + text);
                return;
            }
            const int status = r.value().status;
            if (!is2xx(status)) {
                apiLine(QStringLiteral("[API] Feedback submit failed: %1").arg(status));
                VUru::log(QStringLiteral("[E2E] feedbackRejected status=%1 sessionId=%2").arg(status).arg(sid));
                return;
            }
            apiLine(QStringLiteral("[API] Feedback submitted"));
            const auto object = parseObject(r.value().body);
            if (const auto id = object ? optionalText(*object, "id") : std::nullopt) {
                VUru::log(QStringLiteral("[E2E] feedbackAccepted id=%1 sessionId=%2").arg(*id, sid));
            } else {
                VUru::log(QStringLiteral("[E2E] feedbackAccepted sessionId=%1").arg(sid));
            }
        });
    });
}

void VornixAPI::reportSessionMetrics(const stats::SessionMetrics& metrics, const std::optional<QString>& peerId,
                                     const std::optional<QString>& callId, qint64 peerCount)
{
    if (!KeychainHelper::get(kTokenKey) || isDevBuildOnProduction()) {
        return;
    }
    const Json payload = sessionMetricsBody(metrics, peerId, callId, peerCount, QDateTime::currentDateTimeUtc());
    onOwnerThread([this, payload] {
        QByteArray bytes;
        try {
            bytes = json::compactBytes(payload);
        } catch (const json::CodingError& e) {
            apiLine(QStringLiteral("[API] Session metrics report error: ") + QString::fromStdString(e.what()));
            return;
        }
        runUpload(this, QStringLiteral("/api/v1/session_metrics"), bytes, [](const Result<HttpAnswer>& r) {
            if (!r) {
                apiLine(QStringLiteral("[API] Session metrics report error: ") + r.error().errorDescription());
            } else if (is2xx(r.value().status)) {
                apiLine(QStringLiteral("[API] Session metrics reported"));
            } else {
                apiLine(QStringLiteral("[API] Session metrics report failed: %1").arg(r.value().status));
            }
        });
    });
}

void VornixAPI::uploadSessionLog(const events::SessionLogMetadata& metadata,
                                 const std::vector<events::SessionEvent>& events,
                                 std::function<void(bool accepted)> completion)
{
    auto finish = [completion](bool accepted) {
        if (completion) {
            completion(accepted);
        }
    };
    if (!KeychainHelper::get(kTokenKey) || isDevBuildOnProduction()) {
        finish(false);
        return;
    }
    const auto payload = encodeSessionLogPayload(metadata, events);
    if (!payload) {
        apiLine(QStringLiteral("[API] Failed to encode session log"));
        finish(false);
        return;
    }
    const auto count = events.size();
    onOwnerThread([this, bytes = *payload, count, finish] {
        runUpload(this, QStringLiteral("/api/v1/session_logs"), bytes, [count, finish](const Result<HttpAnswer>& r) {
            if (!r) {
                apiLine(QStringLiteral("[API] Session log upload error: ") + r.error().errorDescription());
                finish(false);
            } else if (is2xx(r.value().status)) {
                apiLine(QStringLiteral("[API] Session log uploaded (%1 events)").arg(count));
                finish(true);
            } else {
                apiLine(QStringLiteral("[API] Session log upload failed: %1").arg(r.value().status));
                finish(false);
            }
        });
    });
}

} // namespace vornix::api
