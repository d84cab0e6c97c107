/*
 * Keeps the sign-in state in three places: the token in the credential store, the last user per
 * server in the preferences, and the current user with count and flag in memory under a lock. A
 * sign-in answer is parsed first, then written to all three, and only then announced, so listeners
 * that read back find the new state. Calls to the store and the preferences are made outside the
 * lock.
 */
#include "VornixCore/api/AuthState.h"

#include "Platform/MainQueue.h"
#include "Platform/NotificationCenter.h"
#include "Platform/UserDefaults.h"
#include "VornixCore/api/CredentialStore.h"

namespace vornix::api {

namespace {

const QString kTokenKey = QStringLiteral("apiToken");
const QString kLegacyTokenDefault = QStringLiteral("vornixApiToken");
const QString kLastUserPrefix = QStringLiteral("vornixLastUser_");
const QString kLegacyLastUser = QStringLiteral("vornixLastUser");

} // namespace

AuthState::AuthState(CredentialStore& credentials, platform::UserDefaults& defaults)
    : m_credentials(credentials)
    , m_defaults(defaults)
{
    // get() comes first because its read may be the one that is refused. An empty result after a
    // refusal does not prove that no token is stored, so the old copy is then left where it is.
    if (!m_credentials.get(kTokenKey) && !m_credentials.keychainRefusedThisSession()) {
        if (auto legacy = m_defaults.stringValue(kLegacyTokenDefault)) {
            m_credentials.set(kTokenKey, *legacy);
            m_defaults.remove(kLegacyTokenDefault);
        }
    }
}

std::optional<QString> AuthState::token() const
{
    return m_credentials.get(kTokenKey);
}

void AuthState::setToken(const std::optional<QString>& value)
{
    if (value) {
        m_credentials.set(kTokenKey, *value);
    } else {
        m_credentials.remove(kTokenKey);
    }
    // Removed on every change: a copy left behind would be taken up again by the next constructor
    // that finds the store empty, bringing back a token after sign-out.
    m_defaults.remove(kLegacyTokenDefault);
}

void AuthState::forgetToken()
{
    m_credentials.remove(kTokenKey);
    m_defaults.remove(kLegacyTokenDefault);
}

bool AuthState::credentialAccessDenied() const
{
    return m_credentials.keychainRefusedThisSession();
}

std::optional<VornixUser> AuthState::currentUser() const
{
    std::lock_guard lock(m_lock);
    // The copy is made before the lock is released, so the caller's value is unaffected by later
    // changes.
    return m_currentUser;
}

qint64 AuthState::contactsCount() const
{
    std::lock_guard lock(m_lock);
    return m_contactsCount;
}

bool AuthState::lastSignInCreatedAccount() const
{
    std::lock_guard lock(m_lock);
    return m_lastSignInCreatedAccount;
}

std::optional<LastUser> AuthState::lastSignedInUser(const QString& baseURL) const
{
    auto data = m_defaults.dataValue(kLastUserPrefix + baseURL);
    if (!data) {
        data = m_defaults.dataValue(kLegacyLastUser);
    }
    if (!data) {
        return std::nullopt;
    }
    // A record that cannot be parsed counts as no last user.
    return LastUser::fromJSON(*data).toOptional();
}

void AuthState::setLastSignedInUser(const QString& baseURL, const std::optional<LastUser>& user)
{
    const QString key = kLastUserPrefix + baseURL;
    if (user) {
        m_defaults.setData(key, user->toJson());
    } else {
        m_defaults.remove(key);
    }
}

LastUser AuthState::lastUserOf(const VornixUser& user)
{
    // The name is used only when the display name is absent; one that is present but empty is
    // kept.
    return LastUser{user.id, user.displayName.value_or(user.name), user.email, user.avatarURL};
}

std::optional<LastUser> AuthState::currentAsLastUser() const
{
    // One copy serves both the test and the use, so a sign-out on another thread cannot fall
    // between them.
    const auto user = currentUser();
    if (!user) {
        return std::nullopt;
    }
    return lastUserOf(*user);
}

Result<VornixUser> AuthState::adoptSignIn(const QByteArray& answer, const QString& baseURL)
{
    // Parsing precedes every change: a bad answer returns its error and leaves the earlier sign-in
    // as it was.
    auto parsed = AuthResponse::parse(answer);
    if (!parsed) {
        return parsed.error();
    }
    const AuthResponse& auth = parsed.value();
    setToken(auth.token);
    {
        std::lock_guard lock(m_lock);
        m_currentUser = auth.user;
        m_contactsCount = auth.contactsCount;
        m_lastSignInCreatedAccount = auth.newUser;
    }
    setLastSignedInUser(baseURL, lastUserOf(auth.user));
    postChanged();
    return auth.user;
}

void AuthState::adoptProfile(const VornixUser& user, qint64 contactsCount)
{
    // Neither the last-user record nor the new-account flag changes here, and no notification is
    // posted.
    std::lock_guard lock(m_lock);
    m_currentUser = user;
    m_contactsCount = contactsCount;
}

void AuthState::dropRejectedToken()
{
    // Unlike signOut(), this posts nothing. The token goes before the lock is taken, as the store
    // is a call out.
    forgetToken();
    std::lock_guard lock(m_lock);
    m_currentUser.reset();
}

void AuthState::signOut()
{
    // The last-user records stay in the preferences, so lastSignedInUser() can still answer after
    // a sign-out.
    forgetToken();
    {
        std::lock_guard lock(m_lock);
        m_currentUser.reset();
        m_contactsCount = 0;
    }
    postChanged();
}

void AuthState::postChanged()
{
    // The block captures nothing, so it may run after this object is gone. It runs later than the
    // change, and listeners should read the state at that time.
    platform::MainQueue::async([] { platform::NotificationCenter::defaultCenter().post(vornixAuthStateChanged); });
}

} // namespace vornix::api
