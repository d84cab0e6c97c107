#pragma once
// Request and response values of the development service's own router, kept apart from Qt's
// server classes so handlers stay plain functions that tests can read.
#include <QByteArray>
#include <QHostAddress>
#include <QString>
#include <QStringList>
#include <QUrlQuery>

#include <nlohmann/json.hpp>

#include <optional>
#include <utility>
#include <vector>

namespace vornix::devserver {

using Json = nlohmann::json;

struct DevRequest {
    QByteArray method;    // "GET", "POST", ...
    QString path;         // percent-encoded, as sent
    QStringList captures; // decoded path segments matched by "<>" in the route
    QUrlQuery query;
    QByteArray body;
    QByteArray contentType;
    QByteArray authorization; // raw header value
    QByteArray userAgent;
    QHostAddress remoteAddress;
    std::optional<qint64> userId; // set for authorised routes

    // The body as JSON; nullopt when it is not JSON.
    std::optional<Json> json() const;
    // The body as a JSON object; nullopt when it is no object.
    std::optional<Json> jsonObject() const;
};

struct DevResponse {
    int status = 200;
    QByteArray body;
    QByteArray contentType = "application/json";
    std::vector<std::pair<QByteArray, QByteArray>> headers;

    static DevResponse json(int status, const Json& value);
    static DevResponse empty(int status);
    // {"error": message}
    static DevResponse error(int status, const QString& message);
    static DevResponse unauthorized();
};

// Reads a string member; nullopt when missing or not a string.
std::optional<QString> jsonText(const Json& object, const char* key);

// "a@b" with no blanks: enough for a development service.
bool looksLikeEmail(const QString& email);

} // namespace vornix::devserver
