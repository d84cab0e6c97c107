#pragma once
// The signed-in user's own account: the profile read (which keeps the current user), the contact
// list, relay credentials, profile changes, the photo, the password and the second factor.
#include <QCoroTask>
#include <QStringList>

#include <optional>
#include <vector>

#include "VornixCore/api/AccountRecords.h"
#include "VornixCore/api/ApiTransport.h"
#include "VornixCore/api/AuthState.h"

namespace vornix::api {

class AccountEndpoints {
public:
    AccountEndpoints(ApiTransport& transport, AuthState& auth);

    // Keeps the user and contact count; a 401 drops the token and the user.
    QCoro::Task<Result<VornixUser>> fetchMe();
    QCoro::Task<Result<std::vector<Friend>>> fetchFriends();
    QCoro::Task<Result<TurnCredentials>> fetchTurnCredentials();

    QCoro::Task<Result<Done>> updateProfile(QString firstName, QString lastName, QString displayName);
    QCoro::Task<Result<std::optional<QUrl>>> uploadAvatar(QByteArray imageData, QString filename);
    QCoro::Task<Result<Done>> changePassword(QString currentPassword, QString newPassword, QString confirmation);
    QCoro::Task<Result<TwoFactorSetup>> setupTwoFactor();
    QCoro::Task<Result<Done>> enableTwoFactor(QString code);
    QCoro::Task<Result<Done>> disableTwoFactor(std::optional<QString> currentPassword, std::optional<QString> code);
    QCoro::Task<Result<QStringList>> regenerateBackupCodes(std::optional<QString> currentPassword,
                                                           std::optional<QString> code);

private:
    ApiCall call(const QString& path, QByteArray method, std::optional<Json> json = {}) const;

    ApiTransport& m_transport;
    AuthState& m_auth;
};

} // namespace vornix::api
