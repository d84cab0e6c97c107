// Readers of the account service's answers, the classifiers and status tables, the error texts
// and the sign-in helpers: pure functions over tables of cases.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "VornixCore/api/AccountRecords.h"
#include "VornixCore/api/ApiRequests.h"
#include "VornixCore/api/Outcomes.h"
#include "VornixCore/api/SignInHelpers.h"

#include "support/HostileJson.h"

#include <functional>

namespace vornix::test {
namespace {

using namespace vornix::api;
using Kind = VornixAPIError::Kind;
using nlohmann::json;

// Builds answer bodies from JSON literals and feeds them, with a status where the reader takes
// one, to the account service's readers, without any network. Readers give back a value or an
// error, and the tables pin down three things: which statuses count as success, which defaults
// stand in for missing or wrongly typed members, and when a body is refused as a whole. Further
// tables cover the request side: addresses, path segments, metrics, feedback and log payloads. The
// last test sends excessively nested members through many of the same readers and compares the
// outcome with plain non-JSON.
QByteArray bytes(const json& j)
{
    return QByteArray::fromStdString(j.dump());
}

// Whole numbers are turned into text because the service may send ids either way. Anything else
// yields an empty string and not an error, so a caller cannot tell a missing member from one of
// the wrong type.
TEST(AccountRecords, JsonStringReadsTextsAndWholeNumbersOnly)
{
    const json o = {{"s", "abc"},   {"i", 42},   {"neg", -7},         {"f", 4.5},
                    {"n", nullptr}, {"b", true}, {"a", json::array()}};
    EXPECT_EQ(jsonString(o, "s"), QStringLiteral("abc"));
    EXPECT_EQ(jsonString(o, "i"), QStringLiteral("42"));
    EXPECT_EQ(jsonString(o, "neg"), QStringLiteral("-7"));
    // One key for each refused case: a fraction, null, a boolean, an array and a member that is
    // not there.
    for (const char* key : {"f", "n", "b", "a", "missing"}) {
        EXPECT_EQ(jsonString(o, key), QString()) << key;
    }
    // A root that is not an object is read as having no members; it must not throw.
    EXPECT_EQ(jsonString(json::array(), "s"), QString());
}

// Reading a profile does not fail: each member has its own fallback. Most flags start out false,
// and a value of the wrong type counts as missing.
TEST(AccountRecords, ProfileDefaultsAndFlags)
{
    const VornixUser empty = VornixUser::parse(json::object());
    EXPECT_EQ(empty.id, QString());
    EXPECT_FALSE(empty.displayName.has_value());
    EXPECT_FALSE(empty.avatarURL.has_value());
    EXPECT_FALSE(empty.flightRecorder || empty.otpEnabled || empty.isAdmin || empty.browserJoinEnabled);
    EXPECT_EQ(empty.backupCodesRemaining, 0);
    // The one flag here that defaults to true, so a service that does not send the member leaves
    // the feature on.
    EXPECT_TRUE(empty.multiPeerEnabled);
    // Three states have to stay apart: a missing first_call_at gives no answer, null means the
    // first call is still pending, and a time means it is not. The cases below cover the other
    // two.
    EXPECT_FALSE(empty.firstCallPending.has_value());

    const VornixUser u = VornixUser::parse(json{{"id", 42},
                                                {"first_name", "Ada"},
                                                {"last_name", "L"},
                                                {"display_name", nullptr},
                                                {"avatar_url", ""},
                                                {"multi_peer_enabled", "false"},
                                                {"first_call_at", "2026-01-01T00:00:00Z"},
                                                {"admin", 1},
                                                {"backup_codes_remaining", 3}});
    EXPECT_EQ(u.id, QStringLiteral("42"));
    EXPECT_EQ(u.name, QString()); // never made from the other name fields
    EXPECT_FALSE(u.displayName.has_value());
    // An empty address counts as no picture, the same as a missing one.
    EXPECT_FALSE(u.avatarURL.has_value());
    EXPECT_TRUE(u.multiPeerEnabled); // a text is not a boolean
    EXPECT_FALSE(u.isAdmin);         // a number is not a boolean
    EXPECT_EQ(u.firstCallPending, false);
    EXPECT_EQ(u.backupCodesRemaining, 3);
    EXPECT_EQ(VornixUser::parse(json{{"first_call_at", nullptr}}).firstCallPending, true);
    // A real boolean false does switch the flag off, which shows that the true above came from the
    // default and not from ignoring the member.
    EXPECT_FALSE(VornixUser::parse(json{{"multi_peer_enabled", false}}).multiPeerEnabled);
}

// Sign-in is stricter than reading a profile: the token must be a text and the user an object, or
// the whole answer is refused. Inside the user object the lenient profile rules apply again.
TEST(AccountRecords, SignInAnswerNeedsATokenAndAUser)
{
    const auto ok = AuthResponse::parse(bytes({{"token", "t"},
                                               {"user", {{"id", 42}, {"flight_recorder", true}}},
                                               {"contacts_count", 2},
                                               {"new_user", true}}));
    ASSERT_TRUE(ok.ok());
    EXPECT_EQ(ok.value().user.id, QStringLiteral("42"));
    EXPECT_FALSE(ok.value().user.flightRecorder); // the profile-only flags wait for the next profile read
    EXPECT_EQ(ok.value().contactsCount, 2);
    EXPECT_TRUE(ok.value().newUser);
    // An empty user object is enough; the id is then empty and the sign-in still succeeds.
    EXPECT_EQ(AuthResponse::parse(bytes({{"token", "t"}, {"user", json::object()}})).value().user.id, QString());
    // In order: no user, a token that is a number, a user that is a text, a body that is not JSON,
    // and a root that is an array. The numeric token is refused although a numeric id is accepted.
    for (const QByteArray& bad : {bytes({{"token", "t"}}), bytes({{"token", 5}, {"user", json::object()}}),
                                  bytes({{"token", "t"}, {"user", "x"}}), QByteArray("not json"), QByteArray("[]")}) {
        const auto r = AuthResponse::parse(bad);
        ASSERT_FALSE(r.ok()) << bad.toStdString();
        EXPECT_EQ(r.error().kind, Kind::decodingError);
    }
}

TEST(AccountRecords, ContactRequestFormsFallBackToTheAddress)
{
    // With no name given, the address takes its place. The count of resends stays unset instead of
    // becoming 0, which would read as none left.
    const auto out = ContactRequest::outgoing(json{{"id", 9}, {"recipient_email", "x@y"}});
    EXPECT_EQ(out.id, QStringLiteral("9"));
    EXPECT_EQ(out.name, QStringLiteral("x@y"));
    EXPECT_FALSE(out.resendsLeft.has_value());
    // A name that is present but empty also falls back to the address.
    const auto in = ContactRequest::incoming(json{{"id", "r1"}, {"sender", {{"name", ""}, {"email", "s@t"}}}});
    EXPECT_EQ(in.name, QStringLiteral("s@t"));
    // Without a sender object there is neither name nor address to fall back on, so the name is
    // empty and the request is still returned.
    const auto noSender = ContactRequest::incoming(json{{"id", 1}});
    EXPECT_EQ(noSender.name, QString());
    EXPECT_FALSE(noSender.avatarURL.has_value());
}

TEST(AccountRecords, ErrorTexts)
{
    // The wait is cut down to whole minutes and is at least 1: 119 seconds gives 1, 150 gives 2,
    // and both 0 and -5 give 1. Texts made from a status or a server message carry it through
    // unchanged.
    const std::vector<std::pair<VornixAPIError, QString>> cases = {
        {VornixAPIError::rateLimited(0), QStringLiteral("Too many requests. Try again in 1 min.")},
        {VornixAPIError::rateLimited(59), QStringLiteral("Too many requests. Try again in 1 min.")},
        {VornixAPIError::rateLimited(119), QStringLiteral("Too many requests. Try again in 1 min.")},
        {VornixAPIError::rateLimited(120), QStringLiteral("Too many requests. Try again in 2 min.")},
        {VornixAPIError::rateLimited(150), QStringLiteral("Too many requests. Try again in 2 min.")},
        {VornixAPIError::rateLimited(-5), QStringLiteral("Too many requests. Try again in 1 min.")},
        {VornixAPIError::invalidResponse(0), QStringLiteral("Server error (0)")},
        {VornixAPIError::invalidResponse(503), QStringLiteral("Server error (503)")},
        {VornixAPIError::inviteError(QStringLiteral("Nope.")), QStringLiteral("Nope.")},
        {VornixAPIError::of(Kind::invalidURL), QStringLiteral("Invalid server URL")},
        {VornixAPIError::of(Kind::unauthorized), QStringLiteral("Invalid email or password")},
        {VornixAPIError::of(Kind::decodingError), QStringLiteral("Unexpected server response")},
        {VornixAPIError::of(Kind::expired), QStringLiteral("This link has expired. Please request a new one.")},
        {VornixAPIError::of(Kind::deviceMismatch), QStringLiteral("This link was opened on a different device.")},
        {VornixAPIError::of(Kind::otpRequired), QStringLiteral("Enter your authentication code")},
        {VornixAPIError::of(Kind::otpInvalid), QStringLiteral("That code didn\u2019t work. Try again.")},
        {VornixAPIError::of(Kind::reauthenticationRequired),
         QStringLiteral("Enter your password or an authentication code to confirm")},
        {VornixAPIError::of(Kind::twoFactorAlreadyEnabled), QStringLiteral("Two-factor authentication is already on")},
    };
    for (const auto& [error, text] : cases) {
        EXPECT_EQ(error.errorDescription(), text);
    }
}

TEST(AccountRecords, InviteResendStatusTable)
{
    // A 429 without a readable retry_after becomes a wait of 0 here, whereas the sign-in exchange
    // further down assumes 60 seconds.
    EXPECT_EQ(InviteResend::parse(429, "").error(), VornixAPIError::rateLimited(0));
    EXPECT_EQ(InviteResend::parse(429, bytes({{"retry_after", 30}})).error(), VornixAPIError::rateLimited(30));
    EXPECT_EQ(InviteResend::parse(401, "").error().kind, Kind::unauthorized);
    EXPECT_EQ(InviteResend::parse(200, bytes({{"resends_left", 2}})).value(), 2);
    EXPECT_EQ(InviteResend::parse(200, "{}").error().kind, Kind::decodingError);
    // 200 is the sole success status of this reader. A 201 is refused even though its body is well
    // formed.
    EXPECT_EQ(InviteResend::parse(201, bytes({{"resends_left", 2}})).error(), VornixAPIError::invalidResponse(201));
    // Status 0 takes the same path as an unexpected status and keeps its number.
    EXPECT_EQ(InviteResend::parse(0, "").error(), VornixAPIError::invalidResponse(0));
}

TEST(AccountRecords, LastUserRoundTripsAndRefusesBadRecords)
{
    const LastUser u{QStringLiteral("1"), QStringLiteral("Ada"), QStringLiteral("a@b"),
                     QUrl(QStringLiteral("https://x/a.png"))};
    EXPECT_EQ(LastUser::fromJSON(u.toJson()), u);
    // The missing picture is left out of the JSON instead of being written as null. The null name
    // still compares equal after the round trip, because QString treats null and empty as equal.
    const LastUser noPhoto{QStringLiteral("1"), QString(), QStringLiteral("a@b"), std::nullopt};
    EXPECT_FALSE(json::parse(noPhoto.toJson().toStdString()).contains("avatarURL"));
    EXPECT_EQ(LastUser::fromJSON(noPhoto.toJson()), noPhoto);
    // The address is missing, and a record without it is refused whole instead of being filled
    // with defaults.
    EXPECT_FALSE(LastUser::fromJSON(bytes({{"id", "1"}, {"name", "A"}})).has_value());
    EXPECT_FALSE(LastUser::fromJSON("junk").has_value());
}

TEST(Outcomes, ExchangeClassification)
{
    using E = ExchangeOutcome::Kind;
    // The same body means two things depending on the status: with 200 a code is still needed,
    // with 422 the code that was sent is wrong.
    const json otp = {{"otp_required", true}};
    struct Case {
        int status;
        QByteArray body;
        // The fields are the kind, the wait in seconds and the status. {E::rateLimited, 30}
        // therefore says nothing of a status, and {E::other, 0, 500} keeps the status for the
        // error text.
        ExchangeOutcome expected;
    };
    // Here 201 alone means signed in. A 200 counts only with a boolean otp_required, so the text
    // "true" ends up as other. A 429 takes its wait from a number and falls back to 60 when the
    // member is missing or is a text.
    const std::vector<Case> cases = {
        {201, "", {E::authenticated}},
        {200, bytes(otp), {E::otpRequired}},
        {200, bytes({{"otp_required", "true"}}), {E::other, 0, 200}},
        {200, "", {E::other, 0, 200}},
        {401, "", {E::unauthorized}},
        {409, "", {E::deviceMismatch}},
        {410, "", {E::expired}},
        {422, bytes(otp), {E::otpInvalid}},
        {422, "{}", {E::other, 0, 422}},
        {429, bytes({{"retry_after", 30}}), {E::rateLimited, 30}},
        {429, bytes({{"retry_after", "30"}}), {E::rateLimited, 60}},
        {429, "", {E::rateLimited, 60}},
        {0, "", {E::other, 0, 0}},
        {500, "", {E::other, 0, 500}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ExchangeOutcome::classify(c.status, c.body), c.expected) << c.status << " " << c.body.toStdString();
    }
    // An outcome of the kind other turns into the general error with its status kept, so the user
    // sees the real number.
    EXPECT_EQ(ExchangeOutcome::classify(200, "").error(), VornixAPIError::invalidResponse(200));
}

TEST(Outcomes, ReauthClassificationAndItsErrors)
{
    using R = ReauthOutcome::Kind;
    EXPECT_EQ(ReauthOutcome::classify(204, "").kind, R::ok);
    // 300 lies just past the success range; it is not ok, and the status is kept.
    EXPECT_EQ(ReauthOutcome::classify(300, "").status, 300);
    EXPECT_EQ(ReauthOutcome::classify(403, bytes({{"error", "Nope"}})).message, QStringLiteral("Nope"));
    // The fixed text steps in when the body has no message and also when the message is not a
    // text, as in the next case.
    EXPECT_EQ(ReauthOutcome::classify(403, "").message, QStringLiteral("Not allowed"));
    EXPECT_EQ(ReauthOutcome::classify(403, bytes({{"error", 5}})).message, QStringLiteral("Not allowed"));
    // A 422 asks for the password or code again, while 401 stays an ordinary refusal; callers have
    // to be able to tell the two apart.
    EXPECT_EQ(throwIfNotOK(ReauthOutcome::classify(422, "")).error().kind, Kind::reauthenticationRequired);
    EXPECT_EQ(throwIfNotOK(ReauthOutcome::classify(401, "")).error().kind, Kind::unauthorized);
    EXPECT_EQ(throwIfNotOK(ReauthOutcome::classify(0, "")).error(), VornixAPIError::invalidResponse(0));
    // The braces build the array [1,2]. Numbers are not accepted as codes, and the list is refused
    // whole rather than shortened, so nobody stores an incomplete set. An empty array is valid.
    EXPECT_EQ(readBackupCodes(200, bytes({{"backup_codes", {1, 2}}})).error().kind, Kind::decodingError);
    EXPECT_TRUE(readBackupCodes(200, bytes({{"backup_codes", json::array()}})).value().isEmpty());
}

TEST(Outcomes, InvitationAndCallLinkTables)
{
    using A = InviteAcceptance::Kind;
    const QByteArray withSender = bytes({{"sender", {{"first_name", "Ada"}}}});
    EXPECT_EQ(InviteAcceptance::parse(200, withSender).value(),
              (InviteAcceptance{A::connected, QStringLiteral("Ada"), {}}));
    // An empty body does not undo the success: the status alone decides the kind, and the sender's
    // name is simply missing.
    EXPECT_EQ(InviteAcceptance::parse(200, "").value(), (InviteAcceptance{A::connected, {}, {}}));
    // 409 is a value here and not an error, since the two people are connected already. 403 and
    // 410 are likewise outcomes with kinds of their own.
    EXPECT_EQ(InviteAcceptance::parse(409, withSender).value().kind, A::alreadyConnected);
    EXPECT_EQ(InviteAcceptance::parse(403, "{}").value(), (InviteAcceptance{A::sentToAnotherAccount, {}, {}}));
    EXPECT_EQ(InviteAcceptance::parse(410, "").value().kind, A::gone);
    EXPECT_EQ(InviteAcceptance::parse(201, "").error(), VornixAPIError::invalidResponse(201));

    // The body is not looked at on success. 201 is required, and the 200 on the next line is an
    // error, the reverse of accepting an invitation.
    EXPECT_EQ(readSendInvite(201, "anything").ok(), true);
    EXPECT_EQ(readSendInvite(200, "").error(), VornixAPIError::invalidResponse(200));
    EXPECT_EQ(readSendInvite(422, bytes({{"error", "Bad address"}})).error(),
              VornixAPIError::inviteError(QStringLiteral("Bad address")));
    // Without a message from the service a fixed sentence is used, and it covers both likely
    // reasons.
    EXPECT_EQ(readSendInvite(409, "").error(),
              VornixAPIError::inviteError(QStringLiteral("Invalid email or already in your contacts.")));

    EXPECT_EQ(CallLink::parse(200, bytes({{"url", "https://v/j/x"}, {"code", "x"}})).value().code, QStringLiteral("x"));
    // The body is valid JSON with both members, but the open bracket makes the address unusable,
    // so it is refused like a missing member.
    EXPECT_EQ(
        std::get<VornixAPIError>(CallLink::parse(200, bytes({{"url", "http://[bad"}, {"code", "x"}})).error()).kind,
        Kind::decodingError);
    EXPECT_EQ(std::get<VornixAPIError>(CallLink::parse(200, bytes({{"url", "https://v"}})).error()).kind,
              Kind::decodingError);
    // The error is a variant. Refusals that belong to call links, 403 and 409, come as
    // CallLinkError, everything else as the general error. std::get throws on the wrong
    // alternative, so the cast itself checks which side was chosen.
    EXPECT_EQ(std::get<CallLinkError>(CallLink::parse(403, "").error()), CallLinkError::disabled);
    EXPECT_EQ(std::get<CallLinkError>(CallLink::parse(409, "").error()), CallLinkError::notInCall);
    EXPECT_EQ(std::get<VornixAPIError>(CallLink::parse(500, "").error()), VornixAPIError::invalidResponse(500));
}

TEST(Outcomes, MeetingJoinAndFirstCallTables)
{
    // 201 is accepted, the numeric room id becomes text, and a missing list of peers is read as
    // empty.
    const auto room = MeetingRoom::parse(201, bytes({{"room_id", 17}, {"session_id", "s"}}));
    EXPECT_EQ(room.value(), (MeetingRoom{QStringLiteral("17"), QStringLiteral("s"), {}}));
    // Status 200 is accepted as well, since the failure is a decoding error and not a refused
    // status. What fails is the empty session id: a room cannot be used without it.
    EXPECT_EQ(
        std::get<VornixAPIError>(MeetingRoom::parse(200, bytes({{"room_id", 1}, {"session_id", ""}})).error()).kind,
        Kind::decodingError);
    // All refusals below share status 409, so just the body decides which error comes out.
    const auto refusal = [](const json& body) { return MeetingRoom::parse(409, bytes(body)).error(); };
    using M = MeetingJoinError;
    EXPECT_EQ(std::get<M>(refusal({{"code", "room_full"}})), M::roomFull);
    // The word room_full counts under "code" but not under "error", so this stays a general 409.
    // already_seated, in contrast, is understood under "error".
    EXPECT_EQ(std::get<VornixAPIError>(refusal({{"error", "room_full"}})), VornixAPIError::invalidResponse(409));
    EXPECT_EQ(std::get<M>(refusal({{"error", "already_seated"}})), M::alreadySeated);
    // With both members present, "code" wins over "error".
    EXPECT_EQ(std::get<M>(refusal({{"code", "already_in_call"}, {"error", "update_required"}})), M::alreadyInCall);
    EXPECT_EQ(std::get<VornixAPIError>(MeetingRoom::parse(409, "").error()), VornixAPIError::invalidResponse(409));
    EXPECT_EQ(std::get<M>(MeetingRoom::parse(404, "").error()), M::notFound);
    EXPECT_EQ(std::get<M>(MeetingRoom::parse(410, "").error()), M::closed);
    EXPECT_EQ(std::get<VornixAPIError>(MeetingRoom::parse(403, "").error()), VornixAPIError::invalidResponse(403));

    EXPECT_EQ(readFirstCall(200, bytes({{"first", true}})).value(), true);
    // A missing member and a text instead of a boolean both mean "not first"; neither is an error.
    EXPECT_EQ(readFirstCall(200, "{}").value(), false);
    EXPECT_EQ(readFirstCall(200, bytes({{"first", "true"}})).value(), false);
    // The status passes here and the empty body is what fails, hence a decoding error. A 403 below
    // is refused for its status instead.
    EXPECT_EQ(readFirstCall(204, "").error().kind, Kind::decodingError);
    EXPECT_EQ(readFirstCall(401, "").error().kind, Kind::unauthorized);
    EXPECT_EQ(readFirstCall(403, "").error(), VornixAPIError::invalidResponse(403));
}

TEST(Outcomes, ProfileContactsAndReadsTables)
{
    EXPECT_TRUE(readProfileChange(204).ok());
    EXPECT_EQ(readProfileChange(422).error(), VornixAPIError::invalidResponse(422));
    // The upload itself succeeded, so an unreadable address gives a success without an address.
    EXPECT_FALSE(readAvatarUpload(200, bytes({{"avatar_url", 5}})).value().has_value());
    // 401 keeps its number here instead of becoming unauthorized, whose text speaks of a wrong
    // email or password.
    EXPECT_EQ(readTwoFactorSetup(401, "").error(), VornixAPIError::invalidResponse(401));
    EXPECT_EQ(readTwoFactorSetup(200, "{}").value().secret, QString());
    // An object without members is accepted and leaves the secret empty; a root of another type is
    // refused.
    EXPECT_EQ(readTwoFactorSetup(200, "[]").error().kind, Kind::decodingError);

    // The nested braces make "incoming" an array of one object and the number 5. The two lists are
    // read apart from each other, so the bad one does not take the good one with it.
    const auto lists = readContactRequests(200, bytes({{"incoming", {{{"id", 42}}, 5}}, {"outgoing", {{{"id", 1}}}}}));
    EXPECT_TRUE(lists.value().incoming.empty()); // one bad element empties its list
    EXPECT_EQ(lists.value().outgoing.size(), 1u);
    EXPECT_EQ(readContactRequests(201, "{}").error(), VornixAPIError::invalidResponse(201));
    EXPECT_EQ(readContactRequests(401, "{}").error(), VornixAPIError::invalidResponse(401));
    // Without a message the status is kept, whereas sending an invitation puts a fixed sentence in
    // its place.
    EXPECT_EQ(readSendContactRequest(422, "").error(), VornixAPIError::invalidResponse(422));
    EXPECT_EQ(readSendContactRequest(422, bytes({{"error", "No"}})).error(),
              VornixAPIError::inviteError(QStringLiteral("No")));

    EXPECT_EQ(readMe(200, "{}").value().contactsCount, 0);
    EXPECT_EQ(readMe(201, "{}").error(), VornixAPIError::invalidResponse(201));
    EXPECT_TRUE(readFriends(200, "[]").value().empty());
    EXPECT_EQ(readFriends(200, "{}").error().kind, Kind::decodingError);
    // One element that is not an object refuses the whole list, unlike contact requests, where it
    // merely empties the list.
    EXPECT_EQ(readFriends(200, "[{}, 1]").error().kind, Kind::decodingError);
    const auto f = readFriends(200, bytes(json::array({{{"id", 3}, {"avatar_url", 5}}})));
    EXPECT_EQ(f.value()[0].id, QStringLiteral("3"));
    // A bad member inside an element is milder: the contact stays and loses only its picture.
    EXPECT_FALSE(f.value()[0].avatarURL.has_value());
    // An empty object is enough: the lifetime falls back to 86400 seconds, one day, and the lists
    // and names are empty.
    const auto turn = readTurnCredentials(200, "{}").value();
    EXPECT_EQ(turn.ttl, 86400);
    EXPECT_TRUE(turn.uris.isEmpty() && turn.username.isEmpty());
    // The braces give the array ["a",1]. Its one number discards the usable entry too, so the list
    // is either complete or empty.
    EXPECT_TRUE(readTurnCredentials(200, bytes({{"uris", {"a", 1}}})).value().uris.isEmpty());
    EXPECT_EQ(readTurnCredentials(401, "{}").error(), VornixAPIError::invalidResponse(401));
}

TEST(SignInHelpers, GoogleAuthorizeAddressMustBeTheAccountsHostOverHttps)
{
    // Wraps an address in the answer the service would send, so that the cases differ in the
    // address alone.
    const auto read = [](const char* url) { return googleAuthorizeURL(bytes({{"authorize_url", url}})); };
    EXPECT_TRUE(read("https://accounts.google.com/o/oauth2/v2/auth?x=1").has_value());
    EXPECT_FALSE(read("http://accounts.google.com/o").has_value());
    // The comparison is exact, letter case included, for the host here and for the scheme in the
    // next case. QUrl lowercases both while parsing, so its parsed form alone could not tell these
    // from the accepted spelling.
    EXPECT_FALSE(read("https://Accounts.Google.com/o").has_value());
    EXPECT_FALSE(read("HTTPS://accounts.google.com/o").has_value());
    // The right name at the start of a longer host, or in the path as in the next case, is not
    // enough; the whole host has to match.
    EXPECT_FALSE(read("https://accounts.google.com.evil.test/o").has_value());
    EXPECT_FALSE(read("https://evil.test/accounts.google.com").has_value());
    EXPECT_FALSE(googleAuthorizeURL("[\"https://accounts.google.com/\"]").has_value());
}

TEST(SignInHelpers, CodesEmailsAndErrorKinds)
{
    // Everything but digits is dropped first and the rest is cut to six, so 12 34-56 78 becomes
    // 123456. Cutting before filtering would lose digits.
    EXPECT_EQ(filterSignInCode(QStringLiteral("12 34-56 78")), QStringLiteral("123456"));
    EXPECT_EQ(filterSignInCode(QStringLiteral("abcdef")), QString());
    EXPECT_EQ(filterSignInCode(QStringLiteral("123456789")), QStringLiteral("123456"));
    // The last digit lies outside the basic plane and takes two UTF-16 units. The result is six
    // digits in seven units, so the limit has to count characters and not units.
    EXPECT_EQ(filterSignInCode(QStringLiteral("١٢٣x45\U0001D7CE")),
              QStringLiteral("١٢٣45\U0001D7CE")); // other scripts' digits

    // Spaces around the address are ignored, and the one demand is that an "@" is present. Even a
    // lone "@" passes, so the service has the last word on the address.
    EXPECT_TRUE(isValidEmailForSignIn(QStringLiteral("  a@b  ")));
    EXPECT_TRUE(isValidEmailForSignIn(QStringLiteral("@")));
    EXPECT_FALSE(isValidEmailForSignIn(QStringLiteral("   ")));
    EXPECT_FALSE(isValidEmailForSignIn(QStringLiteral("ab")));

    using S = SignInErrorKind::Kind;
    // A message from the service is shown as it came. An error without one, as in the next case,
    // uses its own description.
    EXPECT_EQ(mapSignInError(VornixAPIError::forbidden(QStringLiteral("Locked"))),
              (SignInErrorKind{S::generic, 0, QStringLiteral("Locked")}));
    EXPECT_EQ(mapSignInError(VornixAPIError::of(Kind::unauthorized)),
              (SignInErrorKind{S::generic, 0, QStringLiteral("Invalid email or password")}));
    // The wait stays in seconds and no text is attached, so whoever shows the error can do the
    // wording.
    EXPECT_EQ(mapSignInError(VornixAPIError::rateLimited(90)), (SignInErrorKind{S::rateLimited, 90, {}}));
    EXPECT_EQ(mapSignInError(VornixAPIError::networkError(QNetworkReply::TimeoutError, QStringLiteral("t"))).kind,
              S::network);
    EXPECT_EQ(mapSignInError(VornixAPIError::of(Kind::expired)).kind, S::expired);

    using G = GoogleSignInResult::Kind;
    // An empty token counts as none, so the error member is consulted. If a token is repeated, the
    // first one is taken, as the next case shows.
    EXPECT_EQ(GoogleSignInResult::fromCallbackURL(QStringLiteral("vornix://auth?token=&error=expired")).kind,
              G::expired);
    EXPECT_EQ(GoogleSignInResult::fromCallbackURL(QStringLiteral("vornix://auth?token=a&token=b")),
              (GoogleSignInResult{G::token, QStringLiteral("a")}));
    EXPECT_EQ(GoogleSignInResult::fromCallbackURL(QStringLiteral("vornix://invite?token=a")).kind, G::failed);
    // The part after the scheme is compared with its letter case, so AUTH is not auth, and the
    // callback counts as failed even though it carries a token.
    EXPECT_EQ(GoogleSignInResult::fromCallbackURL(QStringLiteral("vornix://AUTH?token=a")).kind, G::failed);
    EXPECT_EQ(GoogleSignInResult::fromCallbackURL(QStringLiteral("vornix://auth?error=unverified_email")).kind,
              G::unverifiedEmail);

    EXPECT_TRUE(isPersonalGoogleAddress(QStringLiteral("Someone@GMAIL.COM")));
    // A bare domain without "@" is accepted too. The domain has to match whole, so the subdomain
    // in the next case is not personal, while letter case is ignored.
    EXPECT_TRUE(isPersonalGoogleAddress(QStringLiteral("googlemail.com")));
    EXPECT_FALSE(isPersonalGoogleAddress(QStringLiteral("a@mail.gmail.com")));
    EXPECT_FALSE(isPersonalGoogleAddress(QString()));
}

TEST(Requests, CableAddressesAndLoopbackHosts)
{
    // The secure scheme maps to the secure socket scheme and the plain one to the plain one. Port
    // and base path are kept, and /cable is added after them.
    EXPECT_EQ(cableURLFor(QStringLiteral("https://vornix.app")), QStringLiteral("wss://vornix.app/cable"));
    EXPECT_EQ(cableURLFor(QStringLiteral("http://127.0.0.1:8787")), QStringLiteral("ws://127.0.0.1:8787/cable"));
    EXPECT_EQ(cableURLFor(QStringLiteral("https://h/base")), QStringLiteral("wss://h/base/cable"));
    // The one test of what counts as this computer, for REST and signalling alike: a URL's host
    // comes without brackets, an authority with them.
    struct Case {
        const char* host;
        bool loopback;
    };
    const Case cases[] = {
        {"localhost", true},
        {"LocalHost", true},
        {"127.0.0.1", true},
        {"127.9.9.9", true},
        {"::1", true},
        {"[::1]", true},
        {"0:0:0:0:0:0:0:1", true},
        {"10.0.0.1", false},
        {"example.com", false},
        {"localhost.example.com", false},
        {"", false},
        {"128.0.0.1", false},
        {"0.0.0.0", false},
        {"::", false},
        {"[::2]", false},
        {"[::1", false},
        {"::1]", false},
        {"[]", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isLoopbackHost(QString::fromLatin1(c.host)), c.loopback) << c.host;
    }
}

TEST(Requests, CallMetricsBody)
{
    stats::SessionMetrics m;
    // A fixed start time makes the durations exact and independent of the clock.
    const QDateTime t0 = QDateTime::fromSecsSinceEpoch(1000, Qt::UTC);
    m.connectedAt = t0;
    // 12.9 seconds are reported as 12: the duration is cut off, not rounded.
    m.closedAt = t0.addMSecs(12900);
    m.isRelayed = true;
    // The samples are running totals, so the latest one of each direction counts: 536870912 +
    // 536870912 = 1073741824 bytes, which is exactly 1.0 below. Adding the earlier 10 would miss
    // that value.
    m.bytesSentSamples = {10, 536870912};
    m.bytesReceivedSamples = {536870912};
    m.iceFailureReason = stats::ICEFailureReason::noSrflx;
    m.candidateTypes[QStringLiteral("host")] = 2;
    const json body = sessionMetricsBody(m, std::nullopt, std::nullopt, 2, t0);
    EXPECT_EQ(body["duration_seconds"], 12);
    // The two missing ids are handled differently: the peer id is sent as an empty text, while the
    // session id is left out altogether.
    EXPECT_EQ(body["peer_id"], "");
    EXPECT_FALSE(body.contains("session_id"));
    EXPECT_EQ(body["ice_failure_reason"], "no_srflx");
    EXPECT_DOUBLE_EQ(body["estimated_gb_relayed"].get<double>(), 1.0);
    EXPECT_EQ(body["candidate_types"]["host"], 2);
    EXPECT_EQ(body["avg_bitrate_bps"], m.avgBitrateBps(t0));
    // The exact count fails as soon as a member is added or dropped, which the single checks above
    // would not notice.
    EXPECT_EQ(body.size(), 22u);

    // Metrics of a call that never connected hold no times and no samples. The figures must come
    // out as 0, with no division by a duration of zero, and the failure reason is left out.
    const json bare = sessionMetricsBody(stats::SessionMetrics{}, QStringLiteral("p"), QStringLiteral("c"), 1, t0);
    EXPECT_EQ(bare["duration_seconds"], 0);
    EXPECT_EQ(bare["avg_bitrate_bps"], 0);
    EXPECT_EQ(bare["bytes_sent"], 0);
    EXPECT_EQ(bare["estimated_gb_relayed"], 0.0);
    EXPECT_EQ(bare["session_id"], "c");
    EXPECT_FALSE(bare.contains("ice_failure_reason"));
}

TEST(Requests, FeedbackBodyHoldsOnlyWhatIsGiven)
{
    // Empty braces mean "not given" and leave the member out. In the second case the body is a
    // given but empty text, so it is sent as "".
    EXPECT_EQ(feedbackBody(QStringLiteral("general"), {}, {}, {}, {}, {}), (json{{"kind", "general"}}));
    EXPECT_EQ(feedbackBody(QStringLiteral("rating"), QString(), 4, {}, QStringLiteral("s"), json{{"k", 1}}),
              (json{{"kind", "rating"}, {"body", ""}, {"rating", 4}, {"session_id", "s"}, {"metadata", {{"k", 1}}}}));
}

TEST(Requests, SessionLogPayloadAnnotatesEventsAndListsEveryCategory)
{
    events::SessionLogMetadata meta;
    meta.filename = QStringLiteral("f.json");
    meta.startDate = QDateTime::fromSecsSinceEpoch(0, Qt::UTC);
    meta.role = QStringLiteral("viewer");
    // With no events at all the list of categories is still complete, and its order is fixed:
    // signaling comes first and lifecycle is the last of the seven.
    const auto empty = encodeSessionLogPayload(meta, {});
    ASSERT_TRUE(empty.has_value());
    const json p = json::parse(empty->toStdString());
    EXPECT_TRUE(p["events"].empty());
    ASSERT_EQ(p["categories"].size(), 7u);
    EXPECT_EQ(p["categories"][0]["name"], "Signaling");
    EXPECT_EQ(p["categories"][0]["key"], "signaling");
    EXPECT_EQ(p["categories"][6]["key"], "lifecycle");
    EXPECT_EQ(p["metadata"]["filename"], "f.json");

    // A number JSON cannot hold fails the encoding instead of writing null.
    std::vector<events::SessionEvent> bad = {{QDateTime::currentDateTimeUtc(), std::numeric_limits<double>::quiet_NaN(),
                                              events::kinds::IceRestart{QStringLiteral("x")}, std::nullopt}};
    // The JSON library writes a NaN as null when it serialises, so the bad number has to be caught
    // before that step; one such event fails the whole payload.
    EXPECT_FALSE(encodeSessionLogPayload(meta, bad).has_value());
}

TEST(Requests, PathSegmentsAndMultipartNames)
{
    EXPECT_EQ(pathSegment(QStringLiteral("abc-1_2.~")), QStringLiteral("abc-1_2.~"));
    // Characters that would end the segment or start a query or fragment are encoded. The percent
    // sign becomes %25, so text that looks like an escape is not decoded into something else
    // later.
    EXPECT_EQ(pathSegment(QStringLiteral("a/b?c#d%e f")), QStringLiteral("a%2Fb%3Fc%23d%25e%20f"));
    // Two dots consist of characters that need no encoding, yet as a segment they would climb one
    // level up the path. Encoding cannot help, so the segment is refused.
    EXPECT_FALSE(pathSegment(QStringLiteral("..")).has_value());
    // The quote, the carriage return, the line feed and the tab turn into one "_" each, because
    // they could end the quoted name or the header line. Letters of other scripts and spaces stay.
    EXPECT_EQ(escapeMultipartFilename(QStringLiteral("a\"b\r\nc\td.jpg")), QStringLiteral("a_b__c_d.jpg"));
    EXPECT_EQ(escapeMultipartFilename(QStringLiteral("фото 1.jpg")), QStringLiteral("фото 1.jpg"));
    // A null password and a null code are both left out, which leaves an empty object and not
    // null.
    EXPECT_EQ(reauthBody(QString(), QString()), json::object());
}

// An answer carrying a member nested past the limit (once deep enough to overflow the stack when
// copied) reads exactly like an answer that is not JSON at all; the same answer without it reads
// normally, so the refusal is the nesting and nothing else.
TEST(AccountAnswers, ADeepMemberReadsLikeAnAnswerThatIsNotJson)
{
    using Reader = std::function<std::string(const QByteArray&)>;
    // Reduces an answer of any type to a text, so that all readers fit one table: a chosen detail
    // of the value on success, "refused" on error.
    auto shown = [](const auto& result, auto&& show) -> std::string {
        return result.ok() ? std::string(show(result.value())) : std::string("refused");
    };
    struct Case {
        const char* name;
        // The first character has to be the opening bracket, without spaces before it, because the
        // test cuts it off to insert the deep member.
        std::string body; // a JSON object or array; the deep member goes in first
        Reader read;
    };
    const Case cases[] = {
        {"sign-in", R"({"token":"t","user":{"id":1,"first_name":"Ada"}})",
         [&](const QByteArray& b) {
             return shown(AuthResponse::parse(b), [](const AuthResponse& r) { return r.user.firstName.toStdString(); });
         }},
        {"profile", R"({"id":1,"first_name":"Ada","contacts_count":2})",
         [&](const QByteArray& b) {
             return shown(readMe(200, b), [](const MeAnswer& r) { return r.user.firstName.toStdString(); });
         }},
        {"contacts", R"([{"id":2,"name":"Ben"}])",
         [&](const QByteArray& b) {
             return shown(readFriends(200, b), [](const auto& r) { return std::to_string(r.size()); });
         }},
        {"relay credentials", R"({"username":"u","credential":"c","uris":["turn:x"]})",
         [&](const QByteArray& b) {
             return shown(readTurnCredentials(200, b),
                          [](const TurnCredentials& r) { return r.username.toStdString(); });
         }},
        {"contact requests", R"({"incoming":[{"id":1,"sender":{"name":"Ben"}}],"outgoing":[]})",
         [&](const QByteArray& b) {
             return shown(readContactRequests(200, b),
                          [](const ContactRequestsResponse& r) { return std::to_string(r.incoming.size()); });
         }},
        {"invitation accepted", R"({"sender":{"first_name":"Ada"}})",
         [&](const QByteArray& b) {
             // This reader accepts a body that is not JSON as well and then has no name, so the
             // common reading is "none" and not "refused". That is why the loop compares two
             // readings instead of expecting a fixed word.
             return shown(InviteAcceptance::parse(200, b),
                          [](const InviteAcceptance& r) { return r.senderFirstName.value_or("none").toStdString(); });
         }},
        {"call link", R"({"url":"https://v/j/x","code":"x"})",
         [&](const QByteArray& b) {
             return shown(CallLink::parse(200, b), [](const CallLink& r) { return r.code.toStdString(); });
         }},
        {"meeting room", R"({"room_id":"r","session_id":"s","peers":["1"]})",
         [&](const QByteArray& b) {
             return shown(MeetingRoom::parse(200, b), [](const MeetingRoom& r) { return r.roomId.toStdString(); });
         }},
        {"invite resend", R"({"resends_left":2})",
         [&](const QByteArray& b) {
             return shown(InviteResend::parse(200, b), [](qint64 n) { return std::to_string(n); });
         }},
        {"first call", R"({"first":true})",
         [&](const QByteArray& b) {
             return shown(readFirstCall(200, b), [](bool f) { return f ? "first" : "not first"; });
         }},
        {"backup codes", R"({"backup_codes":["a","b"]})",
         [&](const QByteArray& b) {
             return shown(readBackupCodes(200, b), [](const QStringList& r) { return std::to_string(r.size()); });
         }},
        {"remembered user", R"({"id":"1","name":"Ada","email":"ada@v.test"})",
         [&](const QByteArray& b) {
             // This reader returns an optional and not a result, so the shared helper does not fit
             // and the same word is produced by hand.
             const auto u = LastUser::fromJSON(b);
             return u ? u->name.toStdString() : std::string("refused");
         }},
    };
    const QByteArray notJson("{\"not json");
    for (const Case& c : cases) {
        const std::string plain = c.read(QByteArray::fromStdString(c.body));
        const bool isArray = c.body.front() == '[';
        // The first depth is just one past the limit, which pins the limit itself. The second is
        // far larger and would bring down a reader that goes through the nesting before it checks.
        for (const int depth : {vornix::json::maxDepth + 1, vornix::test::crashDepth}) {
            for (const bool objects : {false, true}) {
                const std::string deep = vornix::test::nestedJson(depth, objects);
                // For {"first":true} and a deep member D this gives {"x":D,"first":true}; for an
                // array it gives [D,{"id":2,"name":"Ben"}]. With D in front, the reader meets the
                // nesting before any of the members it wants.
                const std::string hostile =
                    isArray ? "[" + deep + "," + c.body.substr(1) : R"({"x":)" + deep + "," + c.body.substr(1);
                EXPECT_EQ(c.read(QByteArray::fromStdString(hostile)), c.read(notJson)) << c.name << " depth " << depth;
            }
        }
        // Guards the comparison above: if a reader gave the same text for good and bad bodies, the
        // equality would hold without proving anything.
        EXPECT_NE(plain, c.read(notJson)) << c.name << ": the answer without the deep member must read differently";
    }
}

} // namespace
} // namespace vornix::test
