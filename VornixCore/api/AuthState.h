#pragma once
// Who is signed in: the bearer token in the credential store it is made with, the current user with the contact
// count and the new-account flag, and the last signed-in user kept per server in the preferences.
//
// Threads: any thread may read or change it. The user fields are guarded by one lock, never held
// across a call out; readers get copies. The sign-in notification is posted on the main thread.
#include <QString>

#include <mutex>
#include <optional>

#include "VornixCore/api/AccountRecords.h"
#include "VornixCore/api/ApiError.h"

namespace vornix::platform {
class UserDefaults;
}

namespace vornix::api {

class CredentialStore;

// The notification posted (on the main thread) after a sign-in and after a sign-out.
inline const QString vornixAuthStateChanged = QStringLiteral("vornixAuthStateChanged");

class AuthState {
public:
    // Moves a token kept in the preferences by older builds into `credentials`.
    AuthState(CredentialStore& credentials, platform::UserDefaults& defaults);

    std::optional<QString> token() const;
    void setToken(const std::optional<QString>& token);
    // What an authorised request carries after "Bearer ": the token, or nothing when none is stored.
    QString bearerToken() const { return token().value_or(QString()); }
    bool credentialAccessDenied() const;

    std::optional<VornixUser> currentUser() const;
    qint64 contactsCount() const;
    bool lastSignInCreatedAccount() const;

    // Per server (`baseURL`), with the single key of older builds as the fallback.
    std::optional<LastUser> lastSignedInUser(const QString& baseURL) const;
    void setLastSignedInUser(const QString& baseURL, const std::optional<LastUser>& user);
    // The current user as a last-user record, when one is signed in.
    std::optional<LastUser> currentAsLastUser() const;

    // A successful sign-in answer: stores the token, the user and the last user, posts the
    // notification.
    Result<VornixUser> adoptSignIn(const QByteArray& answer, const QString& baseURL);
    // A fresh profile read.
    void adoptProfile(const VornixUser& user, qint64 contactsCount);
    // The service no longer accepts the token: it and the user go; the count stays.
    void dropRejectedToken();
    // Sign-out: token, user and count go; the notification is posted.
    void signOut();

private:
    static LastUser lastUserOf(const VornixUser& user);
    static void postChanged();
    void forgetToken();

    CredentialStore& m_credentials;
    platform::UserDefaults& m_defaults;
    mutable std::mutex m_lock; // guards the three fields below
    std::optional<VornixUser> m_currentUser;
    qint64 m_contactsCount = 0;
    bool m_lastSignInCreatedAccount = false;
};

} // namespace vornix::api
