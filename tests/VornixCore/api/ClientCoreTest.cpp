// The client's own state: base URL, last user, legacy token, development builds on production,
// the user agent, uploads that never fail toward their caller, and answers bounded in size.
#include <gtest/gtest.h>

#include <QFile>
#include <QHostAddress>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <nlohmann/json.hpp>

#include "ApiFixture.h"
#include "ScriptedHttpServer.h"
#include "VornixCore/api/ApiTransport.h"
#include "VornixCore/events/VUru.h"
#include "support/LogCapture.h"
#include "support/LogCheck.h"
#include "support/ManualClock.h"
#include "support/TestUtil.h"

namespace vornix::test {
namespace {

using api::LastUser;

class ClientCore : public ApiFixture {};

TEST_F(ClientCore, ALegacyTokenInThePreferencesMovesIntoTheStore)
{
    defaults().setString(QStringLiteral("vornixApiToken"), QStringLiteral("legacy"));
    defaults().setString(QStringLiteral("vornixServerURL"), QStringLiteral("https://old.example"));
    makeClient(QStringLiteral("https://vornix.app"));
    EXPECT_EQ(client->token(), QStringLiteral("legacy"));
    EXPECT_FALSE(defaults().contains(QStringLiteral("vornixApiToken")));
    EXPECT_FALSE(defaults().contains(QStringLiteral("vornixServerURL")));

    // With a token already stored, the legacy one stays where it is.
    client.reset();
    defaults().setString(QStringLiteral("vornixApiToken"), QStringLiteral("other"));
    makeClient(QStringLiteral("https://vornix.app"));
    EXPECT_EQ(client->token(), QStringLiteral("legacy"));
    EXPECT_TRUE(defaults().contains(QStringLiteral("vornixApiToken")));
}

TEST_F(ClientCore, LastUserIsKeptPerServerWithTheLegacyKeyAsFallback)
{
    makeClient(QStringLiteral("https://a.example"));
    const LastUser legacy{QStringLiteral("1"), QStringLiteral("Old"), QStringLiteral("o@x"), std::nullopt};
    defaults().setData(QStringLiteral("vornixLastUser"), legacy.toJson());
    EXPECT_EQ(client->lastSignedInUser(), legacy);

    const LastUser ada{QStringLiteral("2"), QStringLiteral("Ada"), QStringLiteral("a@x"),
                       QUrl(QStringLiteral("https://a.example/p.png"))};
    client->setLastSignedInUser(ada);
    EXPECT_EQ(client->lastSignedInUser(), ada);
    EXPECT_TRUE(defaults().contains(QStringLiteral("vornixLastUser"))); // never cleared
    // The same preferences read by a client of another server.
    makeClient(QStringLiteral("https://b.example"));
    EXPECT_EQ(client->lastSignedInUser(), legacy);
    makeClient(QStringLiteral("https://a.example"));
    EXPECT_EQ(client->lastSignedInUser(), ada);

    // A record that does not decode reads as absent, without falling back.
    defaults().setData(QStringLiteral("vornixLastUser_https://a.example"), "junk");
    EXPECT_FALSE(client->lastSignedInUser().has_value());
}

TEST_F(ClientCore, DevelopmentBuildsTalkingToProductionSendNoMetricsOrLogs)
{
    struct Case {
        const char* version;
        const char* base;
        bool expected;
    };
    for (const Case& c :
         {Case{"1.4.0-dev.3", "https://vornix.app", true}, Case{"1.4.0-dev.3", "https://www.vornix.app", true},
          Case{"1.4.0-dev.3", "https://VORNIX.app", true}, Case{"1.4.0", "https://vornix.app", false},
          Case{"1.4.0-dev.3", "http://127.0.0.1:8787", false},
          Case{"1.4.0-dev", "https://staging.vornix.app", false}}) {
        makeClient(QString::fromLatin1(c.base), QString::fromLatin1(c.version));
        EXPECT_EQ(client->isDevBuildOnProduction(), c.expected) << c.version << " " << c.base;
    }
    makeClient(QStringLiteral("https://vornix.app"), QStringLiteral("2.0-dev"));
    client->setToken(QStringLiteral("tok"));
    std::optional<bool> accepted;
    client->uploadSessionLog(events::SessionLogMetadata{}, {}, [&](bool ok) { accepted = ok; });
    EXPECT_EQ(accepted, false); // at once, on the caller's thread
}

TEST_F(ClientCore, UserAgentAndCableAddress)
{
    makeClient(QStringLiteral("http://127.0.0.1:8787"));
    EXPECT_EQ(client->instanceUserAgent(), QStringLiteral("Vornix/1.2.3 (build 45; Linux 6.1.0)"));
    EXPECT_EQ(client->cableURL(), QStringLiteral("ws://127.0.0.1:8787/cable"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Vornix/.+ \\(build .+; Linux \\d+\\.\\d+\\.\\d+\\)$"))
                    .match(api::VornixAPI::userAgent())
                    .hasMatch());

    // A request that brings its own user agent keeps it.
    ScriptedHttpServer server;
    makeClient(server.baseURL());
    QNetworkRequest req(client->buildURL(QStringLiteral("/api/v1/x")).value());
    req.setRawHeader("User-Agent", "custom/1");
    const auto answer = await(client->perform(req));
    ASSERT_TRUE(answer.ok());
    EXPECT_EQ(server.requests.at(0).header("User-Agent"), "custom/1");
}

TEST_F(ClientCore, AnOperationAwaitedOnAnotherThreadRunsOnTheClientsThread)
{
    ScriptedHttpServer server;
    makeClient(server.baseURL());
    server.enqueue(200, "[]");
    QThread worker;
    worker.start();
    std::atomic<bool> done = false;
    std::atomic<bool> ok = false;
    QObject context;
    context.moveToThread(&worker);
    QMetaObject::invokeMethod(&context, [&] {
        QCoro::connect(client->fetchFriends(), &context, [&](const auto& r) {
            ok = r.ok();
            done = true;
        });
    });
    EXPECT_TRUE(waitUntil([&] { return done.load(); }));
    EXPECT_TRUE(ok.load());
    worker.quit();
    worker.wait();
}

TEST_F(ClientCore, FeedbackOutcomesReachTheAutomatedRunLog)
{
    platform::LogCapture logs;
    ScriptedHttpServer server;
    makeClient(server.baseURL());
    // No token: nothing is sent. The first request the server sees is the rating below.
    client->submitFeedback(QStringLiteral("general"));

    client->setToken(QStringLiteral("tok"));
    server.enqueue(201, "{\"id\":\"abc\"}");
    server.enqueue(200, "{\"id\":7}");
    server.enqueue(422);
    client->submitFeedback(QStringLiteral("rating"), std::nullopt, 4, std::nullopt, QStringLiteral("s-1"));
    ASSERT_TRUE(waitUntil([&] { return server.requests.size() == 1; }));
    client->submitFeedback(QStringLiteral("general"));
    ASSERT_TRUE(waitUntil([&] { return server.requests.size() == 2; }));
    client->submitFeedback(QStringLiteral("general"), QString(), std::nullopt, std::nullopt, QStringLiteral("s-3"));
    ASSERT_TRUE(waitUntil([&] { return server.requests.size() == 3; }));
    EXPECT_EQ(nlohmann::json::parse(server.requests[0].body.toStdString()),
              (nlohmann::json{{"kind", "rating"}, {"rating", 4}, {"session_id", "s-1"}}));
    EXPECT_EQ(server.requests[0].header("Authorization"), "Bearer tok");

    // "[E2E] " markers go to the text log, "[API] " lines to standard output only.
    using platform::LogOutlet;
    const auto textHas = [&](const QString& line) { return logs.contains(LogOutlet::textLog, line); };
    EXPECT_TRUE(waitUntil([&] { return textHas(QStringLiteral("[E2E] feedbackAccepted id=abc sessionId=s-1")); }))
        << logs.dump().toStdString();
    EXPECT_TRUE(waitUntil([&] { return textHas(QStringLiteral("[E2E] feedbackAccepted sessionId=nil")); }));
    EXPECT_TRUE(waitUntil([&] { return textHas(QStringLiteral("[E2E] feedbackRejected status=422 sessionId=s-3")); }));
    EXPECT_EQ(logs.lines(LogOutlet::standardOutput).filter(QStringLiteral("[API] Feedback submitted")).size(), 2);
    EXPECT_TRUE(logs.contains(LogOutlet::standardOutput, QStringLiteral("[API] Feedback submit failed: 422")));
    EXPECT_FALSE(logs.contains(LogOutlet::textLog, QStringLiteral("[API] Feedback")));
    EXPECT_TRUE(notLogged(logs, QStringLiteral("tok")));
}

// A loopback server that answers each connection's first complete request head once, as its
// subclass says, and keeps the connection open.
class OnceAnsweringServer : public QObject {
public:
    OnceAnsweringServer()
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = m_server.nextPendingConnection()) {
                QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] {
                    if (!s->readAll().contains("\r\n\r\n") || s->property("answered").toBool()) {
                        return;
                    }
                    s->setProperty("answered", true);
                    answer(*s);
                });
                QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
                QObject::connect(this, &QObject::destroyed, s, &QObject::deleteLater);
            }
        });
    }
    QString baseURL() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }

protected:
    virtual void answer(QTcpSocket& socket) = 0;

private:
    QTcpServer m_server;
};

// A server that answers every request with a head and as much of a body as it is told, then keeps
// the connection open: a client that waits for the end of an oversize answer never gets one.
class FloodingServer : public OnceAnsweringServer {
public:
    QByteArray head;
    QByteArray body;

protected:
    void answer(QTcpSocket& socket) override { socket.write(head + body); }
};

TEST(AnswerLimit, AnOversizeAnswerIsNotReadPastTheLimit)
{
    constexpr qint64 limit = api::ApiTransport::answerLimit;
    const QByteArray withinLimit = '"' + QByteArray(limit - 2, 'a') + '"';
    struct Case {
        const char* name;
        QByteArray head;
        QByteArray body;
        bool accepted;
    };
    const Case cases[] = {
        {"announced over the limit", "HTTP/1.1 200 OK\r\nContent-Length: 100000000\r\n\r\n", QByteArray(1000, 'a'),
         false},
        {"unannounced, running past the limit", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n",
         QByteArray(3 * limit, 'a'), false},
        {"chunked, running past the limit", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n",
         QByteArray::number(3 * limit, 16) + "\r\n" + QByteArray(3 * limit, 'a') + "\r\n", false},
        {"exactly at the limit", "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(limit) + "\r\n\r\n",
         withinLimit, true},
    };
    for (const Case& c : cases) {
        FloodingServer server;
        server.head = c.head;
        server.body = c.body;
        api::ApiTransport transport([&] { return server.baseURL(); }, [] { return QStringLiteral("test"); },
                                    [](const QByteArray&, const QUrl&, int) {}, platform::Clock::system());
        std::optional<api::Result<api::HttpAnswer>> answer;
        QObject context;
        api::ApiCall call;
        call.path = QStringLiteral("/api/v1/friends");
        QCoro::connect(transport.send(call), &context, [&](const auto& r) { answer = r; });
        // The server never ends an oversize answer: only stopping at the limit finishes the request.
        ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }, 10000)) << c.name;
        if (c.accepted) {
            ASSERT_TRUE(answer->ok()) << c.name;
            EXPECT_EQ(answer->value().body, withinLimit) << c.name;
        } else {
            ASSERT_FALSE(answer->ok()) << c.name;
            EXPECT_EQ(answer->error().kind, api::VornixAPIError::Kind::decodingError) << c.name;
        }
    }
}

// A server that answers with a head announcing 1000 bytes and then trickles the body one byte
// every 20 ms: never silent long enough for the transfer time-out, never finished in time.
class TricklingServer : public OnceAnsweringServer {
public:
    int sent() const { return m_sent; }

protected:
    void answer(QTcpSocket& socket) override
    {
        socket.write("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n");
        auto* drip = new QTimer(&socket);
        QObject::connect(drip, &QTimer::timeout, &socket, [this, s = &socket] {
            s->write("a");
            ++m_sent;
        });
        drip->start(20);
    }

private:
    int m_sent = 0;
};

// A request ends at its total time limit, on the transport's clock, however steadily its answer
// keeps coming.
TEST(TotalTimeLimit, AnAnswerTrickledInIsCutAtTheTotalLimit)
{
    TricklingServer server;
    platform::ManualClock clock;
    int answered = 0;
    api::ApiTransport transport([&] { return server.baseURL(); }, [] { return QStringLiteral("test"); },
                                [&](const QByteArray&, const QUrl&, int) { ++answered; }, clock);
    std::optional<api::Result<api::HttpAnswer>> answer;
    QObject context;
    api::ApiCall call;
    call.path = QStringLiteral("/api/v1/friends");
    QCoro::connect(transport.send(call), &context, [&](const auto& r) { answer = r; });
    ASSERT_TRUE(waitUntil([&] { return server.sent() >= 5; }, 10000));
    clock.advance(platform::fromSeconds(api::ApiTransport::totalTimeLimitMs / 1000.0 - 1.0));
    // Still trickling a moment later, and the request still open.
    const int sent = server.sent();
    ASSERT_TRUE(waitUntil([&] { return server.sent() >= sent + 5; }, 10000));
    EXPECT_FALSE(answer.has_value());
    EXPECT_EQ(transport.requestsInFlight(), 1);

    clock.advance(platform::fromSeconds(1.0));
    ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }, 10000));
    ASSERT_FALSE(answer->ok());
    EXPECT_EQ(answer->error().kind, api::VornixAPIError::Kind::networkError);
    EXPECT_EQ(answer->error().networkCode, QNetworkReply::TimeoutError);
    EXPECT_EQ(transport.requestsInFlight(), 0);
    EXPECT_EQ(answered, 0) << "a cut answer is no answer";
}

} // namespace
} // namespace vornix::test
