/*
 * Separates the sign-in model from the concrete account client through an abstract interface and
 * one adapter that implements it. Sign-in by mail takes two steps: the request yields a device
 * challenge, which the caller keeps and passes to the later exchange together with the link's
 * token or the typed code. Operations that can fail return their error inside the result.
 */
#pragma once
// What the sign-in model asks of the account client; tests put a scripted account here.
#include <QString>

#include <QCoroTask>

#include <optional>

#include "VornixCore/api/AccountRecords.h"
#include "VornixCore/api/ApiError.h"
#include "VornixCore/api/SignInEndpoints.h"

namespace vornix::api {
// A declaration is enough, since the header just holds a reference; the calls are made in the
// source file.
class VornixAPI;
}

namespace vornix::signin {

class SignInAccount {
public:
    // Lets an implementation be destroyed through a pointer to the interface.
    virtual ~SignInAccount() = default;

    virtual bool isAuthenticated() const = 0;
    virtual std::optional<api::LastUser> lastSignedInUser() const = 0;

    // The device challenge the e-mailed link and code are bound to.
    virtual QCoro::Task<api::Result<QString>> requestMagicLink(QString email) = 0;
    // Strings are taken by value so that a coroutine implementation owns them across its
    // suspensions.
    virtual QCoro::Task<api::Result<api::VornixUser>> exchangeToken(QString token, QString deviceChallenge,
                                                                    std::optional<QString> inviteToken,
                                                                    std::optional<QString> otpCode) = 0;
    virtual QCoro::Task<api::Result<api::VornixUser>> exchangeCode(QString email, QString code, QString deviceChallenge,
                                                                   std::optional<QString> inviteToken,
                                                                   std::optional<QString> otpCode) = 0;
    virtual QCoro::Task<api::Result<api::VornixUser>> login(QString email, QString password) = 0;
    // Carries no result, so a caller learns when it has ended but not whether something failed.
    virtual QCoro::Task<void> logout() = 0;
    // The web sign-in page and the device challenge it is bound to.
    virtual QCoro::Task<api::Result<api::GoogleSignInStart>> startGoogleSignIn() = 0;
};

// The account client itself.
class VornixAPISignInAccount final : public SignInAccount {
public:
    explicit VornixAPISignInAccount(api::VornixAPI& api) : m_api(api) {}

    bool isAuthenticated() const override;
    std::optional<api::LastUser> lastSignedInUser() const override;
    QCoro::Task<api::Result<QString>> requestMagicLink(QString email) override;
    QCoro::Task<api::Result<api::VornixUser>> exchangeToken(QString token, QString deviceChallenge,
                                                            std::optional<QString> inviteToken,
                                                            std::optional<QString> otpCode) override;
    QCoro::Task<api::Result<api::VornixUser>> exchangeCode(QString email, QString code, QString deviceChallenge,
                                                           std::optional<QString> inviteToken,
                                                           std::optional<QString> otpCode) override;
    QCoro::Task<api::Result<api::VornixUser>> login(QString email, QString password) override;
    QCoro::Task<void> logout() override;
    QCoro::Task<api::Result<api::GoogleSignInStart>> startGoogleSignIn() override;

private:
    // Borrowed: the client must outlive this adapter and the tasks it hands out.
    api::VornixAPI& m_api;
};

} // namespace vornix::signin
