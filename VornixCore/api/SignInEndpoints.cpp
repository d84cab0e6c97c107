/*
 * Builds the sign-in and sign-out requests and turns the service's answers into typed results. The
 * sign-in requests start in post() and go to ApiTransport::fetch with a lambda that maps status
 * and body; where the answer opens a session, handleAuthResponse lets AuthState adopt it. The two
 * start calls create a device challenge and return it, and the caller must keep that value for the
 * later exchange. Logout is the one request here that carries the bearer token.
 */
#include "VornixCore/api/SignInEndpoints.h"

#include "VornixCore/api/Outcomes.h"
#include "VornixCore/api/SignInHelpers.h"

namespace vornix::api {

namespace {

using Kind = VornixAPIError::Kind;

// Leaves call.bearer unset, which is what keeps the sign-in requests free of a token.
ApiCall post(const QString& path, Json body)
{
    ApiCall call;
    call.path = path;
    call.method = "POST";
    call.json = std::move(body);
    return call;
}

} // namespace

SignInEndpoints::SignInEndpoints(ApiTransport& transport, AuthState& auth, std::function<QString()> baseURL,
                                 QString deviceLabel)
    : m_transport(transport)
    , m_auth(auth)
    , m_baseURL(std::move(baseURL))
    , m_deviceLabel(std::move(deviceLabel))
{
}

QCoro::Task<Result<VornixUser>> SignInEndpoints::login(QString email, QString password)
{
    ApiCall call = post(QStringLiteral("/api/v1/session"),
                        Json{{"email", email.toStdString()}, {"password", password.toStdString()}});
    // login is no coroutine itself: it returns fetch's task, so the call is moved in and the
    // lambda keeps nothing local by reference. The captured `this` must still be alive when the
    // answer is mapped.
    return m_transport.fetch(std::move(call), [this](const HttpAnswer& answer) -> Result<VornixUser> {
        switch (answer.status) {
        // Only 201 opens a session; a 200 would end in the default branch as an invalid response.
        case 201: return handleAuthResponse(answer.body);
        case 401: return VornixAPIError::of(Kind::unauthorized);
        default: return VornixAPIError::invalidResponse(answer.status);
        }
    });
}

QCoro::Task<Result<QString>> SignInEndpoints::requestMagicLink(QString email)
{
    const QString challenge = newUpperUuid();
    ApiCall call = post(QStringLiteral("/api/v1/auth/magic_link"), Json{{"email", email.toStdString()},
                                                                        {"device_challenge", challenge.toStdString()},
                                                                        {"device_label", m_deviceLabel.toStdString()}});
    return m_transport.fetch(std::move(call), [challenge](const HttpAnswer& answer) -> Result<QString> {
        // Must come before the general rule for 4xx below, or a 429 would return a challenge as if
        // the mail had been sent. For example, 422 yields the challenge, while 503 yields
        // invalidResponse(503).
        if (answer.status == 429) {
            return VornixAPIError::rateLimited(signInRetryAfter(answer.body));
        }
        // A refusal of the address (4xx) still reads as "sent", so nobody learns whether an
        // account exists; a server failure is not a sent mail.
        if (answer.status == 0 || answer.status >= 500) {
            return VornixAPIError::invalidResponse(answer.status);
        }
        return challenge;
    });
}

QCoro::Task<Result<GoogleSignInStart>> SignInEndpoints::startGoogleSignIn()
{
    const QString challenge = newUpperUuid();
    ApiCall call = post(QStringLiteral("/api/v1/auth/google"), Json{{"device_challenge", challenge.toStdString()},
                                                                    {"device_label", m_deviceLabel.toStdString()}});
    return m_transport.fetch(std::move(call), [challenge](const HttpAnswer& answer) -> Result<GoogleSignInStart> {
        switch (answer.status) {
        case 200:
            // A 200 is not enough: without an acceptable authorize URL the caller gets a decoding
            // error and no challenge.
            if (auto url = googleAuthorizeURL(answer.body)) {
                return GoogleSignInStart{*url, challenge};
            }
            return VornixAPIError::of(Kind::decodingError);
        case 429: return VornixAPIError::rateLimited(signInRetryAfter(answer.body));
        default: return VornixAPIError::invalidResponse(answer.status);
        }
    });
}

QCoro::Task<Result<VornixUser>> SignInEndpoints::exchange(QString path, Json body)
{
    ApiCall call = post(path, std::move(body));
    return m_transport.fetch(std::move(call), [this](const HttpAnswer& answer) -> Result<VornixUser> {
        // Status and body are classified together, and only an authenticated outcome reaches
        // AuthState; any other leaves the stored sign-in as it was.
        const auto outcome = ExchangeOutcome::classify(answer.status, answer.body);
        if (outcome.kind == ExchangeOutcome::Kind::authenticated) {
            return handleAuthResponse(answer.body);
        }
        return outcome.error();
    });
}

QCoro::Task<Result<VornixUser>> SignInEndpoints::exchangeToken(QString token, QString deviceChallenge,
                                                               std::optional<QString> inviteToken,
                                                               std::optional<QString> otpCode)
{
    Json body{{"token", token.toStdString()}, {"device_challenge", deviceChallenge.toStdString()}};
    if (inviteToken) {
        body["invite_token"] = inviteToken->toStdString();
    }
    // An empty code counts as absent, so a blank input field adds no "code" key. The invite token
    // has no such test and is sent whenever it is set.
    if (otpCode && !otpCode->isEmpty()) {
        body["code"] = otpCode->toStdString();
    }
    return exchange(QStringLiteral("/api/v1/auth/exchange"), std::move(body));
}

QCoro::Task<Result<VornixUser>> SignInEndpoints::exchangeCode(QString email, QString code, QString deviceChallenge,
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
        // "code" already holds the sign-in code in this request, so the second code travels as
        // "otp_code", unlike in exchangeToken.
        body["otp_code"] = otpCode->toStdString();
    }
    return exchange(QStringLiteral("/api/v1/auth/code_exchange"), std::move(body));
}

QCoro::Task<void> SignInEndpoints::logout()
{
    const auto stored = m_auth.token();
    if (!stored) {
        co_return;
    }
    // Has to run before signOut() forgets the user, since the record is made from the current one.
    // It is stored under the server's address.
    if (const auto last = m_auth.currentAsLastUser()) {
        m_auth.setLastSignedInUser(m_baseURL(), last);
    }
    ApiCall call;
    call.path = QStringLiteral("/api/v1/session");
    call.method = "DELETE";
    call.bearer = *stored;
    // The outcome is dropped on purpose of the contract: signOut() follows whatever the service
    // answers. Until the send ends, the token is still held by AuthState.
    co_await m_transport.send(std::move(call));
    m_auth.signOut();
}

} // namespace vornix::api
