#pragma once
// Signing in and out: password, mail link or code, the web sign-in's start and its exchange.
// Sign-in requests never carry the bearer token.
#include <QCoroTask>

#include <functional>
#include <optional>

#include "VornixCore/api/AccountRecords.h"
#include "VornixCore/api/ApiTransport.h"
#include "VornixCore/api/AuthState.h"

namespace vornix::api {

struct GoogleSignInStart {
    QUrl authorizeURL;
    QString deviceChallenge;
};

class SignInEndpoints {
public:
    SignInEndpoints(ApiTransport& transport, AuthState& auth, std::function<QString()> baseURL, QString deviceLabel);

    QCoro::Task<Result<VornixUser>> login(QString email, QString password);
    // The device challenge the mail's link or code is bound to.
    QCoro::Task<Result<QString>> requestMagicLink(QString email);
    QCoro::Task<Result<GoogleSignInStart>> startGoogleSignIn();
    QCoro::Task<Result<VornixUser>> exchangeToken(QString token, QString deviceChallenge,
                                                  std::optional<QString> inviteToken, std::optional<QString> otpCode);
    QCoro::Task<Result<VornixUser>> exchangeCode(QString email, QString code, QString deviceChallenge,
                                                 std::optional<QString> inviteToken, std::optional<QString> otpCode);
    // Tells the service (whatever it answers) and forgets the token and the user.
    QCoro::Task<void> logout();

    Result<VornixUser> handleAuthResponse(const QByteArray& data) { return m_auth.adoptSignIn(data, m_baseURL()); }

private:
    QCoro::Task<Result<VornixUser>> exchange(QString path, Json body);

    ApiTransport& m_transport;
    AuthState& m_auth;
    std::function<QString()> m_baseURL;
    QString m_deviceLabel;
};

} // namespace vornix::api
