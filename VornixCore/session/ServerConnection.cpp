/*
 * Opens and closes the signalling connection and fetches what goes with it. connectToServer drops
 * the old client, moves m_generation on, makes and links a new client, then starts the
 * contact-list and TURN fetches side by side. Each fetch remembers the generation it began under
 * and uses its answer only if isCurrent still agrees, so dropping a connection also makes its
 * pending answers void. Subscription changes refresh the contacts or mark them offline, and
 * serverConnectionMayHaveChanged turns account and client state into the one reported status.
 */
#include "VornixCore/session/ServerConnection.h"

#include "Platform/Log.h"
#include "VornixCore/api/AuthState.h"
#include "VornixCore/callflow/CoreNotifications.h"
#include "VornixCore/diagnostics/CrashReporter.h"
#include "VornixCore/events/SessionEventLogger.h"
#include "VornixCore/events/VUru.h"
#include "VornixCore/media/RelayPolicy.h"
#include "VornixCore/session/ClockSleep.h"
#include "VornixCore/session/IceServers.h"

namespace vornix::session {

namespace {

// Names a contact-list line gives before "…".
constexpr qsizetype kNamesLogged = 50;

void print(const QString& line)
{
    platform::Log::print(line);
}

QString errorText(const api::VornixAPIError& error)
{
    return error.errorDescription();
}

} // namespace

ServerConnection::ServerConnection(AccountService& account, SessionLogs& sessionLogs,
                                   callflow::PresenceManager& presence, callflow::CallFlowMachine& callFlow,
                                   SignalingClientFactory& clients, ServerFollowUps& followUps, platform::Clock& clock,
                                   platform::NotificationCenter& center)
    : m_account(account)
    , m_sessionLogs(sessionLogs)
    , m_presence(presence)
    , m_callFlow(callFlow)
    , m_clients(clients)
    , m_clock(clock)
    , m_center(center)
    , m_followUps(followUps)
{
}

ServerConnection::~ServerConnection()
{
    if (m_signaling) {
        m_signaling->disconnect();
    }
}

// The sign-in test catches what the number alone cannot: an account signed out without a new
// generation. With m_generation at 4, an answer requested under 3 is refused even while signed in.
bool ServerConnection::isCurrent(quint64 generation) const
{
    return generation == m_generation && m_account.isAuthenticated();
}

void ServerConnection::dropSignaling()
{
    if (m_signaling) {
        m_signaling->disconnect();
        m_signaling.reset();
    }
}

// MARK: restore

void ServerConnection::sessionRestored()
{
    const auto user = m_account.currentUser();
    // The upload permission is set before the pending logs are sent, and is false when no user is
    // known.
    m_sessionLogs.setCanUpload(user ? user->flightRecorder : false);
    m_sessionLogs.uploadPendingLogs();
    print(QStringLiteral("[Session] Session restored for ")
          + m_account.currentUserName().value_or(QStringLiteral("Unknown")));
    // Reports name the account by its id only: no name, address or e-mail.
    diagnostics::CrashReporter::shared().setUser(
        diagnostics::CrashUser{m_account.currentUserId().value_or(QString()), {}, {}});
    m_center.post(api::vornixAuthStateChanged);
    connectToServer();
}

// MARK: connecting

void ServerConnection::connectToServer()
{
    // Dropping the client and counting up come before the token check, so even a connect that
    // stops for want of a token leaves the old connection closed and its pending answers stale.
    dropSignaling();
    ++m_generation;
    const auto token = m_account.token();
    if (!token) {
        print(QStringLiteral("[Session] No auth token — not connecting"));
        return;
    }
    m_presence.setMyUserId(m_account.currentUserId().value_or(QString()));

    // The keep-alive names the call flow's call.
    m_signaling = m_clients.makeClient(m_account.cableURL(), m_callFlow);
    if (!m_signaling) {
        print(QStringLiteral("[Session] No signalling client could be made — not connecting"));
        return;
    }
    m_signaling->connect(*token);
    m_callFlow.setSignaling(m_signaling->callFlowLink());
    serverConnectionMayHaveChanged();
    print(QStringLiteral("[Session] Connecting as %1...")
              .arg(m_account.currentUserName().value_or(QStringLiteral("Unknown"))));

    // Both run at once; each drops its answer if this connection is gone by then.
    refreshFriendsList();
    fetchTurnCreds();
}

ServerConnectionStatus ServerConnection::serverConnectionMayHaveChanged()
{
    // No client gives nullopt, an unconfirmed one false; both become notConnected while signed in.
    // Only a changed status is logged, but the notification goes out on every call, so observers
    // must expect repeats.
    const std::optional<bool> subscribed =
        m_signaling ? std::optional<bool>(m_signaling->isSubscribed()) : std::nullopt;
    const auto status = deriveServerConnectionStatus(m_account.isAuthenticated(), subscribed);
    if (!m_lastLoggedStatus || *m_lastLoggedStatus != status) {
        m_lastLoggedStatus = status;
        VUru::log(QStringLiteral("[E2E] serverConnection status=") + toString(status));
    }
    m_center.post(vornixServerConnectionChanged);
    return status;
}

void ServerConnection::disconnectFromServer()
{
    dropSignaling();
    ++m_generation;
    m_presence.reset();
    m_turnCredentials.reset();
    serverConnectionMayHaveChanged();
    print(QStringLiteral("[Session] Disconnected from server"));
}

void ServerConnection::handleSystemSleep()
{
    print(QStringLiteral("[Session] System sleeping — disconnecting"));
    // The call is stopped first because signalingProtocol() returns null once the client is
    // dropped. Unlike disconnectFromServer, sleep marks the contacts offline instead of resetting
    // presence.
    m_followUps.stopCall(QStringLiteral("system_sleep"));
    dropSignaling();
    ++m_generation;
    m_presence.markAllOffline();
    m_turnCredentials.reset();
    serverConnectionMayHaveChanged();
}

// The reason is taken by value because the coroutine can outlive the caller's string. Nothing here
// touches this object after the co_await, so no m_alive check is needed.
QCoro::Task<void> ServerConnection::logout(QString reason)
{
    m_followUps.stopCall(reason);
    disconnectFromServer();
    diagnostics::CrashReporter::shared().setUser(std::nullopt);
    co_await m_account.logout();
}

QCoro::Task<void> ServerConnection::invalidateSession(QString reason)
{
    print(QStringLiteral("[Session] Invalidating session (%1)").arg(reason));
    // Taken before the wait: afterwards this object may be gone, and then even reading m_alive
    // would be invalid.
    std::weak_ptr<int> alive = m_alive;
    co_await logout(reason);
    if (alive.expired()) {
        co_return;
    }
    m_center.post(api::vornixAuthStateChanged);
}

void ServerConnection::subscriptionChanged(bool subscribed)
{
    print(QStringLiteral("[Session] Signaling connected: ")
          + (subscribed ? QStringLiteral("true") : QStringLiteral("false")));
    if (subscribed) {
        // Connecting has already asked for the list once, so two requests can be under way here;
        // the request numbers in refreshFriendsList sort out their answers.
        refreshFriendsList();
    } else {
        m_presence.markAllOffline();
    }
    serverConnectionMayHaveChanged();
}

// MARK: contacts and relay credentials

QCoro::Task<void> ServerConnection::refreshFriendsList()
{
    const quint64 generation = m_generation;
    const quint64 request = ++m_friendsRequested;
    std::weak_ptr<int> alive = m_alive;
    const auto answer = co_await m_account.fetchFriends();
    if (alive.expired()) {
        co_return;
    }
    if (!isCurrent(generation)) {
        print(QStringLiteral("[Session] Contact list of an earlier connection dropped"));
        co_return;
    }
    // Answers can come back out of order (a slow one after a newer one): the newer list stands.
    if (request < m_friendsApplied) {
        print(QStringLiteral("[Session] Contact list answer %1 came after answer %2 and was dropped")
                  .arg(request)
                  .arg(m_friendsApplied));
        co_return;
    }
    // Set before the outcome is looked at, so a failed answer counts too. If request 2 is answered
    // first, m_friendsApplied becomes 2 and the late answer to request 1 is dropped, since 1 < 2.
    m_friendsApplied = request;
    if (!answer.ok()) {
        m_presence.mergeFetchedFriends({}, false);
        print(QStringLiteral("[Session] Failed to fetch friends: ") + errorText(answer.error()));
        co_return;
    }
    const auto& friends = answer.value();
    QStringList listed;
    std::vector<callflow::FetchedContact> fetched;
    fetched.reserve(friends.size());
    for (const auto& f : friends) {
        // The line names the first few; a list of thousands would make a line of megabytes.
        if (listed.size() < kNamesLogged) {
            listed << QStringLiteral("\"%1 (%2)\"").arg(f.name, f.id);
        }
        fetched.push_back(callflow::FetchedContact{f.id, f.name, f.avatarURL});
    }
    // With 50 contacts all names are listed and no mark follows; with 51 the line has 50 names and
    // "…". Only the log is cut: fetched holds every contact.
    if (qsizetype(friends.size()) > kNamesLogged) {
        listed << QStringLiteral("…");
    }
    print(QStringLiteral("[Session] API returned %1 friends: [%2]")
              .arg(friends.size())
              .arg(listed.join(QStringLiteral(", "))));
    m_presence.mergeFetchedFriends(fetched);
    QStringList names;
    for (const auto& f : m_presence.allFriends()) {
        if (names.size() == kNamesLogged) {
            names << QStringLiteral("…");
            break;
        }
        names << f.name;
    }
    print(QStringLiteral("[Session] allFriends after merge: %1 (%2)")
              .arg(m_presence.allFriends().size())
              .arg(names.join(QStringLiteral(", "))));
    m_followUps.friendsRefreshed();
}

// Makes at most two attempts, turnRetryDelay (0.5 s) apart. The generation is read once before the
// loop, so if a reconnect happens during the pause the second request still goes out but its
// answer is dropped. After two failures m_turnCredentials stays as it was.
QCoro::Task<void> ServerConnection::fetchTurnCreds()
{
    const quint64 generation = m_generation;
    std::weak_ptr<int> alive = m_alive;
    for (int attempt = 1; attempt <= 2; ++attempt) {
        const auto answer = co_await m_account.fetchTurnCredentials();
        if (alive.expired()) {
            co_return;
        }
        if (!isCurrent(generation)) {
            print(QStringLiteral("[Session] TURN credentials of an earlier connection dropped"));
            co_return;
        }
        if (answer.ok()) {
            m_turnCredentials = answer.value();
            print(QStringLiteral("[Session] TURN credentials fetched (%1 relay URIs of %2)")
                      .arg(media::RelayTrace::relayURICount(m_turnCredentials->uris))
                      .arg(m_turnCredentials->uris.size()));
            co_return;
        }
        print(QStringLiteral("[Session] TURN credential fetch failed (attempt %1): %2")
                  .arg(attempt)
                  .arg(errorText(answer.error())));
        if (attempt == 1) {
            ClockSleep pause(m_clock, turnRetryDelay);
            co_await pause;
            if (alive.expired()) {
                co_return;
            }
        }
    }
}

// Can be called before the credentials arrive: the empty optional is then passed on as it is, and
// the STUN choice depends only on the account's cable URL.
std::vector<media::IceServer> ServerConnection::buildICEServers() const
{
    return IceServers::build(m_turnCredentials, IceServers::publicStunFor(m_account.cableURL()));
}

void ServerConnection::sendMeetingReady(const QString& sessionId)
{
    if (auto* protocol = signalingProtocol()) {
        protocol->sendMeetingReady(sessionId);
    }
}

} // namespace vornix::session
