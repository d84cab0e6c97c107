/*
 * Turns an HTTP status and body into typed results, keeping no state between calls. The status is
 * judged first in most readers, and the body then supplies values, error texts or a finer choice
 * between outcomes. Sign-in and re-authentication take two steps: classify makes a comparable
 * outcome, and error or throwIfNotOK turns it into a failure. A missing essential body or member
 * gives decodingError, optional members fall back to defaults, and a status without a meaning of
 * its own becomes invalidResponse carrying that status. Server texts placed in errors pass through
 * shownText with the maxMessage limit first.
 */
#include "VornixCore/api/Outcomes.h"

#include "VornixCore/events/PeerText.h"
#include "VornixCore/json/JsonCoding.h"

namespace vornix::api {

namespace {

using Kind = VornixAPIError::Kind;

VornixAPIError err(Kind kind)
{
    return VornixAPIError::of(kind);
}

} // namespace

// An unusable body, a missing member and a fraction such as 30.5 all give the default as well, so
// the caller gets a number in every case.
qint64 signInRetryAfter(const QByteArray& body)
{
    const auto object = parseObject(body);
    if (!object) {
        return 60;
    }
    auto it = object->find("retry_after");
    // Only a JSON integer counts here: a text "30" gives the default.
    if (it == object->end() || !it->is_number_integer()) {
        return 60;
    }
    return it->get<qint64>();
}

ExchangeOutcome ExchangeOutcome::classify(int status, const QByteArray& data)
{
    const auto object = parseObject(data);
    // An unreadable body counts as the flag being false, which sends a 200 or 422 to other.
    const bool otpFlag = object && boolMember(*object, "otp_required").value_or(false);
    ExchangeOutcome o;
    // The flag splits two statuses: 200 with it asks for a code and 422 with it says the code was
    // wrong. Only 201 means signed in; a 200 without the flag becomes other with status 200.
    switch (status) {
    case 201: o.kind = Kind::authenticated; break;
    case 200: o.kind = otpFlag ? Kind::otpRequired : Kind::other; break;
    case 401: o.kind = Kind::unauthorized; break;
    case 409: o.kind = Kind::deviceMismatch; break;
    case 410: o.kind = Kind::expired; break;
    case 422: o.kind = otpFlag ? Kind::otpInvalid : Kind::other; break;
    case 429:
        o.kind = Kind::rateLimited;
        o.retryAfter = signInRetryAfter(data);
        break;
    default: o.kind = Kind::other; break;
    }
    // The status is kept for other alone. Elsewhere it stays 0, so a classified 401 compares equal
    // to an outcome built with just the kind unauthorized.
    if (o.kind == Kind::other) {
        o.status = status;
    }
    return o;
}

VornixAPIError ExchangeOutcome::error() const
{
    switch (kind) {
    case Kind::authenticated: return VornixAPIError::invalidResponse(201); // not a failure; never asked
    case Kind::otpRequired: return err(VornixAPIError::Kind::otpRequired);
    case Kind::otpInvalid: return err(VornixAPIError::Kind::otpInvalid);
    case Kind::unauthorized: return err(VornixAPIError::Kind::unauthorized);
    case Kind::deviceMismatch: return err(VornixAPIError::Kind::deviceMismatch);
    case Kind::expired: return err(VornixAPIError::Kind::expired);
    case Kind::rateLimited: return VornixAPIError::rateLimited(retryAfter);
    case Kind::other: return VornixAPIError::invalidResponse(status);
    }
    // Reached only by a value outside the enumeration, as each enumerator returns above.
    return VornixAPIError::invalidResponse(status);
}

// Reads the body for 403 alone. Here 422 asks for re-authentication whatever the body says, unlike
// in the sign-in classifier, where it depends on a flag.
ReauthOutcome ReauthOutcome::classify(int status, const QByteArray& data)
{
    ReauthOutcome o;
    if (is2xx(status)) {
        o.kind = Kind::ok;
    } else if (status == 401) {
        o.kind = Kind::unauthorized;
    } else if (status == 403) {
        o.kind = Kind::forbidden;
        const auto object = parseObject(data);
        // The fallback covers both an unreadable body and one without an "error" text, so a
        // forbidden outcome has wording to show in either case.
        o.message = events::shownText(
            (object ? optionalText(*object, "error") : std::nullopt).value_or(QStringLiteral("Not allowed")),
            events::maxMessage);
    } else if (status == 422) {
        o.kind = Kind::reauthenticationRequired;
    } else {
        o.kind = Kind::other;
        o.status = status;
    }
    return o;
}

// Throws nothing despite its name: the failure comes back inside the Result, and the caller has to
// test it, as readBackupCodes does.
Result<Done> throwIfNotOK(const ReauthOutcome& outcome)
{
    switch (outcome.kind) {
    case ReauthOutcome::Kind::ok: return Done{};
    case ReauthOutcome::Kind::reauthenticationRequired: return err(Kind::reauthenticationRequired);
    case ReauthOutcome::Kind::unauthorized: return err(Kind::unauthorized);
    case ReauthOutcome::Kind::forbidden: return VornixAPIError::forbidden(outcome.message);
    case ReauthOutcome::Kind::other: return VornixAPIError::invalidResponse(outcome.status);
    }
    return VornixAPIError::invalidResponse(outcome.status);
}

Result<InviteAcceptance> InviteAcceptance::parse(int status, const QByteArray& data)
{
    // An unreadable body becomes an empty object, because the status alone settles the kind: a 200
    // with no body is still connected, only without a first name.
    const Json object = parseObject(data).value_or(Json::object());
    std::optional<QString> firstName;
    // The contains test has to come first, since indexing a const JSON object with an absent key
    // is not allowed.
    if (object.contains("sender") && object["sender"].is_object()) {
        firstName = optionalText(object["sender"], "first_name");
    }
    // Being already connected, using another account's invitation or finding it gone are values
    // here, not failures. So 409, 403, 404 and 410 succeed as a Result and the caller tells them
    // apart by kind.
    switch (status) {
    case 200: return InviteAcceptance{Kind::connected, firstName, std::nullopt};
    case 409: return InviteAcceptance{Kind::alreadyConnected, firstName, std::nullopt};
    case 403: return InviteAcceptance{Kind::sentToAnotherAccount, std::nullopt, optionalText(object, "invited_email")};
    case 404:
    case 410: return InviteAcceptance{Kind::gone, std::nullopt, std::nullopt};
    case 401: return err(VornixAPIError::Kind::unauthorized);
    default: return VornixAPIError::invalidResponse(status);
    }
}

Result<CallLink, CallLinkFailure> CallLink::parse(int status, const QByteArray& data)
{
    // Just 200 is accepted, so a 201 ends as invalidResponse(201). The 403 and 409 answers use the
    // call link's own error type, the rest the general one.
    switch (status) {
    case 200: {
        const Json object = parseObject(data).value_or(Json::object());
        const auto url = urlMember(object, "url");
        const auto code = optionalText(object, "code");
        // A link is of use only with both parts, so one missing part fails the whole answer.
        if (!url || !code) {
            return err(VornixAPIError::Kind::decodingError);
        }
        return CallLink{*url, *code};
    }
    case 401: return err(VornixAPIError::Kind::unauthorized);
    case 403: return CallLinkError::disabled;
    case 409: return CallLinkError::notInCall;
    default: return VornixAPIError::invalidResponse(status);
    }
}

// Success is 201 alone; a 200 is reported as invalidResponse(200).
Result<Done> readSendInvite(int status, const QByteArray& data)
{
    if (status == 201) {
        return Done{};
    }
    if (status == 401) {
        return err(Kind::unauthorized);
    }
    // Both statuses share one fallback wording, which names both possible causes and is used when
    // the body has no "error" text.
    if (status == 409 || status == 422) {
        const auto object = parseObject(data);
        return VornixAPIError::inviteError(
            events::shownText((object ? optionalText(*object, "error") : std::nullopt)
                                  .value_or(QStringLiteral("Invalid email or already in your contacts.")),
                              events::maxMessage));
    }
    return VornixAPIError::invalidResponse(status);
}

QString MeetingRoom::refusalCode(const Json& object)
{
    const QString code = jsonString(object, "code");
    // Any non-empty code wins, known or not: with "code" set to "x" and "error" set to
    // "already_seated" the answer is "x", which parse then reports as invalidResponse(409).
    if (!code.isEmpty()) {
        return code;
    }
    const QString error = textMember(object, "error");
    if (error == QLatin1String("update_required") || error == QLatin1String("already_seated")) {
        return error;
    }
    return {};
}

Result<MeetingRoom, MeetingJoinFailure> MeetingRoom::parse(int status, const QByteArray& data)
{
    const Json object = parseObject(data).value_or(Json::object());
    if (is2xx(status)) {
        MeetingRoom room{jsonString(object, "room_id"), jsonString(object, "session_id"), {}};
        // Both identifiers are required, whereas a missing peer list just means an empty one.
        if (room.roomId.isEmpty() || room.sessionId.isEmpty()) {
            return err(Kind::decodingError);
        }
        room.peers = textList(object, "peers").value_or(QStringList());
        return room;
    }
    switch (status) {
    case 401: return err(Kind::unauthorized);
    case 404: return MeetingJoinError::notFound;
    case 410: return MeetingJoinError::closed;
    // One status covers several refusals, so the body decides here; a code not listed below falls
    // back to the general failure.
    case 409: {
        const QString code = refusalCode(object);
        if (code == QLatin1String("room_full"))
            return MeetingJoinError::roomFull;
        if (code == QLatin1String("already_in_call"))
            return MeetingJoinError::alreadyInCall;
        if (code == QLatin1String("update_required"))
            return MeetingJoinError::updateRequired;
        if (code == QLatin1String("already_seated"))
            return MeetingJoinError::alreadySeated;
        return VornixAPIError::invalidResponse(409);
    }
    default: return VornixAPIError::invalidResponse(status);
    }
}

Result<bool> readFirstCall(int status, const QByteArray& data)
{
    if (is2xx(status)) {
        const auto object = parseObject(data);
        if (!object) {
            return err(Kind::decodingError);
        }
        // A readable answer without "first" means false, while a body that is not an object has
        // failed above.
        return boolMember(*object, "first").value_or(false);
    }
    if (status == 401) {
        return err(Kind::unauthorized);
    }
    return VornixAPIError::invalidResponse(status);
}

// Needs no body. The conditional's branches are wrapped in Result<Done> to give both the same
// type.
Result<Done> readProfileChange(int status)
{
    if (is2xx(status)) {
        return Done{};
    }
    return status == 401 ? Result<Done>(err(Kind::unauthorized))
                         : Result<Done>(VornixAPIError::invalidResponse(status));
}

Result<std::optional<QUrl>> readAvatarUpload(int status, const QByteArray& data)
{
    if (!is2xx(status)) {
        return status == 401 ? err(Kind::unauthorized) : VornixAPIError::invalidResponse(status);
    }
    const auto object = parseObject(data);
    // An accepted upload with no usable address succeeds with an empty optional, so the caller
    // must check for the address separately from the failure.
    return object ? urlMember(*object, "avatar_url") : std::nullopt;
}

Result<TwoFactorSetup> readTwoFactorSetup(int status, const QByteArray& data)
{
    // Tested before the general check to give this status its own error. A 401 has none here and
    // comes out as invalidResponse(401).
    if (status == 422) {
        return err(Kind::twoFactorAlreadyEnabled);
    }
    if (!is2xx(status)) {
        return VornixAPIError::invalidResponse(status);
    }
    const auto object = parseObject(data);
    if (!object) {
        return err(Kind::decodingError);
    }
    return TwoFactorSetup{textMember(*object, "secret"), textMember(*object, "provisioning_uri"),
                          textMember(*object, "qr_code_svg")};
}

Result<Done> readTwoFactorEnable(int status)
{
    return is2xx(status) ? Result<Done>(Done{}) : Result<Done>(VornixAPIError::invalidResponse(status));
}

// Passes the answer through the re-authentication table first, so a 422 asks the user to
// authenticate again; the body is read for codes only after a 2xx.
Result<QStringList> readBackupCodes(int status, const QByteArray& data)
{
    const auto checked = throwIfNotOK(ReauthOutcome::classify(status, data));
    if (!checked) {
        return checked.error();
    }
    const auto object = parseObject(data);
    const auto codes = object ? textList(*object, "backup_codes") : std::nullopt;
    // An accepted answer without the list is a failure, not an empty list, so the caller cannot
    // take it for having no codes.
    if (!codes) {
        return err(Kind::decodingError);
    }
    return *codes;
}

Result<Done> readRemoveContact(int status)
{
    return readProfileChange(status);
}

namespace {

// Builds one list by applying `read` to each object of the array under `key`. An absent member or
// one that is not an array gives an empty list, not an error.
template <class Read>
std::vector<ContactRequest> requestList(const Json& object, const char* key, Read read)
{
    std::vector<ContactRequest> out;
    if (!object.contains(key) || !object[key].is_array()) {
        return out;
    }
    for (const Json& element : object[key]) {
        if (!element.is_object()) {
            // Entries already read are dropped too: two good objects followed by a number give an
            // empty list. The other list of the same response is not affected.
            return {}; // one bad element empties the whole list
        }
        out.push_back(read(element));
    }
    return out;
}

} // namespace

Result<ContactRequestsResponse> readContactRequests(int status, const QByteArray& data)
{
    if (status != 200) {
        return VornixAPIError::invalidResponse(status);
    }
    const auto object = parseObject(data);
    if (!object) {
        return err(Kind::decodingError);
    }
    // The two lists are read independently with the converter for their direction, and the
    // response succeeds even if both come out empty.
    return ContactRequestsResponse{requestList(*object, "incoming", &ContactRequest::incoming),
                                   requestList(*object, "outgoing", &ContactRequest::outgoing)};
}

Result<Done> readSendContactRequest(int status, const QByteArray& data)
{
    if (is2xx(status)) {
        return Done{};
    }
    if (status == 422) {
        const auto object = parseObject(data);
        // A 422 without a text falls through to invalidResponse(422); readSendInvite puts in a
        // fixed wording instead.
        if (auto text = object ? optionalText(*object, "error") : std::nullopt) {
            return VornixAPIError::inviteError(events::shownText(*text, events::maxMessage));
        }
    }
    return VornixAPIError::invalidResponse(status);
}

Result<Done> readAny2xx(int status)
{
    // Shares that reader's table, so a 401 is not singled out but returned as
    // invalidResponse(401). A change made there for two-factor alone would also reach the
    // contact-request answers.
    return readTwoFactorEnable(status);
}

Result<MeAnswer> readMe(int status, const QByteArray& data)
{
    if (status != 200) {
        return VornixAPIError::invalidResponse(status);
    }
    const auto object = parseObject(data);
    if (!object) {
        return err(Kind::decodingError);
    }
    // A missing count reads as 0, so the caller cannot tell it from an empty contact list.
    return MeAnswer{VornixUser::parse(*object), wholeNumber(*object, "contacts_count").value_or(0)};
}

Result<std::vector<Friend>> readFriends(int status, const QByteArray& data)
{
    if (status != 200) {
        return VornixAPIError::invalidResponse(status);
    }
    // The body is an array at its top level, so it is parsed directly instead of through
    // parseObject.
    const auto parsed = json::parse(data);
    if (!parsed || !parsed->is_array()) {
        return err(Kind::decodingError);
    }
    std::vector<Friend> out;
    for (const Json& element : *parsed) {
        // Stricter than requestList: one element that is not an object fails the whole read, so
        // the caller never gets a shortened or emptied list as if it were complete.
        if (!element.is_object()) {
            return err(Kind::decodingError);
        }
        out.push_back(Friend{jsonString(element, "id"), textMember(element, "name"), textMember(element, "email"),
                             urlMember(element, "avatar_url")});
    }
    return out;
}

Result<TurnCredentials> readTurnCredentials(int status, const QByteArray& data)
{
    if (status != 200) {
        return VornixAPIError::invalidResponse(status);
    }
    const auto object = parseObject(data);
    if (!object) {
        return err(Kind::decodingError);
    }
    // Only the body being an object is required. Without "ttl" the value is 86400, and without
    // "uris" the list is empty, so a caller must be ready for credentials that name no server.
    return TurnCredentials{textMember(*object, "username"), textMember(*object, "credential"),
                           wholeNumber(*object, "ttl").value_or(86400),
                           textList(*object, "uris").value_or(QStringList())};
}

} // namespace vornix::api
