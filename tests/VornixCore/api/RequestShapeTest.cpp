// What the client puts on the wire and how it reads statuses, against a scripted loopback server.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <QRegularExpression>

#include "ApiFixture.h"
#include "Platform/NotificationCenter.h"
#include "ScriptedHttpServer.h"
#include "support/TestUtil.h"

namespace vornix::test {
namespace {

using api::VornixAPIError;
using Kind = api::VornixAPIError::Kind;
using nlohmann::json;

// Each test gets its own fixture object, and so a new scripted server with no recorded requests.
// The usual order is to queue a reply, await one client call, then inspect what the server
// recorded or what the client returned.
class RequestShape : public ApiFixture {
protected:
    void SetUp() override
    {
        // The base set-up runs first; the client is then pointed at this test's own server. Tests
        // that need another address call makeClient again.
        ApiFixture::SetUp();
        makeClient(server.baseURL());
    }
    // The index counts requests from the start of the test, so 0 is the first one. A missing
    // request throws in at(), and a body that is not JSON, an empty one included, throws in
    // parse().
    json sentJson(size_t i = 0) const { return json::parse(server.requests.at(i).body.toStdString()); }
    // Valid only once a request has been recorded, because back() on an empty container is
    // undefined.
    const RecordedRequest& last() const { return server.requests.back(); }

    ScriptedHttpServer server;
};

TEST_F(RequestShape, WithoutATokenAuthorisedRequestsCarryBearerAndNothingElse)
{
    server.enqueue(200, "{}");
    await(client->fetchMe());
    ASSERT_EQ(server.requests.size(), 1u);
    EXPECT_EQ(last().method, "GET");
    EXPECT_EQ(last().target, "/api/v1/me");
    // The header goes out even with no token, as the scheme, a space and nothing more. The
    // trailing space is part of the expected value.
    EXPECT_EQ(last().header("Authorization"), "Bearer ");
    EXPECT_EQ(last().header("User-Agent"), "Vornix/1.2.3 (build 45; Linux 6.1.0)");
    EXPECT_FALSE(last().hasHeader("Content-Type"));

    client->setToken(QStringLiteral("tok-1"));
    server.enqueue(200, "{}");
    await(client->fetchTurnCredentials());
    EXPECT_EQ(last().method, "POST");
    EXPECT_EQ(last().header("Authorization"), "Bearer tok-1");
    EXPECT_FALSE(last().hasHeader("Content-Type"));
    EXPECT_TRUE(last().body.isEmpty());
}

TEST_F(RequestShape, SignInPostsCarryNoAuthorisationEvenWithAToken)
{
    client->setToken(QStringLiteral("stored"));
    server.enqueue(200, "{}");
    const auto challenge = await(client->requestMagicLink(QStringLiteral(" Ada@Example.test ")));
    ASSERT_TRUE(challenge.ok());
    EXPECT_FALSE(last().hasHeader("Authorization"));
    EXPECT_EQ(last().header("Content-Type"), "application/json");
    const json body = sentJson();
    EXPECT_EQ(body["email"], " Ada@Example.test "); // sent unchanged
    EXPECT_EQ(body["device_label"], "test-box");
    // The client makes up the challenge, sends it and hands the same value back. The caller needs
    // it again for the exchange calls below, which send it as device_challenge.
    EXPECT_EQ(body["device_challenge"], challenge.value().toStdString());
    // An upper-case version 4 UUID: the third group must start with 4. The variant digit that
    // opens the fourth group is not checked.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[0-9A-F]{4}-[0-9A-F]{12}$"))
                    .match(challenge.value())
                    .hasMatch());

    // Second-factor and invitation keys: an empty code is left out, an empty invitation is sent.
    server.enqueue(401);
    await(client->exchangeToken(QStringLiteral("t"), QStringLiteral("C"), QString(), QString()));
    // Whole objects are compared, so key order does not matter but an unexpected extra key, such
    // as an empty otp_code, fails the test.
    EXPECT_EQ(sentJson(1), (json{{"token", "t"}, {"device_challenge", "C"}, {"invite_token", ""}}));
    server.enqueue(401);
    // An invitation of nullopt leaves invite_token out altogether, unlike the empty string above,
    // which is sent as "". The last argument arrives as otp_code, separate from the mailed code.
    await(client->exchangeCode(QStringLiteral("e@x"), QStringLiteral("123456"), QStringLiteral("C"), std::nullopt,
                               QStringLiteral("999000")));
    EXPECT_EQ(sentJson(2),
              (json{{"email", "e@x"}, {"code", "123456"}, {"device_challenge", "C"}, {"otp_code", "999000"}}));
    for (const auto& r : server.requests) {
        EXPECT_FALSE(r.hasHeader("Authorization"));
    }
}

TEST_F(RequestShape, MagicLinkRequestFailsOnServerErrorsButNotOnRefusals)
{
    // An empty error means the call must succeed with that status and body.
    struct Case {
        int status;
        QByteArray body;
        std::optional<VornixAPIError> error;
    };
    // A numeric retry_after is used as given, so 30 stays 30. The string "30" is not converted,
    // and like a missing body it falls back to 60.
    const std::vector<Case> cases = {
        {200, "", std::nullopt},
        {422, "{\"error\":\"no\"}", std::nullopt}, // same answer whether or not an account exists
        {404, "", std::nullopt},
        {429, "{\"retry_after\":30}", VornixAPIError::rateLimited(30)},
        {429, "{\"retry_after\":\"30\"}", VornixAPIError::rateLimited(60)},
        {429, "", VornixAPIError::rateLimited(60)},
        {500, "", VornixAPIError::invalidResponse(500)},
        {503, "", VornixAPIError::invalidResponse(503)},
    };
    // All rows share one client, so a 429 must not make it hold back later calls: the 500 row
    // comes straight after three 429s and still expects its own status.
    for (const Case& c : cases) {
        server.enqueue(c.status, c.body);
        const auto r = await(client->requestMagicLink(QStringLiteral("a@b")));
        if (c.error) {
            ASSERT_FALSE(r.ok()) << c.status;
            EXPECT_EQ(r.error(), *c.error) << c.status;
        } else {
            EXPECT_TRUE(r.ok()) << c.status;
        }
    }
}

TEST_F(RequestShape, ValuesInPathsAreOneEncodedSegment)
{
    client->setToken(QStringLiteral("tok"));
    server.enqueue(200, "{}");
    await(client->acceptInvite(QStringLiteral("../call_links?x=1#y")));
    // The slash, question mark, equals sign and hash are all escaped, while the dots stay. Left
    // raw, the question mark would start a query and the hash a fragment, and the "/accept" ending
    // would no longer belong to the path.
    EXPECT_EQ(last().target, "/api/v1/invites/..%2Fcall_links%3Fx%3D1%23y/accept");
    EXPECT_EQ(last().header("Content-Type"), "application/json");
    EXPECT_TRUE(last().body.isEmpty());

    server.enqueue(200, "{\"room_id\":1,\"session_id\":\"s\"}");
    await(client->joinMeeting(QStringLiteral("team sync/%2F")));
    // A percent sign in the input is itself escaped, so "%2F" becomes "%252F". Decoding once on
    // the server then gives back the exact text, with the real slash and the literal "%2F" still
    // distinct.
    EXPECT_EQ(last().target, "/api/v1/meetings/team%20sync%2F%252F/join");
    EXPECT_FALSE(last().hasHeader("Content-Type"));

    server.enqueue(200, "{\"resends_left\":1}");
    await(client->resendContactRequest(QStringLiteral("abc")));
    EXPECT_EQ(last().target, "/api/v1/contact_requests/abc/resend"); // ordinary ids stay as they are

    // "." and ".." would step to another path: refused before sending.
    const size_t before = server.requests.size();
    // Dots are unreserved characters, so percent-encoding would leave both values unchanged and
    // URL resolution would treat them as path steps. That is why they are rejected and not
    // escaped.
    for (const QString& bad : {QStringLiteral("."), QStringLiteral("..")}) {
        const auto r = await(client->removeContact(bad));
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().kind, Kind::invalidURL);
    }
    EXPECT_EQ(server.requests.size(), before);
}

TEST_F(RequestShape, AvatarUploadIsOneMultipartPartWithAFreshBoundaryAndASafeFileName)
{
    client->setToken(QStringLiteral("tok"));
    // Four raw bytes and the four letters "jpeg" make 8. The last hex escape ends at "j" because
    // that is not a hex digit.
    const QByteArray image("\xff\xd8\xff\xe0jpeg", 8);
    server.enqueue(200, "{\"avatar_url\":\"http://127.0.0.1/a.jpg\"}");
    const auto first = await(client->uploadAvatar(image, QStringLiteral("me.jpg")));
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(first.value(), QUrl(QStringLiteral("http://127.0.0.1/a.jpg")));
    // The status alone decides success here: an unreadable body gives an ok result that holds no
    // URL.
    server.enqueue(200, "not json");
    const auto second = await(client->uploadAvatar(image, QStringLiteral("a\"b\r\nX-Evil: 1.jpg")));
    ASSERT_TRUE(second.ok());
    EXPECT_FALSE(second.value().has_value()); // an accepted upload never fails on its answer

    QByteArray boundaries[2];
    for (int i = 0; i < 2; ++i) {
        const RecordedRequest& r = server.requests[i];
        EXPECT_EQ(r.method, "PATCH");
        const QByteArray type = r.header("Content-Type");
        ASSERT_TRUE(type.startsWith("multipart/form-data; boundary="));
        // 30 is the length of "multipart/form-data; boundary=", so what remains is the boundary
        // itself.
        boundaries[i] = type.mid(30);
        EXPECT_EQ(r.body.count(boundaries[i]), 2) << "opening and closing lines";
    }
    EXPECT_NE(boundaries[0], boundaries[1]);
    const QByteArray b = boundaries[0];
    EXPECT_EQ(server.requests[0].body, "--" + b
                                           + "\r\nContent-Disposition: form-data; name=\"profile_image\"; "
                                             "filename=\"me.jpg\"\r\nContent-Type: image/jpeg\r\n\r\n"
                                           + image + "\r\n--" + b + "--\r\n");
    // The 6 is the length of "me.jpg". The 179 is 107 bytes of fixed framing plus the boundary
    // twice at 36 characters each, so this check also fixes the boundary length. With the 8 image
    // bytes the body is 193 bytes.
    EXPECT_EQ(server.requests[0].body.size(), image.size() + 179 + 6);
    // The quote, the carriage return and the line feed each become one underscore, while the colon
    // and space stay. Unreplaced, the quote would end the file name and the line break would start
    // a new part header.
    EXPECT_TRUE(server.requests[1].body.contains("filename=\"a_b__X-Evil: 1.jpg\"\r\n"));
    EXPECT_FALSE(server.requests[1].body.contains("\r\nX-Evil"));
}

TEST_F(RequestShape, ReauthenticatedCallsSendOnlyWhatIsGiven)
{
    server.enqueue(204);
    // An empty string and an absent value both produce no key, yet the DELETE still carries an
    // empty JSON object and its content type.
    EXPECT_TRUE(await(client->disableTwoFactor(QString(), std::nullopt)).ok());
    EXPECT_EQ(last().method, "DELETE");
    EXPECT_EQ(last().body, "{}");
    EXPECT_EQ(last().header("Content-Type"), "application/json");

    server.enqueue(403, "{\"error\":\"Wrong password\"}");
    const auto r = await(client->regenerateBackupCodes(QStringLiteral("pw"), QStringLiteral("123456")));
    EXPECT_EQ(sentJson(1), (json{{"current_password", "pw"}, {"code", "123456"}}));
    ASSERT_FALSE(r.ok());
    // The text under "error" in the reply becomes the message of the forbidden error.
    EXPECT_EQ(r.error(), VornixAPIError::forbidden(QStringLiteral("Wrong password")));

    server.enqueue(204);
    await(client->updateProfile(QStringLiteral("A"), QStringLiteral("B"), QString()));
    // Here an empty value is sent and not left out, in contrast to the empty argument of
    // disableTwoFactor.
    EXPECT_EQ(sentJson(2), (json{{"first_name", "A"}, {"last_name", "B"}, {"display_name", ""}}));
    server.enqueue(204);
    await(client->respondToContactRequest(QStringLiteral("7"), false));
    EXPECT_EQ(last().target, "/api/v1/contact_requests/7");
    EXPECT_EQ(sentJson(3), (json{{"status", "declined"}}));
}

TEST_F(RequestShape, AnyStatusIsAnAnswerAndOnlyTransportFailuresAreNetworkErrors)
{
    server.enqueue(500, "oops");
    const auto r = await(client->fetchFriends());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), VornixAPIError::invalidResponse(500));

    // Nobody listens on this port any more.
    quint16 deadPort = 0;
    {
        // The short-lived server supplies a port number that was really in use. It must be copied
        // out before the scope ends and the server is destroyed.
        ScriptedHttpServer gone;
        deadPort = gone.port();
    }
    makeClient(QStringLiteral("http://127.0.0.1:%1").arg(deadPort));
    const auto refused = await(client->fetchFriends());
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind, Kind::networkError);
    EXPECT_FALSE(refused.error().errorDescription().isEmpty());
}

TEST_F(RequestShape, RedirectsNeverCarryTheTokenToAnotherOrigin)
{
    // Same machine but a different port, which is enough to make it another origin.
    ScriptedHttpServer other;
    client->setToken(QStringLiteral("secret-token"));
    server.enqueue(CannedReply{302, {}, {{"Location", other.baseURL().toUtf8() + "/api/v1/me"}}});
    const auto r = await(client->fetchMe());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), VornixAPIError::invalidResponse(302));
    // A request of our own to the other origin afterwards: had the redirect been followed, its
    // request would have come first.
    makeClient(other.baseURL());
    other.enqueue(200, "[]");
    ASSERT_TRUE(await(client->fetchFriends()).ok());
    // Looking at the other server right after the 302 would prove little, since a followed request
    // might still be on its way. A completed call gives it time to show up, and the count must
    // still be one.
    ASSERT_EQ(other.requests.size(), 1u);
    EXPECT_EQ(other.requests[0].target, "/api/v1/friends");
}

TEST_F(RequestShape, ClearTextHttpOnlyToThisMachine)
{
    // A private network address counts as remote, and a base that cannot be parsed or has no
    // scheme gives the same error as a forbidden one.
    for (const QString& base : {QStringLiteral("http://example.com"), QStringLiteral("http://10.0.0.5:3000"),
                                QStringLiteral("http://[bad"), QStringLiteral("no scheme")}) {
        makeClient(base);
        const auto r = await(client->fetchMe());
        ASSERT_FALSE(r.ok()) << base.toStdString();
        EXPECT_EQ(r.error().kind, Kind::invalidURL) << base.toStdString();
    }
    for (const QString& base : {QStringLiteral("https://vornix.app"), QStringLiteral("http://localhost:1"),
                                QStringLiteral("http://127.0.0.2:1"), QStringLiteral("http://[::1]:1")}) {
        makeClient(base);
        EXPECT_TRUE(client->buildURL(QStringLiteral("/api/v1/me")).ok()) << base.toStdString();
    }
    // The base URL is used unchanged: a trailing slash gives two.
    makeClient(QStringLiteral("https://vornix.app/"));
    EXPECT_EQ(client->buildURL(QStringLiteral("/api/v1/me")).value().toString(),
              QStringLiteral("https://vornix.app//api/v1/me"));
}

TEST_F(RequestShape, ProfileReadStoresTheUserAndA401SignsOut)
{
    client->setToken(QStringLiteral("tok"));
    // Seeds the stored setting, so that the later check for its absence has something to be
    // removed.
    defaults().setString(QStringLiteral("vornixApiToken"), QStringLiteral("old"));
    server.enqueue(200, "{\"id\":42,\"name\":\"Ada L\",\"first_call_at\":null,\"contacts_count\":3}");
    const auto me = await(client->fetchMe());
    ASSERT_TRUE(me.ok());
    // The numeric id in the reply is kept as text.
    EXPECT_EQ(client->currentUserId(), QStringLiteral("42"));
    EXPECT_EQ(client->currentUserName(), QStringLiteral("Ada L"));
    EXPECT_EQ(client->contactsCount(), 3);
    // A null first_call_at is read as a first call that has not happened yet.
    EXPECT_EQ(client->currentUser()->firstCallPending, true);

    server.enqueue(204);
    // The failed read leaves the user from the earlier 200 in place; the 401 below is what clears
    // it.
    EXPECT_EQ(await(client->fetchMe()).error(), VornixAPIError::invalidResponse(204)); // only 200 succeeds
    EXPECT_TRUE(client->currentUser().has_value());

    server.enqueue(401);
    EXPECT_EQ(await(client->fetchMe()).error().kind, Kind::unauthorized);
    EXPECT_FALSE(client->currentUser().has_value());
    EXPECT_FALSE(client->isAuthenticated());
    EXPECT_FALSE(defaults().contains(QStringLiteral("vornixApiToken")));
    EXPECT_EQ(client->contactsCount(), 3); // kept: the caller announces the signed-out state
}

TEST_F(RequestShape, LogoutWithAnUnreachableServerStillClearsEverything)
{
    int notified = 0;
    // The counter is captured by reference, so it is declared before the observer and outlives it.
    platform::ScopedObserver observer(api::vornixAuthStateChanged, [&](const platform::Notification&) { ++notified; });
    server.enqueue(
        201, R"({"token":"tok","user":{"id":7,"email":"a@b","display_name":"","name":"Ann"},"contacts_count":2})");
    ASSERT_TRUE(await(client->login(QStringLiteral("a@b"), QStringLiteral("pw"))).ok());
    // The notification may arrive after the awaited call has finished, so the count is polled and
    // not read at once.
    ASSERT_TRUE(waitUntil([&] { return notified == 1; }));

    server.enqueue(CannedReply{.hangUp = true}); // the server is gone
    await(client->logout());
    EXPECT_FALSE(client->isAuthenticated());
    EXPECT_FALSE(client->currentUser().has_value());
    // An explicit logout resets the count, whereas a 401 on the profile read leaves it alone.
    EXPECT_EQ(client->contactsCount(), 0);
    EXPECT_TRUE(waitUntil([&] { return notified == 2; }));
    // Remembered for the sign-in screen under the base URL in force, present-but-empty display name kept.
    const auto last = client->lastSignedInUser();
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(last->id, QStringLiteral("7"));
    // A null QString equals an empty one, so this checks for an empty name. A fallback to the
    // "name" field would have given "Ann".
    EXPECT_EQ(last->name, QString());

    // Without a token nothing happens at all: a sign-in after it is the only change heard.
    await(client->logout());
    server.enqueue(
        201, R"({"token":"tok","user":{"id":7,"email":"a@b","display_name":"","name":"Ann"},"contacts_count":2})");
    ASSERT_TRUE(await(client->login(QStringLiteral("a@b"), QStringLiteral("pw"))).ok());
    // Two changes were counted before, so this sign-in makes the third. Waiting for at least 3
    // lets a surplus show up as a wrong count in the next check and not as a timeout.
    ASSERT_TRUE(waitUntil([&] { return notified >= 3; }));
    EXPECT_EQ(notified, 3);
}

} // namespace
} // namespace vornix::test
