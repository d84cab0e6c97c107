// Server errors of the service become crash-report breadcrumbs: which answers count, what of the
// request is kept (never a value from its path), and only while the reporter runs.
#include "VornixCore/diagnostics/FailedRequestCapture.h"
#include "ApiFixture.h"
#include "ScriptedHttpServer.h"
#include "VornixCore/diagnostics/CrashReporter.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace vornix::test {
namespace {

using diagnostics::CrashReporter;
using diagnostics::FailedRequestCapture;

// Two levels are checked here. The static rules of the capture run first, over a table of
// addresses and statuses and a few paths. Then a real client talks to a scripted server with a
// crash reporter in its configuration. Answers are queued before the calls that use them up, the
// reporter is started between two rounds of calls, and a captured message at the end produces the
// event file from which the breadcrumbs are read back. The client is built once, so it must notice
// by itself that the reporter has started.
TEST(FailedRequestCapture, ServerErrorsOfTheServicesOwnHostsCount)
{
    const QStringList hosts{QStringLiteral("vornix.app"), QStringLiteral("127.0.0.1")};
    struct Case {
        const char* url;
        int status;
        bool captured;
    };
    // The counted range is 500 to 511 with both ends included, so 499 and 512 fall outside. The
    // host has to match as a whole: a foreign host that merely contains vornix.app is refused,
    // while letter case and the port make no difference.
    const Case cases[] = {
        {"https://vornix.app/api/v1/friends", 500, true},  {"https://vornix.app/api/v1/friends", 511, true},
        {"https://VORNIX.app/api/v1/friends", 503, true},  {"http://127.0.0.1:8787/api/v1/friends", 502, true},
        {"https://vornix.app/api/v1/friends", 499, false}, {"https://vornix.app/api/v1/friends", 512, false},
        {"https://vornix.app/api/v1/friends", 404, false}, {"https://vornix.app/api/v1/friends", 200, false},
        {"https://cdn.example/avatar.png", 500, false},    {"https://evil.vornix.app.example/api", 500, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.url) + " " + std::to_string(c.status));
        EXPECT_EQ(FailedRequestCapture::captures(QUrl(QString::fromLatin1(c.url)), c.status, hosts), c.captured);
    }
    // Fixed words such as v1, invites and contact_requests stay, while a mixed code, a plain
    // number and a percent-encoded address each collapse to the same ":value".
    EXPECT_EQ(FailedRequestCapture::pathShape(QStringLiteral("/api/v1/invites/Xy7Qp2Lm9/accept")),
              QStringLiteral("/api/v1/invites/:value/accept"));
    EXPECT_EQ(FailedRequestCapture::pathShape(QStringLiteral("/api/v1/contact_requests/12345/resend")),
              QStringLiteral("/api/v1/contact_requests/:value/resend"));
    EXPECT_EQ(FailedRequestCapture::pathShape(QStringLiteral("/api/v1/users/ada%40vornix.test")),
              QStringLiteral("/api/v1/users/:value"));
}

class FailedRequests : public ApiFixture {};

TEST_F(FailedRequests, TheServicesServerErrorsBecomeBreadcrumbsWithoutTheirValues)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("reports"));
    CrashReporter reporter;
    ScriptedHttpServer server;
    auto c = config(server.baseURL());
    c.crashReporter = &reporter;
    client = std::make_unique<api::VornixAPI>(keyring, c);
    client->setToken(QStringLiteral("bearer-secret"));

    // Before consent: nothing is kept.
    server.enqueue(503);
    EXPECT_FALSE(await(client->acceptInvite(QStringLiteral("InviteSecret42"))).ok());

    diagnostics::CrashReporterOptions options;
    options.folder = folder;
    reporter.start(options);
    // The five calls below receive these statuses in this order. Three of them, 503, 511 and 500,
    // lie in the captured range, which gives the three breadcrumbs expected at the end.
    for (int status : {503, 404, 511, 200, 500}) {
        server.enqueue(status, "{}");
    }
    for (int i = 0; i < 5; ++i) {
        await(client->acceptInvite(QStringLiteral("InviteSecret42")));
    }
    // Breadcrumbs travel inside an event, so one message is captured to get them on disk. Finding
    // exactly one event file then also shows that the failed requests wrote none of their own.
    reporter.captureMessage(QStringLiteral("barrier"));

    const QStringList events = QDir(folder).entryList({QStringLiteral("event-*.json")}, QDir::Files);
    ASSERT_EQ(events.size(), 1);
    QFile file(folder + u'/' + events.first());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray raw = file.readAll();
    QStringList http;
    for (const auto& crumb : QJsonDocument::fromJson(raw).object()[QStringLiteral("breadcrumbs")].toArray()) {
        if (crumb[QStringLiteral("category")].toString() == QLatin1String("http")) {
            http << crumb[QStringLiteral("message")].toString();
            EXPECT_EQ(crumb[QStringLiteral("level")].toString(), QStringLiteral("error"));
        }
    }
    // The capture puts ":value" where the path held a value, and the report's scrubber then
    // names every segment that is not one of the API's own words "[id]".
    EXPECT_EQ(http, (QStringList{QStringLiteral("POST /api/v1/invites/[id]/accept 503"),
                                 QStringLiteral("POST /api/v1/invites/[id]/accept 511"),
                                 QStringLiteral("POST /api/v1/invites/[id]/accept 500")}));
    // The search runs over the raw bytes of the whole report, so a secret would be found in any
    // field and not just in the breadcrumbs.
    EXPECT_FALSE(raw.contains("InviteSecret42"));
    EXPECT_FALSE(raw.contains("bearer-secret"));
}

} // namespace
} // namespace vornix::test
