/*
 * Splits the account calls into an abstract role and one forwarding implementation, so the models
 * can hold a reference to the role alone. The profile read is a plain call; the others are
 * coroutine tasks whose Result must be tested with ok() before its value is read.
 */
#pragma once
// What the security tab and its sheets use of the account service: the cached profile and the
// password and two-factor requests. VornixSecurityApi is the real one over the account client;
// tests may hand in another.
#include "VornixCore/api/AccountRecords.h"
#include "VornixCore/api/ApiError.h"

#include <QCoroTask>
#include <QStringList>

#include <optional>

namespace vornix::api {
// A forward declaration is enough, since this header only holds a reference; the .cpp includes the
// full type.
class VornixAPI;
}

namespace vornix::account {

class AccountSecurityApi {
public:
    virtual ~AccountSecurityApi() = default;

    virtual std::optional<api::VornixUser> currentUser() const = 0;
    virtual QCoro::Task<api::Result<api::VornixUser>> fetchMe() = 0;
    // The strings are taken by value because a coroutine that kept references could outlive the
    // caller's variables once it suspends.
    virtual QCoro::Task<api::Result<api::Done>> changePassword(QString currentPassword, QString newPassword,
                                                               QString confirmation) = 0;
    virtual QCoro::Task<api::Result<api::TwoFactorSetup>> setupTwoFactor() = 0;
    virtual QCoro::Task<api::Result<api::Done>> enableTwoFactor(QString code) = 0;
    // Either credential may be absent: submitReauth() fills exactly one of the two, while
    // TwoFactorSetupModel::enable() passes neither.
    virtual QCoro::Task<api::Result<QStringList>> regenerateBackupCodes(std::optional<QString> currentPassword,
                                                                        std::optional<QString> code) = 0;
    virtual QCoro::Task<api::Result<api::Done>> disableTwoFactor(std::optional<QString> currentPassword,
                                                                 std::optional<QString> code) = 0;
};

class VornixSecurityApi final : public AccountSecurityApi {
public:
    // The client is borrowed, not owned, and must outlive this object.
    explicit VornixSecurityApi(api::VornixAPI& api) : m_api(api) {}

    std::optional<api::VornixUser> currentUser() const override;
    QCoro::Task<api::Result<api::VornixUser>> fetchMe() override;
    QCoro::Task<api::Result<api::Done>> changePassword(QString currentPassword, QString newPassword,
                                                       QString confirmation) override;
    QCoro::Task<api::Result<api::TwoFactorSetup>> setupTwoFactor() override;
    QCoro::Task<api::Result<api::Done>> enableTwoFactor(QString code) override;
    QCoro::Task<api::Result<QStringList>> regenerateBackupCodes(std::optional<QString> currentPassword,
                                                                std::optional<QString> code) override;
    QCoro::Task<api::Result<api::Done>> disableTwoFactor(std::optional<QString> currentPassword,
                                                         std::optional<QString> code) override;

private:
    api::VornixAPI& m_api;
};

} // namespace vornix::account
