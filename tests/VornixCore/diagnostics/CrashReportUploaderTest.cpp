// Sending kept reports to a deployment's address, served by the test over loopback HTTPS: each
// report's bytes go out once and are deleted when accepted, kept when refused; an address that is
// not https receives nothing.
#include "VornixCore/diagnostics/CrashReportUploader.h"

#include "support/LocalHttpsServer.h"
#include "support/LogCapture.h"
#include "support/LogCheck.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace vornix;
using namespace vornix::diagnostics;

namespace {

// Runs the uploader over a temporary folder of small files and compares three things after each
// pass: the counts it reports, the posts the local server received and the files left in the
// folder. The tests lay out the files first, then wait for the uploader's callback before looking
// at anything, since the upload finishes asynchronously.
void write(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
}

// Sorted by name, so the result can be compared with a literal list.
QStringList namesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files, QDir::Name);
}

// Turns the callback into a return value by waiting until it has stored an outcome. An empty
// result means the wait ended without a callback, which is why callers assert on it before reading
// the counts.
std::optional<CrashReportUploader::Outcome> run(CrashReportUploader& uploader, const QString& folder)
{
    std::optional<CrashReportUploader::Outcome> outcome;
    uploader.uploadPending(folder, [&](CrashReportUploader::Outcome o) { outcome = o; });
    test::waitUntil([&] { return outcome.has_value(); });
    return outcome;
}

} // namespace

TEST(CrashReportUploaderTest, AcceptedReportsAreSentOnceAndDeleted)
{
    test::LocalHttpsServer server;
    ASSERT_TRUE(server.isReady());
    QTemporaryDir dir;
    write(dir.filePath(QStringLiteral("crash-1-100.txt")), "signal: SIGSEGV\n");
    write(dir.filePath(QStringLiteral("event-2-1.json")), R"({"message":"ICE disconnected for 30s"})");
    write(dir.filePath(QStringLiteral("notes.txt")), "not a report");
    // One byte over the limit: the name fits a report, but the size rules it out.
    write(dir.filePath(QStringLiteral("crash-big.txt")), QByteArray(CrashReportUploader::maximumReportBytes + 1, 'x'));

    CrashReportUploader uploader(QUrl(server.url(QStringLiteral("reports"))));
    const auto outcome = run(uploader, dir.path());
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->sent, 2);
    // The oversized report stays in the folder but is not counted as kept; that count is for
    // reports the server refused.
    EXPECT_EQ(outcome->kept, 0);
    ASSERT_EQ(server.posted().size(), 2);
    QList<QByteArray> bodies{server.posted()[0].second, server.posted()[1].second};
    // Sorting makes the check independent of the order of the posts; 's' sorts before '{', so the
    // signal text comes first.
    std::sort(bodies.begin(), bodies.end());
    EXPECT_EQ(bodies[0], QByteArray("signal: SIGSEGV\n"));
    EXPECT_EQ(bodies[1], QByteArray(R"({"message":"ICE disconnected for 30s"})"));
    EXPECT_EQ(namesIn(dir.path()), (QStringList{QStringLiteral("crash-big.txt"), QStringLiteral("notes.txt")}))
        << "only the sent reports are gone";

    const auto again = run(uploader, dir.path());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->sent, 0);
    EXPECT_EQ(server.posted().size(), 2) << "nothing is sent twice";
}

TEST(CrashReportUploaderTest, RefusedReportsAreKeptAndOtherAddressesGetNothing)
{
    test::LocalHttpsServer server;
    ASSERT_TRUE(server.isReady());
    QTemporaryDir dir;
    write(dir.filePath(QStringLiteral("crash-1-100.txt")), "signal: SIGABRT\n");

    server.answerPostsWith(QHttpServerResponse::StatusCode::InternalServerError);
    CrashReportUploader refused(QUrl(server.url(QStringLiteral("reports"))));
    const auto outcome = run(refused, dir.path());
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->kept, 1);
    EXPECT_EQ(namesIn(dir.path()), QStringList{QStringLiteral("crash-1-100.txt")});

    for (const QString& address : {server.url(QStringLiteral("reports"), QStringLiteral("http")), QString()}) {
        platform::LogCapture capture;
        // The extra parentheses make this a variable; without them the line would declare a
        // function taking a QUrl.
        CrashReportUploader plain((QUrl(address)));
        const auto none = run(plain, dir.path());
        ASSERT_TRUE(none);
        // The report is still in the folder, but as no upload was tried it counts as neither sent
        // nor kept. The callback comes all the same.
        EXPECT_EQ(none->sent + none->kept, 0);
        EXPECT_TRUE(test::logged(capture, QStringLiteral("reports stay on this computer")));
    }
    // The single post is the one refused above; neither address added another.
    EXPECT_EQ(server.posted().size(), 1);
    EXPECT_EQ(namesIn(dir.path()), QStringList{QStringLiteral("crash-1-100.txt")});
}
