#pragma once
// Plain records of the account service's answers and the readers that make them. Readers take the
// parsed JSON and read each key on its own: a missing key or a value of another kind gives the
// field's default.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <optional>
#include <vector>

#include "VornixCore/api/ApiError.h"
#include "VornixCore/json/Decoded.h"

namespace vornix::api {

using Json = nlohmann::json;

// A member as text: a text unchanged, a whole number in decimal, else the empty text.
QString jsonString(const Json& object, const char* key);

// Helpers for the lenient reads of service answers.
QString textMember(const Json& object, const char* key);                  // empty when not a text
std::optional<QString> optionalText(const Json& object, const char* key); // absent when not a text
std::optional<qint64> wholeNumber(const Json& object, const char* key);   // absent when not a whole number
std::optional<bool> boolMember(const Json& object, const char* key);      // absent when not a boolean
std::optional<QUrl> urlMember(const Json& object, const char* key);       // absent when not a URL text
// A list whose every element is a text; nullopt otherwise.
std::optional<QStringList> textList(const Json& object, const char* key);
// The body as a JSON object; refused when it does not parse or is no object.
json::Decoded<Json> parseObject(const QByteArray& body);
// A text that the URL parser accepts as an absolute URL (the empty text is none).
std::optional<QUrl> parseURL(const QString& text);

struct VornixUser {
    QString id;
    QString email;
    QString firstName;
    QString lastName;
    std::optional<QString> displayName;
    QString name;
    std::optional<QUrl> avatarURL;
    bool flightRecorder = false;
    bool otpEnabled = false;
    qint64 backupCodesRemaining = 0;
    bool isAdmin = false;
    bool multiPeerEnabled = true;
    std::optional<bool> firstCallPending; // changeable on a held copy
    bool browserJoinEnabled = false;      // changeable on a held copy

    static VornixUser parse(const Json& object);
};

struct ContactRequest {
    QString id;
    QString token;
    QString name;
    QString email;
    std::optional<QUrl> avatarURL;
    std::optional<qint64> resendsLeft;

    static ContactRequest outgoing(const Json& object);
    static ContactRequest incoming(const Json& object);
};

struct ContactRequestsResponse {
    std::vector<ContactRequest> incoming;
    std::vector<ContactRequest> outgoing;
};

struct TwoFactorSetup {
    QString secret;
    QString provisioningURI;
    QString qrCodeSVG;
};

struct TurnCredentials {
    QString username;
    QString credential;
    qint64 ttl = 86400;
    QStringList uris;
};

// One entry of the contact list.
struct Friend {
    QString id;
    QString name;
    QString email;
    std::optional<QUrl> avatarURL;
};

struct AuthResponse {
    QString token;
    VornixUser user;
    qint64 contactsCount = 0;
    bool newUser = false;

    // Fails with decodingError unless the body is an object with a text "token" and an object "user".
    static Result<AuthResponse> parse(const QByteArray& data);
};

namespace InviteResend {
// The number of resends left of a contact request's resend answer.
Result<qint64> parse(int status, const QByteArray& data);
} // namespace InviteResend

// The remembered last signed-in user, JSON in the user defaults per server.
struct LastUser {
    QString id;
    QString name;
    QString email;
    std::optional<QUrl> avatarURL;

    QByteArray toJson() const;
    static json::Decoded<LastUser> fromJSON(const QByteArray& data);
    bool operator==(const LastUser&) const = default;
};

} // namespace vornix::api
