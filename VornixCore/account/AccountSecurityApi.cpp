/*
 * Hands every call of the security role unchanged to the account client, adding no checks, state
 * or retries, so values and errors reach the caller just as the client returned them.
 */
#include "VornixCore/account/AccountSecurityApi.h"

#include "VornixCore/api/VornixAPI.h"

namespace vornix::account {

std::optional<api::VornixUser> VornixSecurityApi::currentUser() const
{
    return m_api.currentUser();
}

QCoro::Task<api::Result<api::VornixUser>> VornixSecurityApi::fetchMe()
{
    // The client's task is returned rather than awaited, so this method is not a coroutine itself
    // and nothing here runs once the request completes.
    return m_api.fetchMe();
}

QCoro::Task<api::Result<api::Done>> VornixSecurityApi::changePassword(QString currentPassword, QString newPassword,
                                                                      QString confirmation)
{
    // The three strings are this call's own copies and are not read again, so they can be moved
    // on.
    return m_api.changePassword(std::move(currentPassword), std::move(newPassword), std::move(confirmation));
}

QCoro::Task<api::Result<api::TwoFactorSetup>> VornixSecurityApi::setupTwoFactor()
{
    return m_api.setupTwoFactor();
}

QCoro::Task<api::Result<api::Done>> VornixSecurityApi::enableTwoFactor(QString code)
{
    return m_api.enableTwoFactor(std::move(code));
}

QCoro::Task<api::Result<QStringList>> VornixSecurityApi::regenerateBackupCodes(std::optional<QString> currentPassword,
                                                                               std::optional<QString> code)
{
    return m_api.regenerateBackupCodes(std::move(currentPassword), std::move(code));
}

QCoro::Task<api::Result<api::Done>> VornixSecurityApi::disableTwoFactor(std::optional<QString> currentPassword,
                                                                        std::optional<QString> code)
{
    return m_api.disableTwoFactor(std::move(currentPassword), std::move(code));
}

} // namespace vornix::account
