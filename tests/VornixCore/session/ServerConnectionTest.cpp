// The server connection with fakes at its seams: connecting and reconnecting, the reported status,
// answers of a connection that is gone, relay credential retries, sleep, sign-out and restore.
#include "SessionFakes.h"

#include "VornixCore/api/AuthState.h"
#include "VornixCore/callflow/CoreNotifications.h"
#include "VornixCore/diagnostics/CrashReporter.h"
#include "VornixCore/session/ServerConnection.h"
#include "support/LogCapture.h"
#include "support/LogCheck.h"
#include "support/ManualClock.h"
#include "support/MultiPeerSwitch.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace vornix::session;
using namespace vornix::session::test;
using vornix::api::Result;
using vornix::api::VornixAPIError;
using vornix::callflow::CallFlowMachine;
using vornix::callflow::Friend;
using vornix::callflow::PresenceManager;
using vornix::platform::LogCapture;
using vornix::platform::ManualClock;
using vornix::platform::NotificationCenter;
using vornix::test::logged;
using vornix::test::notLogged;

namespace {

using Friends = Result<std::vector<vornix::api::Friend>>;
using Turn = Result<vornix::api::TurnCredentials>;

// Builds a successful answer from pairs of id and name; the remaining fields of each friend stay
// empty.
Friends friendsList(std::initializer_list<std::pair<const char*, const char*>> entries)
{
    std::vector<vornix::api::Friend> list;
    for (const auto& [id, name] : entries) {
        list.push_back(
            vornix::api::Friend{QString::fromLatin1(id), QString::fromLatin1(name), QString(), std::nullopt});
    }
    return Friends(list);
}

// Only the username varies. Tests use it as a mark to tell which of several answers was taken.
Turn turnSet(const QString& username)
{
    vornix::api::TurnCredentials t;
    t.username = username;
    t.credential = QStringLiteral("pw");
    t.uris = {QStringLiteral("turn:127.0.0.1:3478?transport=udp")};
    return Turn(t);
}

// A failed fetch, shared by the retry checks.
const Turn turnFailure = Turn(VornixAPIError::invalidResponse(503));

// The fixture itself plays two of the server's collaborators, the follow-ups and the client
// factory, so their calls land directly in its counters.
class ServerConnectionTest : public ::testing::Test, public ServerFollowUps, public SignalingClientFactory {
protected:
    void stopCall(const QString& reason) override { stopped << reason; }
    std::unique_ptr<SignalingClient> makeClient(const QString&,
                                                const vornix::callflow::ActiveSessionSource& activeSession) override
    {
        ++made;
        auto client = std::make_unique<FakeSignalingClient>();
        // Keeps the address of the source the server passes in, so that a test can ask later which
        // session id the client would report.
        client->activeSession = &activeSession;
        // Captures the fixture, which is sound because the server is its last member and so is
        // destroyed before the counter.
        client->onDisconnect = [this] { ++disconnected; };
        return client;
    }
    void friendsRefreshed() override { ++refreshed; }

    // Requests a test leaves held are answered while the connection still exists, so their
    // coroutines finish: one suspended for good keeps its frames (a leak the sanitizer reports).
    void TearDown() override
    {
        while (account.friends.waiting() > 0) {
            account.friends.answer(friendsList({}));
        }
        // Answered with a success on purpose: a failed first attempt would schedule a retry and
        // leave its coroutine waiting on the clock.
        while (account.turn.waiting() > 0) {
            account.turn.answer(turnSet(QStringLiteral("late")));
        }
    }

    // The cast holds because each client the server gets comes from makeClient above. Without a
    // client the result is null, which the tests check before using it.
    FakeSignalingClient* current() const { return static_cast<FakeSignalingClient*>(server.signaling()); }
    QStringList names() const
    {
        QStringList out;
        for (const auto& f : presence.allFriends()) {
            out << f.name;
        }
        return out;
    }
    int posts(const QString& name) const { return static_cast<int>(posted.count(name)); }

    ManualClock clock;
    NotificationCenter center;
    QStringList posted;
    // Filled by a lambda that runs during construction, so center and posted must be declared
    // above it. The observers are then also destroyed before the two things they use. The name is
    // captured by value because the loop variable is gone when a notification arrives.
    std::vector<vornix::platform::ScopedObserver> observers = [this] {
        std::vector<vornix::platform::ScopedObserver> list;
        for (const auto& n : {vornix::vornixServerConnectionChanged, vornix::api::vornixAuthStateChanged}) {
            list.emplace_back(
                n, [this, n](const vornix::platform::Notification&) { posted << n; }, center);
        }
        return list;
    }();
    FakeAccount account;
    PresenceManager presence{QStringLiteral("1"), center};
    vornix::test::MultiPeerSwitch multiPeer;
    CallFlowMachine callFlow{multiPeer, clock};
    int made = 0;
    int disconnected = 0;
    QStringList stopped;
    int refreshed = 0;
    // Records the permission and the upload in one list so that their order can be checked;
    // endSession plays no part in these tests.
    struct UploadCalls final : SessionLogs {
        QStringList calls;
        void endSession(const QString&) override {}
        void setCanUpload(bool allowed) override { calls << QStringLiteral("canUpload=%1").arg(allowed); }
        void uploadPendingLogs() override { calls << QStringLiteral("upload"); }
    } logs;
    // Last on purpose: the objects passed to it are constructed earlier and destroyed later than
    // it is. The fixture is passed twice, once for each interface it implements.
    ServerConnection server{account, logs, presence, callFlow, *this, *this, clock, center};
};

TEST_F(ServerConnectionTest, ConnectingReportsTheStatusOnceAndAReconnectReplacesTheClient)
{
    LogCapture capture;
    server.connectToServer();
    ASSERT_TRUE(current());
    EXPECT_EQ(current()->connectedWith, QStringLiteral("token-ada"));
    // The call flow holds the link only weakly, so it is locked to compare; it must be the link of
    // the client just made.
    EXPECT_EQ(callFlow.signaling().lock().get(), current()->link.get());
    EXPECT_EQ(capture.count(QStringLiteral("[E2E] serverConnection status=notConnected")), 1);
    // Connecting asks for the contacts and the relay credentials at once. Both requests are held
    // here until a test answers them.
    EXPECT_EQ(account.friends.waiting(), 1);
    EXPECT_EQ(account.turn.waiting(), 1);

    // The link's flag is set before the change is reported, so the server finds the new state when
    // it works out the status.
    current()->link->subscribed = true;
    server.subscriptionChanged(true);
    EXPECT_TRUE(logged(capture, QStringLiteral("[E2E] serverConnection status=connected")));
    EXPECT_EQ(account.friends.waiting(), 2); // a confirmed subscription fetches the contacts again
    // Counted beforehand, so that the check below measures the one explicit call and not the
    // notices from connecting.
    const int before = posts(vornix::vornixServerConnectionChanged);
    EXPECT_EQ(server.serverConnectionMayHaveChanged(), ServerConnectionStatus::connected);
    EXPECT_EQ(capture.count(QStringLiteral("[E2E] serverConnection status=connected")), 1); // unchanged: not again
    EXPECT_EQ(posts(vornix::vornixServerConnectionChanged), before + 1);                    // but still announced

    // The session id the client's keep-alive reports is the call's.
    callFlow.inviteUser(QStringLiteral("2"), QStringLiteral("Ada"), QStringLiteral("Ben"));
    EXPECT_EQ(current()->activeSession->activeSessionId(), callFlow.sessionId());
    // Ends the invitation, which was needed only for its session id, before the reconnect.
    callFlow.reset();

    // A second connect disconnects the first client and makes a new one. The status falls from
    // connected back to notConnected, a real change, so that line is logged a second time.
    server.connectToServer();
    EXPECT_EQ(made, 2);
    EXPECT_EQ(disconnected, 1);
    EXPECT_EQ(callFlow.signaling().lock().get(), current()->link.get());
    EXPECT_EQ(capture.count(QStringLiteral("[E2E] serverConnection status=notConnected")), 2);

    // Without a token nothing is made, and the old client is gone.
    account.storedToken.reset();
    server.connectToServer();
    // The count of clients made stays at 2 while that of disconnects rises: the old client goes
    // even though no new one follows.
    EXPECT_EQ(made, 2);
    EXPECT_EQ(disconnected, 2);
    EXPECT_FALSE(server.signaling());
    EXPECT_TRUE(logged(capture, QStringLiteral("[Session] No auth token — not connecting")));
}

// A contact list or relay credentials that land after sign-out, or after a newer connect, belong
// to a connection that is gone (possibly another account's) and are dropped.
TEST_F(ServerConnectionTest, AnswersOfAConnectionThatIsGoneAreDropped)
{
    LogCapture capture;
    server.connectToServer();
    // Signing out while both requests are still held makes the answers below late ones.
    server.logout(QStringLiteral("logout"));
    EXPECT_EQ(account.logoutCalls, 1);
    EXPECT_EQ(stopped, QStringList{QStringLiteral("logout")});
    account.friends.answer(friendsList({{"2", "Ben"}}));
    account.turn.answer(turnSet(QStringLiteral("old")));
    EXPECT_TRUE(presence.allFriends().empty());
    EXPECT_FALSE(presence.hasFetchedFriends());
    EXPECT_FALSE(server.turnCredentials());
    EXPECT_TRUE(logged(capture, QStringLiteral("[Session] Contact list of an earlier connection dropped")));
    EXPECT_TRUE(logged(capture, QStringLiteral("[Session] TURN credentials of an earlier connection dropped")));
    // A dropped list must not trigger the follow-up for refreshed friends either.
    EXPECT_EQ(refreshed, 0);

    // Signed in again and connected twice: only the newest connection's answers count, in
    // whatever order they land.
    account.storedToken = QStringLiteral("token-ada-2");
    server.connectToServer();
    server.connectToServer();
    ASSERT_EQ(account.friends.waiting(), 2);
    // answer() serves the oldest held request, so Cyd and "second" go to the first of the two
    // connects and are dropped. Ben and "third" go to the newer one and stay.
    account.friends.answer(friendsList({{"3", "Cyd"}}));
    account.turn.answer(turnSet(QStringLiteral("second")));
    EXPECT_TRUE(presence.allFriends().empty());
    EXPECT_FALSE(server.turnCredentials());
    account.friends.answer(friendsList({{"2", "Ben"}}));
    account.turn.answer(turnSet(QStringLiteral("third")));
    EXPECT_EQ(names(), QStringList{QStringLiteral("Ben")});
    ASSERT_TRUE(server.turnCredentials());
    EXPECT_EQ(server.turnCredentials()->username, QStringLiteral("third"));
    // Three lists were answered in this test, and only the one that was applied counts.
    EXPECT_EQ(refreshed, 1);
}

// Within one connection, a slow contact-list answer that lands after a newer one is stale: the
// newer list stays, whatever the older one says.
TEST_F(ServerConnectionTest, AnOlderContactListLandingAfterANewerOneIsDropped)
{
    LogCapture capture;
    server.connectToServer();
    // A second request on the same connection, so the check for an earlier connection cannot be
    // what drops the first answer.
    server.refreshFriendsList();
    ASSERT_EQ(account.friends.waiting(), 2);
    // Answers request 2 while request 1 is still held.
    account.friends.answerNewest(friendsList({{"2", "Ben"}, {"3", "Cyd"}}));
    EXPECT_EQ(names(), (QStringList{QStringLiteral("Ben"), QStringLiteral("Cyd")}));
    // The late answer is empty, the worst case: applied, it would wipe both contacts.
    account.friends.answer(friendsList({}));
    EXPECT_EQ(names(), (QStringList{QStringLiteral("Ben"), QStringLiteral("Cyd")}));
    EXPECT_TRUE(presence.isContact(QStringLiteral("3")));
    EXPECT_TRUE(logged(capture, QStringLiteral("[Session] Contact list answer 1 came after answer 2 and was dropped")));
    EXPECT_EQ(refreshed, 1);
    // The next request's answer is applied as usual.
    server.refreshFriendsList();
    account.friends.answer(friendsList({{"2", "Ben"}}));
    EXPECT_TRUE(presence.isContact(QStringLiteral("2")));
    // An applied list replaces the old one instead of adding to it, so Cyd is gone.
    EXPECT_FALSE(presence.isContact(QStringLiteral("3")));
    EXPECT_EQ(refreshed, 2);
}

TEST_F(ServerConnectionTest, RelayCredentialsAreFetchedTwiceAtMostHalfASecondApart)
{
    // With immediate answers set, connecting leaves no request waiting, and the counts below
    // concern only the explicit fetch.
    account.friends.immediate = friendsList({});
    account.turn.immediate = turnSet(QStringLiteral("first"));
    server.connectToServer();
    ASSERT_TRUE(server.turnCredentials());

    // Goes back to held answers, so that each attempt can be made to fail by hand.
    account.turn.immediate.reset();
    LogCapture capture;
    server.fetchTurnCreds();
    account.turn.answer(turnFailure);
    EXPECT_TRUE(logged(capture, QStringLiteral("[Session] TURN credential fetch failed (attempt 1)")));
    EXPECT_EQ(account.turn.waiting(), 0);
    // Together with the next step this makes 0.5 seconds: no request at 0.49, exactly one at the
    // half second.
    clock.advance(0.49);
    EXPECT_EQ(account.turn.waiting(), 0);
    clock.advance(0.01);
    ASSERT_EQ(account.turn.waiting(), 1);
    account.turn.answer(turnFailure);
    EXPECT_TRUE(logged(capture, QStringLiteral("[Session] TURN credential fetch failed (attempt 2)")));
    clock.advance(10);
    EXPECT_EQ(account.turn.waiting(), 0); // no third attempt
    // Failed attempts leave the earlier credentials in place.
    EXPECT_EQ(server.turnCredentials()->username, QStringLiteral("first"));

    // A second attempt that works replaces them.
    server.fetchTurnCreds();
    // A new fetch gets two attempts of its own; here the first fails and the retry, half a second
    // later, succeeds.
    account.turn.answer(turnFailure);
    clock.advance(0.5);
    account.turn.answer(turnSet(QStringLiteral("retried")));
    EXPECT_EQ(server.turnCredentials()->username, QStringLiteral("retried"));
}

TEST_F(ServerConnectionTest, SleepKeepsTheContactsOfflineAndSignOutEmptiesThem)
{
    account.friends.immediate = friendsList({{"2", "Ben"}});
    account.turn.immediate = turnSet(QStringLiteral("t"));
    server.connectToServer();
    presence.applyPresence({{{QStringLiteral("id"), QStringLiteral("2")}}});
    // Ben has to be online first, or finding him offline after sleep would prove nothing.
    ASSERT_EQ(presence.allFriends().front().status, Friend::Status::online);

    // Brings the status to connected before the capture starts, so the notConnected line checked
    // below can only come from going to sleep.
    current()->link->subscribed = true;
    server.subscriptionChanged(true);
    LogCapture capture;
    server.handleSystemSleep();
    EXPECT_EQ(stopped, QStringList{QStringLiteral("system_sleep")});
    EXPECT_EQ(disconnected, 1);
    EXPECT_FALSE(server.signaling());
    // The relay credentials go with the connection, while the contacts stay and are merely shown
    // offline.
    EXPECT_FALSE(server.turnCredentials());
    ASSERT_EQ(names(), QStringList{QStringLiteral("Ben")});
    EXPECT_EQ(presence.allFriends().front().status, Friend::Status::offline);
    EXPECT_TRUE(logged(capture, QStringLiteral("[E2E] serverConnection status=notConnected")));

    // Connects again so that signing out is tested on a live connection with contacts loaded.
    server.connectToServer();
    server.logout(QStringLiteral("logout"));
    EXPECT_TRUE(presence.allFriends().empty());
    EXPECT_FALSE(server.signaling());
    // The status is taken while the token is still stored, so the last line says notConnected.
    EXPECT_TRUE(notLogged(capture, QStringLiteral("status=signedOut")));
}

// A restored session passes on the user's choice about session logs, names the user in crash
// reports by id alone, and connects; signing out takes the user out of the reports again.
TEST_F(ServerConnectionTest, ARestoredSessionPassesOnTheLogChoiceNamesTheReportsAndConnects)
{
    using vornix::diagnostics::CrashReporter;
    // Reports are written to a temporary folder, where the test can read them back as files.
    QTemporaryDir reports;
    vornix::diagnostics::CrashReporterOptions options;
    options.folder = reports.path();
    // The reporter is shared by the whole process, so it is closed at the end of the test to keep
    // later tests from reporting into this folder.
    CrashReporter::shared().start(options);
    // Returns the user object of the first event file and deletes that file, so the next call sees
    // only what was captured since. With no file it returns a "missing" marker, which equals
    // neither expected value, so an absent report cannot pass for one without a user.
    const auto reportedUser = [&] {
        const QStringList events = QDir(reports.path()).entryList({QStringLiteral("event-*.json")}, QDir::Files);
        for (const QString& name : events) {
            QFile file(reports.filePath(name));
            file.open(QIODevice::ReadOnly);
            const QJsonObject event = QJsonDocument::fromJson(file.readAll()).object();
            // Closed before it is removed, since an open file cannot be deleted on every platform.
            file.close();
            QFile::remove(reports.filePath(name));
            return event.value(QStringLiteral("user")).toObject();
        }
        return QJsonObject{{QStringLiteral("missing"), true}};
    };

    account.friends.immediate = friendsList({});
    account.turn.immediate = turnSet(QStringLiteral("t"));
    server.sessionRestored();
    EXPECT_EQ(made, 1);
    EXPECT_EQ(posts(vornix::api::vornixAuthStateChanged), 1);
    // The permission has to come before the upload, and the whole list is compared, so each
    // happens exactly once.
    EXPECT_EQ(logs.calls, (QStringList{QStringLiteral("canUpload=1"), QStringLiteral("upload")}));
    CrashReporter::shared().captureMessage(QStringLiteral("after restore"));
    // The comparison covers the whole object: any field besides the id would fail it.
    EXPECT_EQ(reportedUser(), (QJsonObject{{QStringLiteral("id"), QStringLiteral("1")}}));

    server.logout(QStringLiteral("logout"));
    CrashReporter::shared().captureMessage(QStringLiteral("after sign-out"));
    // An event with no user entry and one with an empty entry both read as an empty object here.
    EXPECT_EQ(reportedUser(), QJsonObject{});
    CrashReporter::shared().close();
}

} // namespace
