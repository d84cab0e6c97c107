// The client against the real development service on an ephemeral loopback port.
#include <gtest/gtest.h>

#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <nlohmann/json.hpp>

#include "ApiFixture.h"
#include "Platform/NotificationCenter.h"
#include "VornixCore/events/SessionEventKind.h"
#include "support/DevServerFixture.h"
#include "support/TestUtil.h"
#include "tools/devserver/lib/DevCrypto.h"
#include "tools/devserver/lib/DevServer.h"

namespace vornix::test {
namespace {

using api::VornixAPIError;
using Kind = api::VornixAPIError::Kind;
using devserver::DevServer;

// Runs the client's operations end to end against a development service started for each test, and
// checks both the answer the caller gets and, where it matters, what the service's store holds.
// SetUp starts the server and points a client at its port. Signing in leaves a token in the
// keyring, and the later calls of a test depend on it. Mailed codes and links are read back over
// HTTP from the mailbox route. Each test body is one ordered script: later steps rely on the
// accounts, contacts and requests that earlier ones left behind.
class DevServerFlow : public ApiFixture {
protected:
    // The base goes first because makeClient hands the client the preferences suite it opens. The
    // server comes before the client because the base URL carries a port that is known only once
    // the server listens.
    void SetUp() override
    {
        ApiFixture::SetUp();
        // A fatal failure inside a helper returns only from that helper. This wrapper returns from
        // SetUp as well, so a failed start does not go on to use the server.
        ASSERT_NO_FATAL_FAILURE(startSeededDevServer(server));
        makeClient(server->baseURL());
    }

    // The base goes first: it processes events until the client's open requests have finished, and
    // those need a server that still answers.
    void TearDown() override
    {
        ApiFixture::TearDown();
        server.reset();
    }

    // The newest mail to `to`, read the way a test harness does: from the loopback mailbox route.
    nlohmann::json latestMail(const QString& to)
    {
        QNetworkAccessManager nam;
        QNetworkReply* reply =
            nam.get(QNetworkRequest(QUrl(server->baseURL() + QStringLiteral("/dev/mailbox?to=") + to)));
        // The reply advances only as events are processed. Reading it earlier could hand the
        // parser a partial or empty body.
        EXPECT_TRUE(waitUntil([&] { return reply->isFinished(); }));
        const auto box = nlohmann::json::parse(reply->readAll().toStdString());
        delete reply;
        // The last entry is taken as the newest. At least one mail to the address must already
        // have been sent, since an empty array has no last element.
        return box["messages"].back();
    }

    // Joins the two halves of a sign-in: the challenge returned by the request and the code from
    // the mail go back together. Checks here are EXPECTs because a fatal assertion cannot be used
    // in a function that returns a value. A refused exchange yields a default user.
    api::VornixUser signInByCode(const QString& email)
    {
        const auto challenge = await(client->requestMagicLink(email));
        EXPECT_TRUE(challenge.ok());
        const QString code = QString::fromStdString(latestMail(email)["code"].get<std::string>());
        const auto user = await(client->exchangeCode(email, code, challenge.value(), std::nullopt, std::nullopt));
        EXPECT_TRUE(user.ok()) << (user.ok() ? "" : user.error().errorDescription().toStdString());
        return user.ok() ? user.value() : api::VornixUser{};
    }

    // Tests also reach into it directly, for its store, its token lookup and its clock and call
    // hooks.
    std::unique_ptr<DevServer> server;
};

TEST_F(DevServerFlow, SignInByCodeReadTheAccountUploadALogAndSignOut)
{
    int authChanges = 0;
    // Registered before the sign-in so that the first change is counted. The counter is declared
    // earlier and so outlives the observer that writes to it.
    platform::ScopedObserver observer(api::vornixAuthStateChanged,
                                      [&](const platform::Notification&) { ++authChanges; });

    const api::VornixUser user = signInByCode(QStringLiteral("ben@vornix.test"));
    EXPECT_EQ(user.id, QStringLiteral("2"));
    // Between sign-in and sign-out the token lives in the credential store.
    const auto stored = keyring.get(QStringLiteral("apiToken"));
    ASSERT_TRUE(stored.has_value());
    // Ids are strings in the client and numbers in the service: "2" and 2 are the same account.
    EXPECT_EQ(server->userForToken(*stored), 2);
    // Polled, so the test does not depend on the notification having arrived by the time the
    // sign-in returns.
    EXPECT_TRUE(waitUntil([&] { return authChanges == 1; }));
    EXPECT_EQ(client->lastSignedInUser()->email, QStringLiteral("ben@vornix.test"));

    const auto me = await(client->fetchMe());
    ASSERT_TRUE(me.ok());
    EXPECT_EQ(me.value().name, QStringLiteral("Ben Okafor"));
    EXPECT_TRUE(me.value().flightRecorder);
    EXPECT_EQ(me.value().firstCallPending, true);
    // Read before the test fetches the friend list, so the count must not depend on that call.
    EXPECT_EQ(client->contactsCount(), 1);

    const auto friends = await(client->fetchFriends());
    ASSERT_TRUE(friends.ok());
    ASSERT_EQ(friends.value().size(), 1u);
    EXPECT_EQ(friends.value()[0].email, QStringLiteral("ada@vornix.test"));
    EXPECT_EQ(friends.value()[0].id, QStringLiteral("1"));

    const auto turn = await(client->fetchTurnCredentials());
    ASSERT_TRUE(turn.ok());
    // The part after the last colon is the id of the signed-in account.
    EXPECT_TRUE(turn.value().username.endsWith(QStringLiteral(":2")));
    EXPECT_FALSE(turn.value().credential.isEmpty());
    EXPECT_EQ(turn.value().ttl, 86400);
    EXPECT_FALSE(turn.value().uris.isEmpty());

    events::SessionLogMetadata metadata;
    metadata.filename = QStringLiteral("20261213-140000-Ada.json");
    metadata.startDate = QDateTime::currentDateTimeUtc();
    metadata.role = QStringLiteral("host");
    metadata.localUserId = QStringLiteral("2");
    metadata.localUserName = QStringLiteral("Ben Okafor");
    // Set by hand, and has to match the two events listed below.
    metadata.eventCount = 2;
    std::vector<events::SessionEvent> log = {
        {QDateTime::currentDateTimeUtc(), 0.0,
         events::kinds::SessionStarted{QStringLiteral("host"), QStringLiteral("2"), QStringLiteral("Ben"), {}, {}},
         std::nullopt},
        {QDateTime::currentDateTimeUtc(), 1.5, events::kinds::IceRestart{QStringLiteral("network change")},
         QStringLiteral("peer-1")},
    };
    // Empty means the callback has not run yet, which a plain bool could not tell from a refusal.
    std::optional<bool> accepted;
    client->uploadSessionLog(metadata, log, [&](bool ok) { accepted = ok; });
    ASSERT_TRUE(waitUntil([&] { return accepted.has_value(); }));
    EXPECT_TRUE(*accepted);
    ASSERT_EQ(server->store().sessionLogs().size(), 1u);
    const auto& uploaded = server->store().sessionLogs().begin()->second;
    // The log holds only two events, so the seven categories are not just those that occur in it.
    EXPECT_EQ(uploaded["categories"].size(), 7u);
    EXPECT_EQ(uploaded["events"][1]["category"], "connection");
    // This event was built with "peer-1"; the uploaded form must leave the peer out.
    EXPECT_FALSE(uploaded["events"][1].contains("peerId"));

    client->submitFeedback(QStringLiteral("rating"), std::nullopt, 5, std::nullopt, QStringLiteral("s-1"));
    stats::SessionMetrics metrics;
    metrics.bytesSentSamples = {100, 2048};
    metrics.connectedAt = clock.wallNow().addSecs(-90); // still running: the duration is up to the client's clock
    client->reportSessionMetrics(metrics, QStringLiteral("1"), QStringLiteral("call-9"), 1);
    // Neither call reports back to the test, so the store is polled until both have arrived, in
    // either order.
    ASSERT_TRUE(waitUntil(
        [&] { return server->store().feedbacks().size() == 1 && server->store().sessionMetrics().size() == 1; }));
    EXPECT_EQ(server->store().feedbacks()[0]["rating"], 5);
    // The last of the samples 100 and 2048, not their sum of 2148.
    EXPECT_EQ(server->store().sessionMetrics()[0]["bytes_sent"], 2048);
    EXPECT_EQ(server->store().sessionMetrics()[0]["session_id"], "call-9");
    // Nothing advances the manual clock in this test, so the duration is exactly 90 however long
    // the upload takes.
    EXPECT_EQ(server->store().sessionMetrics()[0]["duration_seconds"], 90);

    await(client->logout());
    EXPECT_FALSE(keyring.get(QStringLiteral("apiToken")).has_value());
    // The copy taken after sign-in is needed here, as the keyring no longer has the token.
    EXPECT_FALSE(server->userForToken(*stored).has_value()); // the service forgot it too
    EXPECT_TRUE(waitUntil([&] { return authChanges == 2; }));

    // Signed out, uploads send nothing and say so at once.
    accepted.reset();
    // With the earlier true cleared, false can only come from this call, and the check below runs
    // without waiting for events.
    client->uploadSessionLog(metadata, log, [&](bool ok) { accepted = ok; });
    EXPECT_EQ(accepted, false);
}

TEST_F(DevServerFlow, SignInRefusalsReachTheCallerAsTheirOwnErrors)
{
    const auto challenge = await(client->requestMagicLink(QStringLiteral("ada@vornix.test")));
    ASSERT_TRUE(challenge.ok());
    const auto mail = latestMail(QStringLiteral("ada@vornix.test"));
    const QString link = QString::fromStdString(mail["token"].get<std::string>());

    // The link is right and only the device challenge differs. This refusal must not use the link
    // up, because the same link has to succeed two steps later.
    auto r = await(client->exchangeToken(link, QStringLiteral("ANOTHER-DEVICE"), std::nullopt, std::nullopt));
    EXPECT_EQ(r.error().kind, Kind::deviceMismatch);
    // The reverse case: the right challenge with a token the service does not know.
    r = await(client->exchangeToken(QStringLiteral("nope"), challenge.value(), std::nullopt, std::nullopt));
    EXPECT_EQ(r.error().kind, Kind::unauthorized);
    r = await(client->exchangeToken(link, challenge.value(), std::nullopt, std::nullopt));
    ASSERT_TRUE(r.ok());
    r = await(client->exchangeToken(link, challenge.value(), std::nullopt, std::nullopt));
    EXPECT_EQ(r.error().kind, Kind::expired); // a link works once

    const auto login = await(client->login(QStringLiteral("ada@vornix.test"), QStringLiteral("wrong")));
    // The same kind as for an unknown link, so the text is checked too.
    EXPECT_EQ(login.error().kind, Kind::unauthorized);
    EXPECT_EQ(login.error().errorDescription(), QStringLiteral("Invalid email or password"));
}

TEST_F(DevServerFlow, SecondFactorSetUpThenAskedForAtSignIn)
{
    ASSERT_TRUE(await(client->login(QStringLiteral("ada@vornix.test"), QStringLiteral("ada-dev-password"))).ok());
    const auto setup = await(client->setupTwoFactor());
    ASSERT_TRUE(setup.ok());
    EXPECT_TRUE(setup.value().provisioningURI.startsWith(QStringLiteral("otpauth://totp/")));
    // A multiple of 30 (56,666,667 × 30), so the clock starts exactly on a step boundary and
    // adding 30 seconds lands on the start of the next step.
    const QDateTime start = QDateTime::fromSecsSinceEpoch(1'700'000'010, Qt::UTC);
    QDateTime now = start;
    // The lambda holds a reference, so assigning to now moves the service's time. Between
    // assignments time stands still and a computed code cannot run out midway.
    server->store().setClock([&now] { return now; });
    // Each use of a code moves the clock to the next 30-second step: a code is good once.
    const auto code = [&] { return devserver::totpCode(*devserver::base32Decode(setup.value().secret), now); };
    // A refused code leaves the pending setup in place: the next line enables it with the same
    // secret.
    EXPECT_EQ(await(client->enableTwoFactor(QStringLiteral("12"))).error(), VornixAPIError::invalidResponse(422));
    ASSERT_TRUE(await(client->enableTwoFactor(code())).ok());
    // Enabling used up this step's code, so the sign-in below needs the one from the next step.
    now = now.addSecs(30);
    EXPECT_EQ(await(client->setupTwoFactor()).error().kind, Kind::twoFactorAlreadyEnabled);

    const auto challenge = await(client->requestMagicLink(QStringLiteral("ada@vornix.test")));
    const QString emailed =
        QString::fromStdString(latestMail(QStringLiteral("ada@vornix.test"))["code"].get<std::string>());
    // The same e-mailed code serves all three exchanges: being asked for the second factor, or
    // getting it wrong, must not consume it.
    auto r = await(client->exchangeCode(QStringLiteral("ada@vornix.test"), emailed, challenge.value(), std::nullopt,
                                        std::nullopt));
    EXPECT_EQ(r.error().kind, Kind::otpRequired);
    // The fixed wrong code could happen to be the current one, so "111111" is sent when the real
    // code is "000000".
    r = await(
        client->exchangeCode(QStringLiteral("ada@vornix.test"), emailed, challenge.value(), std::nullopt,
                             code() == QLatin1String("000000") ? QStringLiteral("111111") : QStringLiteral("000000")));
    EXPECT_EQ(r.error().kind, Kind::otpInvalid);
    r = await(
        client->exchangeCode(QStringLiteral("ada@vornix.test"), emailed, challenge.value(), std::nullopt, code()));
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r.value().otpEnabled);

    // With neither password nor code the request is refused; the password alone is enough for the
    // two calls that follow.
    EXPECT_EQ(await(client->disableTwoFactor(std::nullopt, std::nullopt)).error().kind, Kind::reauthenticationRequired);
    const auto codes = await(client->regenerateBackupCodes(QStringLiteral("ada-dev-password"), std::nullopt));
    ASSERT_TRUE(codes.ok());
    EXPECT_EQ(codes.value().size(), 10);
    EXPECT_TRUE(await(client->disableTwoFactor(QStringLiteral("ada-dev-password"), std::nullopt)).ok());
}

TEST_F(DevServerFlow, ProfileContactsInvitationsAndMeetings)
{
    ASSERT_TRUE(await(client->login(QStringLiteral("ada@vornix.test"), QStringLiteral("ada-dev-password"))).ok());

    // The empty third argument clears the display name, which fetchMe then reports as absent
    // rather than as an empty string.
    ASSERT_TRUE(await(client->updateProfile(QStringLiteral("Ada"), QStringLiteral("King"), QString())).ok());
    const auto avatar = await(client->uploadAvatar(QByteArray("\xff\xd8\xff", 3), QStringLiteral("me.jpg")));
    ASSERT_TRUE(avatar.ok());
    ASSERT_TRUE(avatar.value().has_value());
    const auto me = await(client->fetchMe());
    EXPECT_EQ(me.value().name, QStringLiteral("Ada King"));
    EXPECT_FALSE(me.value().displayName.has_value());
    EXPECT_EQ(me.value().avatarURL, avatar.value());
    // A refused current password is the service's 422, not a lost session.
    EXPECT_EQ(await(client->changePassword(QStringLiteral("wrong"), QStringLiteral("long-enough"),
                                           QStringLiteral("long-enough")))
                  .error(),
              VornixAPIError::invalidResponse(422));

    // Contact requests: send, list, refuse a duplicate, resend too soon, cancel.
    ASSERT_TRUE(await(client->sendContactRequest(QStringLiteral("carl@vornix.test"), QStringLiteral("Carl"))).ok());
    const auto dup = await(client->sendContactRequest(QStringLiteral("carl@vornix.test"), QStringLiteral("Carl")));
    EXPECT_EQ(dup.error().kind, Kind::inviteError);
    const auto requests = await(client->fetchContactRequests());
    ASSERT_TRUE(requests.ok());
    // Still one entry: the refused duplicate added nothing.
    ASSERT_EQ(requests.value().outgoing.size(), 1u);
    const api::ContactRequest sent = requests.value().outgoing[0];
    EXPECT_EQ(sent.name, QStringLiteral("Carl"));
    EXPECT_EQ(sent.resendsLeft, 3);
    // Refused although three resends are left, so the remaining count is not the only limit.
    EXPECT_EQ(await(client->resendContactRequest(sent.id)).error().kind, Kind::rateLimited);
    // Also empties the outgoing list, which the count of one after the invitation below relies on.
    EXPECT_TRUE(await(client->cancelContactRequest(sent.id)).ok());

    // Invitations: sent by e-mail, accepted by a new account that signs in with the link.
    ASSERT_TRUE(await(client->sendInvite(QStringLiteral("dora@vornix.test"))).ok());
    const QString inviteToken =
        QString::fromStdString(latestMail(QStringLiteral("dora@vornix.test"))["token"].get<std::string>());
    // The invitation is pending as an outgoing request, once per address.
    const auto pending = await(client->fetchContactRequests());
    ASSERT_TRUE(pending.ok());
    ASSERT_EQ(pending.value().outgoing.size(), 1u);
    EXPECT_EQ(pending.value().outgoing[0].email, QStringLiteral("dora@vornix.test"));
    EXPECT_EQ(pending.value().outgoing[0].resendsLeft, 3);
    // Differs from the invited address only in the case of its first letter, and must still count
    // as the same one.
    EXPECT_EQ(await(client->sendInvite(QStringLiteral("Dora@vornix.test"))).error(),
              VornixAPIError::inviteError(QStringLiteral("You already invited this address")));
    EXPECT_EQ(await(client->sendInvite(QStringLiteral("ben@vornix.test"))).error(),
              VornixAPIError::inviteError(QStringLiteral("Already in your contacts")));
    // Ada is signed in but the invitation went to Dora. Both this outcome and an unknown token
    // come back as values, not as errors.
    EXPECT_EQ(await(client->acceptInvite(inviteToken)).value().kind, api::InviteAcceptance::Kind::sentToAnotherAccount);
    EXPECT_EQ(await(client->acceptInvite(QStringLiteral("no/such"))).value().kind, api::InviteAcceptance::Kind::gone);

    // Meetings and the first call.
    const auto room = await(client->joinMeeting(QStringLiteral("demo-room")));
    ASSERT_TRUE(room.ok());
    EXPECT_FALSE(room.value().sessionId.isEmpty());
    // The error is a variant; std::get throws if it holds another alternative, so the check covers
    // the type of error as well as its value.
    EXPECT_EQ(std::get<api::MeetingJoinError>(await(client->joinMeeting(QStringLiteral("closed-room"))).error()),
              api::MeetingJoinError::closed);
    EXPECT_EQ(std::get<api::MeetingJoinError>(await(client->joinMeeting(QStringLiteral("nowhere"))).error()),
              api::MeetingJoinError::notFound);
    // The claim succeeds once per account: the first call gets true, the repeat gets false without
    // an error.
    EXPECT_EQ(await(client->claimFirstCall()).value(), true);
    EXPECT_EQ(await(client->claimFirstCall()).value(), false);
    EXPECT_EQ(std::get<api::CallLinkError>(await(client->createCallLink()).error()), api::CallLinkError::notInCall);
    // Makes the service regard every user as being in "call-1", so a link can be created without
    // setting up a call.
    server->setInCallProbe([](qint64) { return std::optional<QString>(QStringLiteral("call-1")); });
    const auto link = await(client->createCallLink());
    ASSERT_TRUE(link.ok());
    EXPECT_FALSE(link.value().code.isEmpty());

    // Ben is Ada's only contact by now, as Carl's request was cancelled and Dora's is still
    // pending, so removing him leaves the list empty.
    ASSERT_TRUE(await(client->removeContact(QStringLiteral("2"))).ok());
    EXPECT_TRUE(await(client->fetchFriends()).value().empty());
}

} // namespace
} // namespace vornix::test
