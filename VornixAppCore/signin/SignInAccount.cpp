/*
 * Forwards the sign-in calls one to one to the account client and keeps no state of its own. The
 * client's tasks are returned as they are, not awaited here, so results and errors reach the
 * caller unchanged and this layer adds no suspension point.
 */
#include "VornixAppCore/signin/SignInAccount.h"

#include "VornixCore/api/VornixAPI.h"

namespace vornix::signin {

bool VornixAPISignInAccount::isAuthenticated() const
{
    return m_api.isAuthenticated();
}

std::optional<api::LastUser> VornixAPISignInAccount::lastSignedInUser() const
{
    return m_api.lastSignedInUser();
}

QCoro::Task<api::Result<QString>> VornixAPISignInAccount::requestMagicLink(QString email)
{
    return m_api.requestMagicLink(std::move(email));
}

// The first two arguments are both strings and the last two both optional strings, so a swapped
// pair would still compile; keep the order when the signature changes.
QCoro::Task<api::Result<api::VornixUser>> VornixAPISignInAccount::exchangeToken(QString token, QString deviceChallenge,
                                                                                std::optional<QString> inviteToken,
                                                                                std::optional<QString> otpCode)
{
    return m_api.exchangeToken(std::move(token), std::move(deviceChallenge), std::move(inviteToken),
                               std::move(otpCode));
}

// Three plain strings stand in a row here: address, typed code, then the challenge. The parameters
// are by-value copies, so moving them on leaves the caller's strings untouched.
QCoro::Task<api::Result<api::VornixUser>> VornixAPISignInAccount::exchangeCode(QString email, QString code,
                                                                               QString deviceChallenge,
                                                                               std::optional<QString> inviteToken,
                                                                               std::optional<QString> otpCode)
{
    return m_api.exchangeCode(std::move(email), std::move(code), std::move(deviceChallenge), std::move(inviteToken),
                              std::move(otpCode));
}

QCoro::Task<api::Result<api::VornixUser>> VornixAPISignInAccount::login(QString email, QString password)
{
    return m_api.login(std::move(email), std::move(password));
}

QCoro::Task<void> VornixAPISignInAccount::logout()
{
    return m_api.logout();
}

QCoro::Task<api::Result<api::GoogleSignInStart>> VornixAPISignInAccount::startGoogleSignIn()
{
    return m_api.startGoogleSignIn();
}

} // namespace vornix::signin
