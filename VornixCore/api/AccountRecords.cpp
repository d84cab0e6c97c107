/*
 * Reads the account service's JSON answers into plain records and stores the last signed-in user
 * as JSON. Small readers fetch one member each and answer with an empty or absent value, and the
 * record parsers choose the default for each field on top of them. Service records are therefore
 * lenient, while AuthResponse and LastUser insist on the members they cannot do without. Bodies
 * that arrive as bytes pass through parseObject first, so the parsers after it work on an object.
 */
#include "VornixCore/api/AccountRecords.h"

#include "VornixCore/json/JsonCoding.h"

namespace vornix::api {

// Accepts ids sent in either form: "42" and 42 both give "42", while 42.5, null or a missing key
// gives the empty text. Callers cannot tell a missing id from an empty one.
QString jsonString(const Json& object, const char* key)
{
    if (auto text = json::lenientMember<QString>(object, key)) {
        return *text;
    }
    if (auto number = json::lenientMember<int64_t>(object, key)) {
        // A JSON number with a fraction is refused by the reader; 42.0 counts as 42.
        return QString::number(*number);
    }
    return {};
}

QString textMember(const Json& object, const char* key)
{
    return json::lenientMember<QString>(object, key).value_or(QString());
}

std::optional<QString> optionalText(const Json& object, const char* key)
{
    return json::lenientMember<QString>(object, key);
}

std::optional<qint64> wholeNumber(const Json& object, const char* key)
{
    return json::lenientMember<int64_t>(object, key);
}

std::optional<bool> boolMember(const Json& object, const char* key)
{
    return json::lenientMember<bool>(object, key);
}

std::optional<QUrl> parseURL(const QString& text)
{
    if (text.isEmpty()) {
        return std::nullopt;
    }
    // Strict mode refuses a malformed text, where Qt's default tolerant mode would try to repair
    // it and hand back a different URL.
    QUrl url(text, QUrl::StrictMode);
    if (!url.isValid()) {
        return std::nullopt;
    }
    return url;
}

std::optional<QUrl> urlMember(const Json& object, const char* key)
{
    auto text = optionalText(object, key);
    return text ? parseURL(*text) : std::nullopt;
}

// One element that is not a text refuses the whole list, so no shortened list gets through: ["a",
// 1] gives nullopt. An empty array is a valid, empty list.
std::optional<QStringList> textList(const Json& object, const char* key)
{
    if (!object.is_object()) {
        return std::nullopt;
    }
    auto it = object.find(key);
    if (it == object.end() || !it->is_array()) {
        return std::nullopt;
    }
    QStringList out;
    for (const Json& v : *it) {
        if (!v.is_string()) {
            return std::nullopt;
        }
        out << QString::fromStdString(v.get<std::string>());
    }
    return out;
}

json::Decoded<Json> parseObject(const QByteArray& body)
{
    auto parsed = json::parse(body);
    // Valid JSON of another kind, such as [1], is refused here so that callers may look up members
    // at once. A parse failure is passed on with its own refusal.
    if (parsed && !parsed->is_object()) {
        return json::refused(std::string(), "an answer that is not a JSON object");
    }
    return parsed;
}

VornixUser VornixUser::parse(const Json& object)
{
    VornixUser u;
    u.id = jsonString(object, "id");
    u.email = textMember(object, "email");
    u.firstName = textMember(object, "first_name");
    u.lastName = textMember(object, "last_name");
    u.displayName = optionalText(object, "display_name");
    u.name = textMember(object, "name");
    u.avatarURL = urlMember(object, "avatar_url");
    u.flightRecorder = boolMember(object, "flight_recorder").value_or(false);
    u.otpEnabled = boolMember(object, "otp_enabled").value_or(false);
    u.backupCodesRemaining = wholeNumber(object, "backup_codes_remaining").value_or(0);
    u.isAdmin = boolMember(object, "admin").value_or(false);
    // The one flag here that counts as on when the answer lacks it, so a missing key does not
    // switch the feature off.
    u.multiPeerEnabled = boolMember(object, "multi_peer_enabled").value_or(true);
    // Three states: a missing key leaves the field unset, null gives true (no first call yet), and
    // a value gives false. The contains check must come first, because subscripting a const object
    // with a missing key is undefined.
    if (object.is_object() && object.contains("first_call_at")) {
        u.firstCallPending = object["first_call_at"].is_null();
    }
    u.browserJoinEnabled = boolMember(object, "browser_join_enabled").value_or(false);
    return u;
}

namespace {

ContactRequest request(const Json& object, QString name, QString email, std::optional<QUrl> avatar)
{
    ContactRequest r;
    r.id = jsonString(object, "id");
    r.token = textMember(object, "token");
    r.email = std::move(email);
    // Falls back to r.email and not to the parameter, which was moved from on the line above.
    // Swapping the two lines would leave a nameless request without its e-mail as the name.
    r.name = name.isEmpty() ? r.email : std::move(name);
    r.avatarURL = std::move(avatar);
    return r;
}

} // namespace

ContactRequest ContactRequest::outgoing(const Json& object)
{
    ContactRequest r = request(object, textMember(object, "recipient_name"), textMember(object, "recipient_email"),
                               urlMember(object, "recipient_avatar_url"));
    r.resendsLeft = wholeNumber(object, "resends_left");
    return r;
}

ContactRequest ContactRequest::incoming(const Json& object)
{
    // An empty object stands in for a missing or malformed sender, so its name and e-mail become
    // empty texts and the request is still built.
    Json sender = Json::object();
    if (object.is_object() && object.contains("sender") && object["sender"].is_object()) {
        sender = object["sender"];
    }
    return request(object, textMember(sender, "name"), textMember(sender, "email"), urlMember(sender, "avatar_url"));
}

Result<AuthResponse> AuthResponse::parse(const QByteArray& data)
{
    const auto object = parseObject(data);
    // The order matters: each test relies on the one before it, since a refused body has no
    // members and a const subscript needs an existing key. An empty token text still passes.
    if (!object || !(*object).contains("token") || !(*object)["token"].is_string() || !(*object).contains("user")
        || !(*object)["user"].is_object()) {
        return VornixAPIError::of(VornixAPIError::Kind::decodingError);
    }
    const Json& u = (*object)["user"];
    AuthResponse r;
    r.token = textMember(*object, "token");
    // The sign-in answer's own reading: the four profile-only flags keep their defaults here.
    r.user.id = jsonString(u, "id");
    r.user.email = textMember(u, "email");
    r.user.firstName = textMember(u, "first_name");
    r.user.lastName = textMember(u, "last_name");
    r.user.displayName = optionalText(u, "display_name");
    r.user.name = textMember(u, "name");
    r.user.avatarURL = urlMember(u, "avatar_url");
    r.user.otpEnabled = boolMember(u, "otp_enabled").value_or(false);
    r.user.backupCodesRemaining = wholeNumber(u, "backup_codes_remaining").value_or(0);
    r.user.isAdmin = boolMember(u, "admin").value_or(false);
    r.contactsCount = wholeNumber(*object, "contacts_count").value_or(0);
    r.newUser = boolMember(*object, "new_user").value_or(false);
    return r;
}

// The status decides first, and the body only supplies numbers. A 429 without a whole
// "retry_after" gives 0 seconds, and a 200 without a whole "resends_left" is a decoding error, not
// zero resends.
Result<qint64> InviteResend::parse(int status, const QByteArray& data)
{
    const Json object = parseObject(data).value_or(Json());
    switch (status) {
    case 429: return VornixAPIError::rateLimited(wholeNumber(object, "retry_after").value_or(0));
    case 401: return VornixAPIError::of(VornixAPIError::Kind::unauthorized);
    case 200:
        if (auto left = wholeNumber(object, "resends_left")) {
            return *left;
        }
        return VornixAPIError::of(VornixAPIError::Kind::decodingError);
    default: return VornixAPIError::invalidResponse(status);
    }
}

QByteArray LastUser::toJson() const
{
    Json j{{"id", id.toStdString()}, {"name", name.toStdString()}, {"email", email.toStdString()}};
    // The key is left out when there is no avatar, which fromJSON reads back as none. These stored
    // keys differ from the service's, for example "avatarURL" against "avatar_url", so the two
    // formats are not interchangeable.
    if (avatarURL) {
        j["avatarURL"] = avatarURL->toString(QUrl::FullyEncoded).toStdString();
    }
    return QByteArray::fromStdString(j.dump());
}

json::Decoded<LastUser> LastUser::fromJSON(const QByteArray& data)
{
    auto object = parseObject(data);
    if (!object) {
        return object.refusal();
    }
    const auto id = optionalText(*object, "id");
    const auto name = optionalText(*object, "name");
    const auto email = optionalText(*object, "email");
    // The first missing member in the order id, name, email is the one named in the refusal.
    // Unlike a service answer, a numeric id is refused here; an empty text is accepted.
    for (const auto& [key, value] : {std::pair{"id", &id}, std::pair{"name", &name}, std::pair{"email", &email}}) {
        if (!*value) {
            return json::refused(key, "no text");
        }
    }
    LastUser u{*id, *name, *email, std::nullopt};
    // A null avatar counts as none, the same as a missing key.
    if (object->contains("avatarURL") && !(*object)["avatarURL"].is_null()) {
        u.avatarURL = urlMember(*object, "avatarURL");
        if (!u.avatarURL) {
            // Present but not a URL: the record does not decode.
            return json::refused("avatarURL", "not a URL");
        }
    }
    return u;
}

} // namespace vornix::api
