// The development service over real loopback HTTP: bearer checks, the /cable handshake gate,
// sign-in bound to the device challenge, path segments, body caps and seeding.
#include <gtest/gtest.h>

#include <QMessageAuthenticationCode>
#include <QTcpSocket>
#include <QWebSocket>

#include "support/DevServerFixture.h"
#include "tools/devserver/lib/DevCrypto.h"

namespace vornix::test {
namespace {

using devserver::MailMessage;
using nlohmann::json;

// Call sites pass a brace list, which nlohmann turns into an object when each entry is a pair that
// starts with a string.
QByteArray body(const json& j)
{
    return QByteArray::fromStdString(j.dump());
}

class DevServerRest : public DevServerTest {};

TEST_F(DevServerRest, EveryAuthorisedRouteRefusesMissingOrWrongTokens)
{
    const QString token = signIn(QStringLiteral("ada@vornix.test"), QStringLiteral("ada-dev-password"));
    // The last two carry a valid token under another scheme and under a lower-case "bearer", so
    // they are refused for the scheme alone: it must match exactly, case included.
    const std::vector<QByteArray> refused = {
        "", "Bearer", "Bearer ", "Bearer nope", "Basic " + token.toUtf8(), "bearer " + token.toUtf8()};
    // These requests have no body, so a 401 on the POST routes also shows that the token is
    // checked before the content.
    for (const auto& [method, path] : std::vector<std::pair<QByteArray, QString>>{{"GET", "/api/v1/me"},
                                                                                  {"GET", "/api/v1/friends"},
                                                                                  {"POST", "/api/v1/turn_credentials"},
                                                                                  {"GET", "/api/v1/contact_requests"},
                                                                                  {"POST", "/api/v1/session_logs"},
                                                                                  {"DELETE", "/api/v1/contacts/2"}}) {
        for (const QByteArray& header : refused) {
            std::vector<std::pair<QByteArray, QByteArray>> headers;
            // The empty entry stands for a request with no Authorization header at all, not for
            // one with a blank value.
            if (!header.isEmpty()) {
                headers.emplace_back("Authorization", header);
            }
            const auto r = call(method, path, {}, headers);
            EXPECT_EQ(r.status, 401) << method.toStdString() << " " << path.toStdString() << " with '"
                                     << header.toStdString() << "'";
            EXPECT_EQ(r.header("WWW-Authenticate"), "Bearer");
        }
    }
    // The counterpart to the refusals: the same token works in the right form, so the 401s above
    // came from the header and not from a dead token.
    EXPECT_EQ(authed("GET", QStringLiteral("/api/v1/me"), token).status, 200);

    // Signing out revokes the token.
    EXPECT_EQ(authed("DELETE", QStringLiteral("/api/v1/session"), token).status, 204);
    EXPECT_EQ(authed("GET", QStringLiteral("/api/v1/me"), token).status, 401);
}

TEST_F(DevServerRest, SeedGivesTwoAccountsThatAreEachOthersContacts)
{
    const QString ada = signIn(QStringLiteral("ada@vornix.test"), QStringLiteral("ada-dev-password"));
    const QString ben = signIn(QStringLiteral("ben@vornix.test"), QStringLiteral("ben-dev-password"));
    const auto adaFriends = authed("GET", QStringLiteral("/api/v1/friends"), ada).json();
    const auto benFriends = authed("GET", QStringLiteral("/api/v1/friends"), ben).json();
    // Asserted rather than expected, because indexing an empty const array further down would be
    // undefined behaviour.
    ASSERT_EQ(adaFriends.size(), 1u);
    ASSERT_EQ(benFriends.size(), 1u);
    EXPECT_EQ(adaFriends[0]["email"], "ben@vornix.test");
    EXPECT_EQ(benFriends[0]["email"], "ada@vornix.test");
    EXPECT_EQ(authed("GET", QStringLiteral("/api/v1/me"), ada).json()["contacts_count"], 1);
    // The address is a real account here, so only the password can cause the 401.
    EXPECT_EQ(
        call("POST", QStringLiteral("/api/v1/session"), body({{"email", "ada@vornix.test"}, {"password", "wrong"}}))
            .status,
        401);
}

TEST_F(DevServerRest, SignInByCodeIsBoundToTheDeviceChallengeAndExpires)
{
    const auto request = [&](const char* challenge) {
        return call("POST", QStringLiteral("/api/v1/auth/magic_link"),
                    body({{"email", "ben@vornix.test"}, {"device_challenge", challenge}, {"device_label", "box"}}));
    };
    ASSERT_EQ(request("CHALLENGE-1").status, 200);
    // A copy, so that `mail` stays this first message after the second request below adds another
    // to the mailbox.
    const MailMessage mail = server->store().mailbox().back();
    EXPECT_EQ(mail.to, QStringLiteral("ben@vornix.test"));
    EXPECT_EQ(mail.code.size(), 6);
    EXPECT_TRUE(mail.link.startsWith(QStringLiteral("vornix://auth?token=")));

    // The loopback mailbox route shows the same message to tests.
    const auto box = call("GET", QStringLiteral("/dev/mailbox?to=ben@vornix.test")).json();
    // Exactly one, because only one request for Ben has been made so far; the second request must
    // stay below this check.
    ASSERT_EQ(box["messages"].size(), 1u);
    EXPECT_EQ(box["messages"][0]["code"], mail.code.toStdString());

    const auto exchange = [&](const QString& code, const char* challenge) {
        return call(
            "POST", QStringLiteral("/api/v1/auth/code_exchange"),
            body({{"email", "ben@vornix.test"}, {"code", code.toStdString()}, {"device_challenge", challenge}}));
    };
    // The wrong code has to differ from the mailed one: it is 000000, unless that happens to be
    // the real code, in which case 111111 is sent.
    EXPECT_EQ(exchange(QStringLiteral("000000") == mail.code ? QStringLiteral("111111") : QStringLiteral("000000"),
                       "CHALLENGE-1")
                  .status,
              401);
    // The right code from another device is a conflict (409), not a wrong code (401). Neither
    // failed try may use the code up, since the next exchange must still succeed with it; that is
    // why both come before it.
    EXPECT_EQ(exchange(mail.code, "OTHER-DEVICE").status, 409);
    const auto ok = exchange(mail.code, "CHALLENGE-1");
    ASSERT_EQ(ok.status, 201);
    EXPECT_EQ(ok.json()["user"]["email"], "ben@vornix.test");
    EXPECT_EQ(ok.json()["new_user"], false);
    // A code works once.
    EXPECT_EQ(exchange(mail.code, "CHALLENGE-1").status, 410);

    // The link of a later request expires after its lifetime.
    ASSERT_EQ(request("CHALLENGE-2").status, 200);
    const QString linkToken = server->store().mailbox().back().token;
    // The clock jumps only after the mail is out, so the jump of 16 minutes ages the token. Set
    // before the request, the same clock would issue the token at the later time and it would
    // still be fresh.
    const QDateTime later = QDateTime::currentDateTimeUtc().addSecs(16 * 60);
    server->store().setClock([later] { return later; });
    EXPECT_EQ(call("POST", QStringLiteral("/api/v1/auth/exchange"),
                   body({{"token", linkToken.toStdString()}, {"device_challenge", "CHALLENGE-2"}}))
                  .status,
              410);
    // An unknown token gets 401 where the expired one above got 410, so a client can tell a stale
    // link from a bad one.
    EXPECT_EQ(call("POST", QStringLiteral("/api/v1/auth/exchange"),
                   body({{"token", "unknown"}, {"device_challenge", "CHALLENGE-2"}}))
                  .status,
              401);
}

TEST_F(DevServerRest, SignInRequestsAreRateLimitedAndUnknownAddressesMakeNewAccounts)
{
    // These five use up the allowance for one address; the sixth request, after the loop, is the
    // one that is limited.
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(call("POST", QStringLiteral("/api/v1/auth/magic_link"),
                       body({{"email", "new@vornix.test"}, {"device_challenge", "C"}, {"device_label", "x"}}))
                      .status,
                  200);
    }
    const auto limited = call("POST", QStringLiteral("/api/v1/auth/magic_link"),
                              body({{"email", "new@vornix.test"}, {"device_challenge", "C"}, {"device_label", "x"}}));
    EXPECT_EQ(limited.status, 429);
    // get<int>() throws if the field is missing or not a number, which fails the test as well.
    EXPECT_GT(limited.json()["retry_after"].get<int>(), 0);

    // The refused request must not spoil what was sent before it: the newest mail in the box still
    // signs in.
    const MailMessage mail = server->store().mailbox().back();
    const auto ok = call("POST", QStringLiteral("/api/v1/auth/exchange"),
                         body({{"token", mail.token.toStdString()}, {"device_challenge", "C"}}));
    ASSERT_EQ(ok.status, 201);
    EXPECT_EQ(ok.json()["new_user"], true);

    // Readable JSON with a bad address is 422, while a body that does not parse is 400. The
    // feedback route, tested further down, answers 422 to both kinds.
    EXPECT_EQ(call("POST", QStringLiteral("/api/v1/auth/magic_link"), body({{"email", "not-an-address"}})).status, 422);
    EXPECT_EQ(call("POST", QStringLiteral("/api/v1/auth/magic_link"), "{broken").status, 400);
}

TEST_F(DevServerRest, SecondFactorIsAskedForThenChecked)
{
    // 1'700'000'010 is 56'666'667 × 30, so with the usual TOTP step of 30 seconds this is the
    // first second of a step.
    QDateTime now = QDateTime::fromSecsSinceEpoch(1'700'000'010, Qt::UTC);
    // The service's time stands still at `now`, so no step boundary can fall between computing a
    // code here and the service checking it.
    server->store().setClock([&now] { return now; });
    const QString token = signIn(QStringLiteral("ada@vornix.test"), QStringLiteral("ada-dev-password"));
    const auto setup = authed("POST", QStringLiteral("/api/v1/me/two_factor/setup"), token);
    ASSERT_EQ(setup.status, 200);
    // The secret arrives as base32 text, but the HMAC key is the decoded bytes; codes computed
    // from the text itself would not match.
    const QByteArray key = *devserver::base32Decode(QString::fromStdString(setup.json()["secret"].get<std::string>()));
    const auto codeAt = [&](qint64 offset) { return devserver::totpCode(key, now.addSecs(offset)).toStdString(); };
    // A wrong code leaves the pending setup as it was: the next call turns two-factor on with the
    // same secret.
    EXPECT_EQ(authed("POST", QStringLiteral("/api/v1/me/two_factor/enable"), token, body({{"code", "123"}})).status,
              422);
    ASSERT_EQ(authed("POST", QStringLiteral("/api/v1/me/two_factor/enable"), token, body({{"code", codeAt(0)}})).status,
              200);
    const auto first = authed("POST", QStringLiteral("/api/v1/me/two_factor/backup_codes"), token, "{}");
    ASSERT_EQ(first.status, 200);
    EXPECT_EQ(first.json()["backup_codes"].size(), 10u);
    // While two-factor is on, setup is refused, so a running secret cannot be replaced this way.
    EXPECT_EQ(authed("POST", QStringLiteral("/api/v1/me/two_factor/setup"), token).status, 422);

    ASSERT_EQ(call("POST", QStringLiteral("/api/v1/auth/magic_link"),
                   body({{"email", "ada@vornix.test"}, {"device_challenge", "D"}, {"device_label", "x"}}))
                  .status,
              200);
    const QString link = server->store().mailbox().back().token;
    const auto exchange = [&](const std::string& code) {
        json b{{"token", link.toStdString()}, {"device_challenge", "D"}};
        // An empty string leaves "code" out of the body, which is how a client asks before it
        // knows that a second factor is needed.
        if (!code.empty()) {
            b["code"] = code;
        }
        return call("POST", QStringLiteral("/api/v1/auth/exchange"), body(b));
    };
    const auto asked = exchange("");
    // 200 and not 201: nobody is signed in yet. The link token has to survive this answer and the
    // refusal after it, because all three exchanges use the same one.
    EXPECT_EQ(asked.status, 200);
    EXPECT_EQ(asked.json()["otp_required"], true);
    // The code that turned two-factor on is used up.
    const auto reused = exchange(codeAt(0));
    // With the clock frozen this code is still within its time step, so what rules it out is its
    // earlier use in the enable call.
    EXPECT_EQ(reused.status, 422);
    EXPECT_EQ(reused.json()["otp_required"], true);
    // A backup code works once.
    const std::string backup = first.json()["backup_codes"][0];
    EXPECT_EQ(exchange(backup).status, 201);

    // Turning it off needs the password or a code.
    EXPECT_EQ(authed("DELETE", QStringLiteral("/api/v1/me/two_factor/disable"), token, "{}").status, 422);
    // 422 and not 401, since the bearer token is good and only the extra proof is wrong. The
    // session from before two-factor was turned on keeps working throughout.
    EXPECT_EQ(
        authed("DELETE", QStringLiteral("/api/v1/me/two_factor/disable"), token, body({{"current_password", "wrong"}}))
            .status,
        422);
    EXPECT_EQ(authed("DELETE", QStringLiteral("/api/v1/me/two_factor/disable"), token,
                     body({{"current_password", "ada-dev-password"}}))
                  .status,
              200);
}

TEST_F(DevServerRest, RelayCredentialsAreTimeLimitedHmacsOfTheConfiguredSecret)
{
    // Set through the reference that turn() returns, so the running service sees it on its next
    // request.
    server->store().turn().secret = "configured-secret";
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    server->store().setClock([now] { return now; });
    const QString token = signIn(QStringLiteral("ben@vornix.test"), QStringLiteral("ben-dev-password"));
    const auto r = authed("POST", QStringLiteral("/api/v1/turn_credentials"), token).json();
    // The name is the expiry time and the account id: 1'700'000'000 + 86'400 seconds =
    // 1'700'086'400, then Ben's id, 2. The fixed clock is what makes this text, and the HMAC over
    // it, predictable.
    EXPECT_EQ(r["username"], "1700086400:2");
    // base64(HMAC-SHA1("configured-secret", "1700086400:2")), as a TURN server computes it.
    const QByteArray expected =
        QMessageAuthenticationCode::hash("1700086400:2", "configured-secret", QCryptographicHash::Sha1).toBase64();
    EXPECT_EQ(r["credential"], expected.toStdString());
    EXPECT_EQ(r["ttl"], 86400);
    EXPECT_FALSE(r["uris"].empty());

    // Without a secret the route reports itself unavailable instead of handing out credentials
    // signed with an empty key.
    server->store().turn().secret.clear();
    EXPECT_EQ(authed("POST", QStringLiteral("/api/v1/turn_credentials"), token).status, 503);
}

TEST_F(DevServerRest, PathSegmentsArriveDecodedAsOneSegment)
{
    const QString ada = signIn(QStringLiteral("ada@vornix.test"), QStringLiteral("ada-dev-password"));
    // An encoded "/" stays inside the segment: this reaches the invitation route, not another one.
    const auto r = authed("POST", QStringLiteral("/api/v1/invites/a%2F..%2Fcall_links/accept"), ada);
    // The status alone proves little, as a path without a route is 404 too (see below). The error
    // text is what shows that the invitation route took the whole segment.
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.json()["error"], "no such invitation");
    EXPECT_EQ(authed("GET", QStringLiteral("/api/v1/nothing/here"), ada).status, 404);
    // A known path with a method it does not support is 405, unlike the unknown path above.
    EXPECT_EQ(authed("PUT", QStringLiteral("/api/v1/me"), ada).status, 405);
}

TEST_F(DevServerRest, BadInputGetsClientErrorsNeverACrash)
{
    const QString ada = signIn(QStringLiteral("ada@vornix.test"), QStringLiteral("ada-dev-password"));
    // The cap is 1024 bytes: the body of 4096 is refused for its size, while the junk bodies
    // below, at most 11 bytes, get past it and fail on their content.
    server->setMaxBodyBytes(1024);
    EXPECT_EQ(authed("POST", QStringLiteral("/api/v1/feedbacks"), ada, QByteArray(4096, 'x')).status, 413);
    // One body that is not JSON, one that is JSON but not an object, and one object whose field
    // has the wrong type and which lacks what the routes need.
    for (const QByteArray& junk : {QByteArray("not json"), QByteArray("[]"), QByteArray("{\"kind\": 5}")}) {
        EXPECT_EQ(authed("POST", QStringLiteral("/api/v1/feedbacks"), ada, junk).status, 422);
        EXPECT_EQ(authed("POST", QStringLiteral("/api/v1/session_logs"), ada, junk).status, 422);
        EXPECT_EQ(authed("PATCH", QStringLiteral("/api/v1/me"), ada, junk).status, 422);
        EXPECT_EQ(authed("POST", QStringLiteral("/api/v1/contact_requests"), ada, junk).status, 422);
    }
    EXPECT_EQ(authed("PATCH", QStringLiteral("/api/v1/me/avatar"), ada, "no multipart").status, 422);
    // After all the refusals the server still answers, and the session is still valid.
    EXPECT_EQ(authed("GET", QStringLiteral("/api/v1/me"), ada).status, 200);
}

TEST(DevServerSeed, RefusesMalformedSeeds)
{
    // The store is used directly here, without a server. The refused seeds are, in order, a top
    // level that is not an object, an account without id and email, a contact pair naming the
    // unknown account 9, and a file that does not exist.
    devserver::DevStore store;
    QString error;
    EXPECT_FALSE(store.loadSeed(json::array(), &error));
    EXPECT_FALSE(store.loadSeed(json{{"accounts", json::array({json{{"first_name", "x"}}})}}, &error));
    EXPECT_FALSE(store.loadSeed(json{{"accounts", json::array({json{{"id", 1}, {"email", "a@b"}}})},
                                     {"contacts", json::array({json::array({1, 9})})}},
                                &error));
    EXPECT_FALSE(store.loadSeedFile(QStringLiteral("/nonexistent/seed.json"), &error));
    // The same account as in the refused contact seed, so it was the pair (1, 9) that failed
    // there. It also shows that a store can still load a good seed after refusing bad ones.
    EXPECT_TRUE(store.loadSeed(json{{"accounts", json::array({json{{"id", 1}, {"email", "a@b"}}})}}, &error));
}

// The signalling endpoint: the token is checked before the WebSocket handshake.
class DevServerCable : public DevServerTest {
protected:
    void SetUp() override
    {
        DevServerTest::SetUp();
        // The handler is given ownership of each socket. Keeping them in `sockets` holds the
        // connections open; a socket dropped here would be destroyed when the handler returns.
        server->setCableHandler([this](std::unique_ptr<QWebSocket> socket, qint64 userId) {
            acceptedUsers.push_back(userId);
            sockets.push_back(std::move(socket));
        });
        token = signIn(QStringLiteral("ada@vornix.test"), QStringLiteral("ada-dev-password"));
    }

    // The first line of the server's answer to a raw upgrade request.
    QByteArray rawUpgrade(const QByteArray& target, const QByteArray& extraHeaders)
    {
        // Plain TCP, because the tests compare the raw status line. The socket is local, so the
        // connection ends when this returns, even after a successful handshake.
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, server->port());
        EXPECT_TRUE(waitUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }));
        // Each line in `extraHeaders` must bring its own CRLF: the last "\r\n" is the blank line
        // that ends the request, and without it the server would keep waiting for more headers.
        socket.write("GET " + target
                     + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                       "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
                     + extraHeaders + "\r\n");
        // Waits for a whole line, so that readLine() cannot return half of the status line;
        // trimmed() then removes the line ending.
        EXPECT_TRUE(waitUntil([&] { return socket.canReadLine(); }));
        return socket.readLine().trimmed();
    }

    // Account ids in the order in which the handshakes were accepted.
    std::vector<qint64> acceptedUsers;
    std::vector<std::unique_ptr<QWebSocket>> sockets;
    QString token;
};

TEST_F(DevServerCable, HandshakeNeedsAValidTokenInHeaderOrQuery)
{
    EXPECT_EQ(rawUpgrade("/cable", ""), "HTTP/1.1 401 Unauthorized");
    EXPECT_EQ(rawUpgrade("/cable", "Authorization: Bearer wrong\r\n"), "HTTP/1.1 401 Unauthorized");
    EXPECT_EQ(rawUpgrade("/cable?token=wrong", ""), "HTTP/1.1 401 Unauthorized");
    // An upgrade aimed at a REST route gets neither a REST answer nor a handshake.
    EXPECT_EQ(rawUpgrade("/api/v1/me", "Authorization: Bearer " + token.toUtf8() + "\r\n"), "HTTP/1.1 404 Not Found");
    // None of the refused upgrades reached the handler, so the checks come before it.
    EXPECT_TRUE(acceptedUsers.empty());

    EXPECT_EQ(rawUpgrade("/cable", "Authorization: Bearer " + token.toUtf8() + "\r\n"),
              "HTTP/1.1 101 Switching Protocols");
    // Percent-encoded so that a character such as "+" or "&" in a token could not change the
    // query.
    EXPECT_EQ(rawUpgrade("/cable?token=" + QUrl::toPercentEncoding(token), ""), "HTTP/1.1 101 Switching Protocols");
    // The client can read the 101 before the handler has run, hence the wait. Both entries are 1,
    // Ada's id: header and query lead to the same account.
    ASSERT_TRUE(waitUntil([&] { return acceptedUsers.size() == 2; }));
    EXPECT_EQ(acceptedUsers, (std::vector<qint64>{1, 1}));

    // A plain GET without upgrade headers is told to upgrade (426). It carries no token, so this
    // answer comes ahead of the token check.
    EXPECT_EQ(call("GET", QStringLiteral("/cable")).status, 426);
}

TEST_F(DevServerCable, AQtWebSocketClientConnectsWithItsBearerHeader)
{
    QWebSocket client;
    QNetworkRequest request(QUrl(QStringLiteral("ws://127.0.0.1:%1/cable").arg(server->port())));
    request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    client.open(request);
    // Both sides are awaited: the client may be connected before the handler has stored the
    // server's socket, and front() on an empty vector is undefined.
    ASSERT_TRUE(waitUntil([&] { return client.state() == QAbstractSocket::ConnectedState && !sockets.empty(); }));
    QString received;
    // Connected before the client sends, since a message that arrives with no slot attached would
    // be lost.
    QObject::connect(sockets.front().get(), &QWebSocket::textMessageReceived, [&](const QString& m) { received = m; });
    client.sendTextMessage(QStringLiteral("{\"command\":\"subscribe\"}"));
    EXPECT_TRUE(waitUntil([&] { return !received.isEmpty(); }));
    client.close();
}

TEST(DevServerNoCable, CableIsNotFoundUntilAHandlerIsSet)
{
    DevServer server;
    server.setEchoMail(false);
    // Port 0 lets the system pick a free port; the call returns the port in use, or 0 on failure.
    ASSERT_NE(server.listenLoopback(0), 0);
    QNetworkAccessManager nam;
    QNetworkReply* reply = nam.get(QNetworkRequest(QUrl(server.baseURL() + QStringLiteral("/cable"))));
    ASSERT_TRUE(waitUntil([&] { return reply->isFinished(); }));
    // The same request gets 426 in the suite above, where a handler is set; here the route does
    // not exist.
    EXPECT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 404);
    delete reply;
}

} // namespace
} // namespace vornix::test
