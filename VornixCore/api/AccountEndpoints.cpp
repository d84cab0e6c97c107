/*
 * Sends the signed-in user's account requests and turns the answers into results. Each method
 * builds its request through call(), which adds the bearer token held at that moment, then hands
 * it to the transport together with the reader for that answer. Only fetchMe writes to the shared
 * AuthState; the other methods take nothing but the token from it.
 */
#include "VornixCore/api/AccountEndpoints.h"

#include "VornixCore/api/Outcomes.h"

namespace vornix::api {

AccountEndpoints::AccountEndpoints(ApiTransport& transport, AuthState& auth) : m_transport(transport), m_auth(auth) {}

ApiCall AccountEndpoints::call(const QString& path, QByteArray method, std::optional<Json> json) const
{
    return authorizedCall(path, std::move(method), m_auth.bearerToken(), std::move(json));
}

// The answer handler uses this object and its AuthState, so both must live until the request has
// been answered.
QCoro::Task<Result<VornixUser>> AccountEndpoints::fetchMe()
{
    return m_transport.fetch(call(QStringLiteral("/api/v1/me"), "GET"),
                             [this](const HttpAnswer& answer) -> Result<VornixUser> {
                                 // Checked before readMe because a 401 must also change the
                                 // sign-in state: the refused token is dropped first, then the
                                 // caller gets the unauthorized error.
                                 if (answer.status == 401) {
                                     m_auth.dropRejectedToken();
                                     return VornixAPIError::of(VornixAPIError::Kind::unauthorized);
                                 }
                                 // Every other status goes to the reader. On its error the method
                                 // returns early and the profile held so far stays as it was.
                                 auto me = readMe(answer.status, answer.body);
                                 if (!me) {
                                     return me.error();
                                 }
                                 // User and contact count are adopted together before the value is
                                 // returned, so the shared state is already current when the
                                 // awaiting caller goes on.
                                 m_auth.adoptProfile(me.value().user, me.value().contactsCount);
                                 return me.value().user;
                             });
}

QCoro::Task<Result<std::vector<Friend>>> AccountEndpoints::fetchFriends()
{
    return m_transport.fetch(call(QStringLiteral("/api/v1/friends"), "GET"), withBody<&readFriends>());
}

QCoro::Task<Result<TurnCredentials>> AccountEndpoints::fetchTurnCredentials()
{
    return m_transport.fetch(call(QStringLiteral("/api/v1/turn_credentials"), "POST"),
                             withBody<&readTurnCredentials>());
}

QCoro::Task<Result<Done>> AccountEndpoints::updateProfile(QString firstName, QString lastName, QString displayName)
{
    // All three names are sent even when empty: an empty last name goes out as "" and is not left
    // out of the change.
    Json body{{"first_name", firstName.toStdString()},
              {"last_name", lastName.toStdString()},
              {"display_name", displayName.toStdString()}};
    return m_transport.fetch(call(QStringLiteral("/api/v1/me"), "PATCH", std::move(body)),
                             withStatus<&readProfileChange>());
}

QCoro::Task<Result<std::optional<QUrl>>> AccountEndpoints::uploadAvatar(QByteArray imageData, QString filename)
{
    // The same boundary text must stand in the content type and around the body's part, otherwise
    // the receiver cannot find the image. A new one is made for each upload.
    const QString boundary = newUpperUuid();
    ApiCall upload = call(QStringLiteral("/api/v1/me/avatar"), "PATCH");
    upload.contentType = "multipart/form-data; boundary=" + boundary.toUtf8();
    upload.body = multipartAvatarBody(imageData, filename, boundary);
    return m_transport.fetch(std::move(upload), withBody<&readAvatarUpload>());
}

QCoro::Task<Result<Done>> AccountEndpoints::changePassword(QString currentPassword, QString newPassword,
                                                           QString confirmation)
{
    // The confirmation is passed on as given; the two new passwords are not compared here.
    Json body{{"current_password", currentPassword.toStdString()},
              {"new_password", newPassword.toStdString()},
              {"new_password_confirmation", confirmation.toStdString()}};
    return m_transport.fetch(call(QStringLiteral("/api/v1/me/password"), "PATCH", std::move(body)),
                             withStatus<&readProfileChange>());
}

QCoro::Task<Result<TwoFactorSetup>> AccountEndpoints::setupTwoFactor()
{
    return m_transport.fetch(call(QStringLiteral("/api/v1/me/two_factor/setup"), "POST"),
                             withBody<&readTwoFactorSetup>());
}

QCoro::Task<Result<Done>> AccountEndpoints::enableTwoFactor(QString code)
{
    Json body{{"code", code.toStdString()}};
    return m_transport.fetch(call(QStringLiteral("/api/v1/me/two_factor/enable"), "POST", std::move(body)),
                             withStatus<&readTwoFactorEnable>());
}

QCoro::Task<Result<Done>> AccountEndpoints::disableTwoFactor(std::optional<QString> currentPassword,
                                                             std::optional<QString> code)
{
    // Status and body both go into the classification, and throwIfNotOK turns its outcome into the
    // result. An empty password or code is left out of the body by reauthBody.
    return m_transport.fetch(
        call(QStringLiteral("/api/v1/me/two_factor/disable"), "DELETE", reauthBody(currentPassword, code)),
        [](const HttpAnswer& answer) { return throwIfNotOK(ReauthOutcome::classify(answer.status, answer.body)); });
}

QCoro::Task<Result<QStringList>> AccountEndpoints::regenerateBackupCodes(std::optional<QString> currentPassword,
                                                                         std::optional<QString> code)
{
    return m_transport.fetch(
        call(QStringLiteral("/api/v1/me/two_factor/backup_codes"), "POST", reauthBody(currentPassword, code)),
        withBody<&readBackupCodes>());
}

} // namespace vornix::api
