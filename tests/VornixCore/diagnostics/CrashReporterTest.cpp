// The local crash reporter: scrubbing, reports only while running, bounded breadcrumbs, the send
// hook, and a real crash of a child process leaving a 0600 report with its breadcrumbs.
#include "VornixCore/diagnostics/CrashReporter.h"

#include "Platform/CrashSignals.h"
#include "support/QtPrinters.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace vornix;
using namespace vornix::diagnostics;

namespace {

// Tests the reporter at three depths: scrubbing as a plain text function, events written as JSON
// by a running reporter, and a real abort in a child process. The last two read the results back
// from disk, checking permissions as well as content. The crash test starts this same test program
// again with a filter for one disabled test, and the two processes share only a folder name passed
// through the environment. The reporter must be started before it writes anything, and it stops
// writing once closed.
QStringList filesIn(const QString& folder, const QString& pattern)
{
    return QDir(folder).entryList({pattern}, QDir::Files, QDir::Name);
}

// An unreadable file or broken JSON gives an empty object; a failed open is also recorded as a
// test failure, so checks that a key is absent cannot pass unnoticed.
QJsonObject readJson(const QString& path)
{
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return QJsonDocument::fromJson(f.readAll()).object();
}

// The mask drops the file type bits, so files and folders alike compare directly with values such
// as 0600 and 0700.
unsigned modeOf(const QString& path)
{
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 0777;
}

} // namespace

TEST(CrashScrub, TokensLinksAndAddressesAreReplaced)
{
    struct Case {
        const char* in;
        const char* out;
    };
    // Entries whose two sides are equal guard against scrubbing too much: a clock time has colons
    // like an IPv6 address, and ordinary path words such as friends must survive where an id would
    // not.
    const Case cases[] = {
        {"ICE connection failed", "ICE connection failed"},
        {"from ana@example.com", "from [email]"},
        {"candidate 192.168.1.20 udp", "candidate [ip] udp"},
        {"host fe80::1ff:fe23:4567:890a", "host [ip]"},
        {"relay 2001:db8:85a3:0:0:8a2e:370:7334 tcp", "relay [ip] tcp"},
        {"opened https://vornix.app/invite/SECRET123 now", "opened [link] now"},
        {"link vornix://auth?token=abc", "link [link]"},
        {"link vornix:meeting/abcdefgh", "link [link]"},
        {"at 12:30:45 the call ended", "at 12:30:45 the call ended"},
        // Values inside an API path without a scheme: the path's own words stay.
        {"POST /api/v1/invites/Zq8xK2pLm9/accept failed (503)", "POST /api/v1/invites/[id]/accept failed (503)"},
        {"POST /api/v1/meetings/abcdefgh/join failed", "POST /api/v1/meetings/[id]/join failed"},
        {"DELETE /api/v1/contacts/42 (404)", "DELETE /api/v1/contacts/[id] (404)"},
        {"GET /api/v1/me?token=abc failed", "GET /api/v1/me?[query] failed"},
        {"GET /api/v1/friends ok", "GET /api/v1/friends ok"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CrashReporter::scrub(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
    // Checks only that the token is gone, leaving the replacement text open.
    EXPECT_FALSE(CrashReporter::scrub(QStringLiteral("Authorization: Bearer abc.def.ghi")).contains(u"abc.def.ghi"));
}

TEST(CrashReporterEvents, KeptOnlyWhileRunningScrubbedAndWithoutPersonalData)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("reports"));
    CrashReporter reporter;
    reporter.addBreadcrumb(CrashLevel::info, QStringLiteral("webrtc.ice"), QStringLiteral("checking"));
    reporter.captureMessage(QStringLiteral("before start"));
    EXPECT_FALSE(QDir(folder).exists()) << "a reporter that does not run keeps nothing";

    CrashReporterOptions options;
    options.folder = folder;
    // The hook gets the event by value and what it returns is what gets written; the fields it
    // empties are missing from the JSON altogether, as the user checks below show.
    options.beforeSend = [](CrashEvent event) {
        if (event.user) {
            event.user->email.clear();
            event.user->ipAddress.clear();
        }
        return event;
    };
    reporter.start(options);
    // The temporary directory exists but its reports subfolder does not until start creates it,
    // open to the owner alone.
    EXPECT_EQ(modeOf(folder), 0700u);
    reporter.setUser(CrashUser{QStringLiteral("u1"), QStringLiteral("ana@example.com"), QStringLiteral("10.0.0.2")});
    // Five more than the limit forces old entries out. The remainder keeps the last part of the
    // address between 0 and 249, so it is always a valid IPv4 address for the scrubber to find.
    for (int i = 0; i < CrashReporter::maximumBreadcrumbs + 5; ++i)
        reporter.addBreadcrumb(CrashLevel::info, QStringLiteral("webrtc.ice.candidate"),
                               QStringLiteral("srflx udp 203.0.113.%1").arg(i % 250));
    reporter.captureEvent(
        CrashLevel::warning, QStringLiteral("ICE connection failed"),
        {{QStringLiteral("peer"), QStringLiteral("bob@example.com")}, {QStringLiteral("restartCount"), 2}});

    const QStringList events = filesIn(folder, QStringLiteral("event-*.json"));
    // Exactly one file: breadcrumbs write none of their own, and the message captured before start
    // was not saved up for later.
    ASSERT_EQ(events.size(), 1);
    const QString path = folder + u'/' + events.first();
    EXPECT_EQ(modeOf(path), 0600u);
    const QJsonObject json = readJson(path);
    EXPECT_EQ(json[QStringLiteral("level")].toString(), QStringLiteral("warning"));
    // The options above set no environment, so this is the default.
    EXPECT_EQ(json[QStringLiteral("environment")].toString(), QStringLiteral("production"));
    EXPECT_EQ(json[QStringLiteral("extras")][QStringLiteral("peer")].toString(), QStringLiteral("[email]"));
    // Scrubbing replaces text values inside the extras, while a number stays a number.
    EXPECT_EQ(json[QStringLiteral("extras")][QStringLiteral("restartCount")].toInt(), 2);
    const QJsonObject user = json[QStringLiteral("user")].toObject();
    EXPECT_EQ(user[QStringLiteral("id")].toString(), QStringLiteral("u1"));
    EXPECT_FALSE(user.contains(QStringLiteral("email")));
    EXPECT_FALSE(user.contains(QStringLiteral("ip_address")));
    const QJsonArray crumbs = json[QStringLiteral("breadcrumbs")].toArray();
    ASSERT_EQ(crumbs.size(), CrashReporter::maximumBreadcrumbs) << "the oldest are dropped";
    EXPECT_EQ(crumbs.last()[QStringLiteral("message")].toString(), QStringLiteral("srflx udp [ip]"));
    // Searching the whole document catches a leak in any field, not just those checked one by one
    // above.
    const QByteArray raw = QJsonDocument(json).toJson();
    EXPECT_FALSE(raw.contains("example.com"));
    EXPECT_FALSE(raw.contains("203.0.113"));

    reporter.close();
    reporter.captureMessage(QStringLiteral("after close"));
    // Still the one event from before close.
    EXPECT_EQ(filesIn(folder, QStringLiteral("event-*.json")).size(), 1);
}

// Runs only in the child started below: arms the handler and crashes.
TEST(DISABLED_CrashChild, Crash)
{
    const QString folder = qEnvironmentVariable("VORNIX_CRASH_FOLDER");
    // Stops the test before the abort when it is run by hand without the variable.
    ASSERT_FALSE(folder.isEmpty());
    platform::crash::installHandler(folder);
    CrashReporterOptions options;
    options.folder = folder;
    // The shared reporter is used because the report written at the crash has to contain the
    // breadcrumbs added to it here.
    CrashReporter::shared().start(options);
    // The link holds a user name, a password and an address, all of which must disappear before
    // the text reaches the report.
    CrashReporter::shared().addBreadcrumb(CrashLevel::warning, QStringLiteral("webrtc.ice.restart"),
                                          QStringLiteral("ICE restart requested via turn://user:pw@198.51.100.7"));
    std::abort();
}

TEST(CrashHandler, ACrashLeavesAPrivateReportWithItsBreadcrumbs)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("crashes"));
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VORNIX_CRASH_FOLDER"), folder);
    child.setProcessEnvironment(env);
    // The name starts with DISABLED_, so the filter alone would not run it; the first flag is
    // needed too. The filter keeps the child from running the other tests, including this one,
    // which would start children of its own.
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_also_run_disabled_tests"),
                                                          QStringLiteral("--gtest_filter=DISABLED_CrashChild.Crash")});
    ASSERT_TRUE(child.waitForFinished(60000));
    // The handler must let the process still die from the signal after writing its report, rather
    // than turn the crash into a normal exit.
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);

    const QStringList reports = filesIn(folder, QStringLiteral("crash-*.txt"));
    // On failure the child's error output is shown, as that is where its own trouble would appear.
    ASSERT_EQ(reports.size(), 1) << child.readAllStandardError().toStdString();
    const QString path = folder + u'/' + reports.first();
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_EQ(modeOf(folder), 0700u);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    EXPECT_TRUE(text.contains("signal: SIGABRT")) << text.toStdString();
    EXPECT_TRUE(text.contains("backtrace:"));
    // The breadcrumb appears as category, colon, message, with the entire link replaced, not just
    // the password in it.
    EXPECT_TRUE(text.contains("webrtc.ice.restart: ICE restart requested via [link]")) << text.toStdString();
    EXPECT_FALSE(text.contains("pw@")) << text.toStdString();
}
