/*
 * Turns request bodies into checked JSON and builds the answers that route handlers return.
 * Unusable input comes back as nullopt instead of an exception, and the error answers are all
 * built on DevResponse::json().
 */
#include "tools/devserver/lib/DevHttp.h"

#include "VornixCore/json/JsonLimits.h"

namespace vornix::devserver {

std::optional<Json> DevRequest::json() const
{
    // A body over the size or nesting limit reads as no JSON at all: the route answers 400.
    return vornix::json::parseWithin(std::string_view(body.constData(), static_cast<size_t>(body.size())),
                                     vornix::json::Limits{})
        .toOptional();
}

std::optional<Json> DevRequest::jsonObject() const
{
    auto value = json();
    if (!value || !value->is_object()) {
        return std::nullopt;
    }
    return value;
}

DevResponse DevResponse::json(int status, const Json& value)
{
    DevResponse r;
    r.status = status;
    r.body = QByteArray::fromStdString(value.dump());
    return r;
}

DevResponse DevResponse::empty(int status)
{
    DevResponse r;
    r.status = status;
    // An empty content type makes the code that writes the answer leave the header out.
    r.contentType.clear();
    return r;
}

DevResponse DevResponse::error(int status, const QString& message)
{
    return json(status, Json{{"error", message.toStdString()}});
}

DevResponse DevResponse::unauthorized()
{
    DevResponse r = error(401, QStringLiteral("unauthorized"));
    r.headers.emplace_back("WWW-Authenticate", "Bearer");
    return r;
}

// Checks the type before reading, because get<std::string>() throws on a value that is not a
// string.
std::optional<QString> jsonText(const Json& object, const char* key)
{
    if (!object.is_object()) {
        return std::nullopt;
    }
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) {
        return std::nullopt;
    }
    return QString::fromStdString(it->get<std::string>());
}

// Needs text on both sides of the first '@'. Outer blanks are ignored only for the test, so
// callers trim the address themselves before storing it.
bool looksLikeEmail(const QString& email)
{
    const QString t = email.trimmed();
    const qsizetype at = t.indexOf(u'@');
    return at > 0 && at < t.size() - 1 && !t.contains(u' ');
}

} // namespace vornix::devserver
