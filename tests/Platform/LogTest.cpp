#include "support/LogCapture.h"
#include "support/LogCheck.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#define GST_USE_UNSTABLE_API
#include <gst/gst.h>
#include <gst/webrtc/webrtc.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace vornix::platform;
using vornix::test::logged;
using vornix::test::notLogged;

namespace {

unsigned modeOf(const QString& path)
{
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 0777;
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

const QString kStamp = QStringLiteral("\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d");

} // namespace

TEST(LogRedaction, SecretsAreReplacedAndOrdinaryTextIsKept)
{
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"[API] Authorization: Bearer abc.DEF-123", "[API] Authorization: Bearer <redacted>"},
        {"Authorization: Basic dXNlcjpwYXNz", "Authorization: Basic <redacted>"},
        {"wss://h/cable?token=secret&x=1", "wss://h/cable?token=<redacted>&x=1"},
        {"GET /x?a=1&access_token=zz9 HTTP", "GET /x?a=1&access_token=<redacted> HTTP"},
        {"vornix://auth?code=123456&invite_token=INV", "vornix://auth?code=<redacted>&invite_token=<redacted>"},
        {"form password=hunter2&email=a@b.c", "form password=<redacted>&email=a@b.c"},
        {"{\"token\":\"t0k\",\"user\":{\"id\":\"u1\"}}", "{\"token\":\"<redacted>\",\"user\":{\"id\":\"u1\"}}"},
        {"{\"credential\" : \"hmac/+=\", \"ttl\": 86400}", "{\"credential\" : \"<redacted>\", \"ttl\": 86400}"},
        {"{\"device_challenge\":\"q\\\"x\"}", "{\"device_challenge\":\"<redacted>\"}"},
        {"relay turn://1700000000:u1:s3cret@turn.example:3478?transport=udp",
         "relay turn://<redacted>@turn.example:3478?transport=udp"},
        {"turns://alice@relay.example:5349", "turns://<redacted>@relay.example:5349"},
        // Ordinary lines stay exactly as they are.
        {"[Signaling] closed code=1006 reason=", "[Signaling] closed code=1006 reason="},
        {"[Session] mail from a@b.c at https://vornix.app/x", "[Session] mail from a@b.c at https://vornix.app/x"},
        {"[WebRTC] turn:turn.example:3478 relay", "[WebRTC] turn:turn.example:3478 relay"},
        {"[Signaling] ping sent (connected=true session=S-9)", "[Signaling] ping sent (connected=true session=S-9)"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Log::redact(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
    }
}

TEST(LogCapture, RecordsRedactedLinesWithTheirOutletWhileAlive)
{
    Log::print(QStringLiteral("[Test] before any capture"));
    LogCapture outer;
    Log::text(QStringLiteral("[Test] text line Bearer sekrit"));
    {
        LogCapture inner;
        Log::print(QStringLiteral("[Test] printed line ?token=sekrit"));
        EXPECT_EQ(inner.lines(), QStringList{QStringLiteral("[Test] printed line ?token=<redacted>")});
    }
    Log::print(QStringLiteral("[Test] after the inner capture"));

    const std::vector<LogRecord> records = outer.records();
    ASSERT_EQ(records.size(), 3u) << outer.dump().toStdString();
    EXPECT_EQ(records[0].outlet, LogOutlet::textLog);
    EXPECT_EQ(records[0].message, QStringLiteral("[Test] text line Bearer <redacted>"));
    EXPECT_EQ(records[1].outlet, LogOutlet::standardOutput);
    EXPECT_EQ(outer.lines(LogOutlet::standardOutput).size(), 2);
    EXPECT_FALSE(outer.contains(QStringLiteral("before any capture")));
    EXPECT_FALSE(outer.contains(QStringLiteral("sekrit")));
    EXPECT_TRUE(outer.contains(LogOutlet::textLog, QStringLiteral("text line")));
    EXPECT_FALSE(outer.contains(LogOutlet::textLog, QStringLiteral("printed line")));
    EXPECT_EQ(outer.count(QStringLiteral("[Test]")), 3);
    EXPECT_FALSE(logged(outer, QStringLiteral("never written")));
    outer.clear();
    EXPECT_TRUE(outer.lines().isEmpty());
}

TEST(LogCapture, SeesLinesFromOtherThreads)
{
    LogCapture capture;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 100; ++i) {
                Log::print(QStringLiteral("[Test] thread %1 line %2").arg(t).arg(i));
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    EXPECT_EQ(capture.count(QStringLiteral("[Test] thread")), 400);
    EXPECT_TRUE(logged(capture, QStringLiteral("[Test] thread 3 line 99")));
}

TEST(LogFile, CreatesPrivateFileInPrivateFoldersAndKeepsConcurrentLinesWhole)
{
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/a/b/x.log");
    {
        LogFile file(path);
        EXPECT_EQ(file.descriptor(), -1) << "opened on the first append, not before";
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t) {
            threads.emplace_back([&file, t] {
                for (int i = 0; i < 50; ++i) {
                    file.append(QStringLiteral("thread %1 line %2 %3 ✓\n")
                                    .arg(t)
                                    .arg(i, 2, 10, QLatin1Char('0'))
                                    .arg(QString(300, QLatin1Char('x')))
                                    .toUtf8());
                }
            });
        }
        for (auto& th : threads) {
            th.join();
        }
    }
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_EQ(modeOf(dir.path() + QStringLiteral("/a/b")), 0700u);
    EXPECT_EQ(modeOf(dir.path() + QStringLiteral("/a")), 0700u);
    const QByteArray all = readAll(path);
    ASSERT_TRUE(all.endsWith('\n'));
    const QList<QByteArray> lines = all.chopped(1).split('\n');
    EXPECT_EQ(lines.size(), 400);
    const QRegularExpression whole(QStringLiteral("^thread \\d line \\d\\d x{300} ✓$"));
    for (const QByteArray& line : lines) {
        ASSERT_TRUE(whole.match(QString::fromUtf8(line)).hasMatch()) << line.constData();
    }
}

TEST(LogFile, AppendsAcrossOpeningsAndRotatesAtItsLimit)
{
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/r.log");
    {
        LogFile first(path);
        first.append("earlier run\n");
    }
    LogFile file(path, 40);
    file.append("0123456789012345678\n"); // 12 + 20 = 32 bytes: still fits
    EXPECT_EQ(readAll(path), QByteArray("earlier run\n0123456789012345678\n"));
    file.append("abcdefghi\n"); // 42 bytes would pass the limit: rotate first
    EXPECT_EQ(readAll(path + QStringLiteral(".1")), QByteArray("earlier run\n0123456789012345678\n"));
    EXPECT_EQ(readAll(path), QByteArray("abcdefghi\n"));
    EXPECT_EQ(modeOf(path), 0600u);
    file.append("0123456789012345678901234567890123456789012345\n"); // longer than the limit by itself
    file.append("tail\n");
    EXPECT_EQ(readAll(path + QStringLiteral(".1")), QByteArray("0123456789012345678901234567890123456789012345\n"))
        << "only one rotated file is kept";
    EXPECT_EQ(readAll(path), QByteArray("tail\n"));
}

TEST(LogFile, TruncatingStart)
{
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/t.log");
    {
        LogFile old(path);
        old.append("from the last launch\n");
    }
    LogFile file(path, Log::defaultFileSizeLimit, LogFile::Start::truncate);
    file.append("fresh\n");
    file.append("again\n");
    EXPECT_EQ(readAll(path), QByteArray("fresh\nagain\n"));
    EXPECT_EQ(modeOf(path), 0600u);
}

// Text lines carry the time stamp in the text log and on standard output; printed lines go to standard
// output as given. Both reach the app log, and so does what is written to standard error.
TEST(LogOutlets, TextLogAppLogStandardOutputAndStandardError)
{
    // The files are the outlets under test, so they live in this test's own folder and their whole
    // content is matched; a line written by any other run cannot make this pass.
    // Lines queued by earlier tests are written out first, so the outlets hold only this test's.
    ASSERT_TRUE(Log::flush(std::chrono::seconds(60)));
    QTemporaryDir dir;
    const QString textPath = dir.path() + QStringLiteral("/Vornix/vuru.log");
    const QString appPath = dir.path() + QStringLiteral("/Vornix.log");
    {
        QFile stale(appPath);
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
        stale.write("last launch\n");
    }
    const int savedStderr = ::dup(STDERR_FILENO);
    ASSERT_TRUE(Log::startAppLog(appPath));
    Log::setTextLogFile(textPath);

    testing::internal::CaptureStdout();
    Log::text(QStringLiteral("[Test] héllo ✓ Bearer abcdef"));
    Log::text(QString());
    Log::print(QStringLiteral("[Test] printed only"));
    ASSERT_TRUE(Log::flush(std::chrono::seconds(60))); // the writers are behind the caller
    const std::string out = testing::internal::GetCapturedStdout();
    std::fputs("stderr joins the app log\n", stderr);
    std::fflush(stderr);

    ::dup2(savedStderr, STDERR_FILENO);
    ::close(savedStderr);
    // The app log stays open for the process's life, as in the app: it is read before more lines
    // reach it.
    const QByteArray appLogContent = readAll(appPath);
    Log::setTextLogFile(QString());
    Log::text(QStringLiteral("[Test] after the text log is closed"));
    ASSERT_TRUE(Log::flush(std::chrono::seconds(60)));

    const QRegularExpression textFile(QStringLiteral("^%1 \\[Test\\] héllo ✓ Bearer <redacted>\\n%1 \\n$").arg(kStamp));
    EXPECT_TRUE(textFile.match(QString::fromUtf8(readAll(textPath))).hasMatch()) << readAll(textPath).constData();
    EXPECT_EQ(modeOf(textPath), 0600u);
    EXPECT_EQ(modeOf(QFileInfo(textPath).absolutePath()), 0700u);

    const QRegularExpression stdoutText(
        QStringLiteral("^%1 \\[Test\\] héllo ✓ Bearer <redacted>\\n%1 \\n\\[Test\\] printed only\\n$").arg(kStamp));
    EXPECT_TRUE(stdoutText.match(QString::fromStdString(out)).hasMatch()) << out;

    const QRegularExpression appLog(
        QStringLiteral(
            "^%1 \\[Test\\] héllo ✓ Bearer <redacted>\\n%1 \\n\\[Test\\] printed only\\nstderr joins the app log\\n$")
            .arg(kStamp));
    EXPECT_TRUE(appLog.match(QString::fromUtf8(appLogContent)).hasMatch()) << appLogContent.constData();
    EXPECT_EQ(modeOf(appPath), 0600u);
}

TEST(LogRouting, QtMessagesComeThroughRedacted)
{
    Log::routeQtMessages();
    LogCapture capture;
    qWarning("cannot reach wss://h/cable?token=abc123");
    qInfo() << "plain info";
    EXPECT_TRUE(logged(capture, QStringLiteral("[Qt] warning: cannot reach wss://h/cable?token=<redacted>")));
    EXPECT_TRUE(logged(capture, QStringLiteral("[Qt] info: plain info")));
    EXPECT_TRUE(notLogged(capture, QStringLiteral("abc123")));
}

TEST(LogRouting, GStreamerWarningsComeThroughAndItsOwnPrinterIsGone)
{
    ASSERT_TRUE(gst_init_check(nullptr, nullptr, nullptr));
    Log::routeGStreamer();
    GstDebugCategory* category = _gst_debug_category_new("vornixlogtest", 0, "log routing test");
    LogCapture capture;
    testing::internal::CaptureStderr();
    gst_debug_log(category, GST_LEVEL_WARNING, "file.c", "fn", 7, nullptr, "relay turn://u:pw@relay.example:3478");
    gst_debug_log(category, GST_LEVEL_DEBUG, "file.c", "fn", 8, nullptr, "debug detail");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "") << "GStreamer's default printer still writes";
    EXPECT_TRUE(logged(
        capture,
        QStringLiteral("[GStreamer] WARNING vornixlogtest file.c:7:fn: relay turn://<redacted>@relay.example:3478")));
    if (qEnvironmentVariableIsEmpty("GST_DEBUG")) {
        EXPECT_TRUE(notLogged(capture, QStringLiteral("debug detail"))) << "finer levels only when asked for";
    }
}

TEST(LogRouting, GLibMessagesComeThroughRedactedAndNoLongerReachStandardError)
{
    Log::routeGLib();
    Log::routeGLib(); // GLib takes one writer per process; a second call changes nothing
    LogCapture capture;
    testing::internal::CaptureStderr();
    g_log("VornixLogTest", G_LOG_LEVEL_WARNING, "relay turn://u:pw@relay.example:3478 refused");
    g_log("VornixLogTest", G_LOG_LEVEL_CRITICAL, "assertion 'GST_IS_PAD (pad)' failed");
    g_log_structured("VornixLogTest", G_LOG_LEVEL_MESSAGE, "MESSAGE", "structured %d", 7);
    g_log(nullptr, G_LOG_LEVEL_WARNING, "without a domain");
    g_log("VornixLogTest", G_LOG_LEVEL_DEBUG, "debug detail");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "") << "GLib's own writer still prints";
    EXPECT_TRUE(logged(
        capture, QStringLiteral("[GLib] warning: VornixLogTest: relay turn://<redacted>@relay.example:3478 refused")));
    EXPECT_TRUE(logged(capture, QStringLiteral("[GLib] critical: VornixLogTest: assertion 'GST_IS_PAD (pad)' failed")));
    EXPECT_TRUE(logged(capture, QStringLiteral("[GLib] message: VornixLogTest: structured 7")));
    EXPECT_TRUE(logged(capture, QStringLiteral("[GLib] warning: without a domain")));
    EXPECT_TRUE(notLogged(capture, QStringLiteral("pw@")));
    if (qEnvironmentVariableIsEmpty("G_MESSAGES_DEBUG")) {
        EXPECT_TRUE(notLogged(capture, QStringLiteral("debug detail"))) << "debug lines only when asked for";
    }
}

// webrtcbin's own debug output at its finest levels, with a relay that carries credentials.
TEST(LogRouting, WebrtcbinDebugNeverWritesRelayCredentials)
{
    ASSERT_TRUE(gst_init_check(nullptr, nullptr, nullptr));
    Log::routeGStreamer();
    GstElement* webrtc = gst_element_factory_make("webrtcbin", nullptr);
    if (webrtc == nullptr) {
        GTEST_SKIP() << "webrtcbin is not installed";
    }
    const GstDebugLevel before = gst_debug_get_default_threshold();
    gst_debug_set_threshold_from_string("webrtc*:7,nice*:7", FALSE);
    LogCapture capture;
    g_object_set(webrtc, "stun-server", "stun://stunuser:stunpass@127.0.0.1:3478", nullptr);
    g_object_set(webrtc, "turn-server", "turn://alice:s3cretPass@127.0.0.1:3478", nullptr);
    gboolean added = FALSE;
    g_signal_emit_by_name(webrtc, "add-turn-server", "turns://bob:0therPass@127.0.0.1:5349", &added);
    GstWebRTCRTPTransceiver* transceiver = nullptr;
    GstCaps* caps =
        gst_caps_from_string("application/x-rtp,media=audio,encoding-name=OPUS,payload=96,clock-rate=48000");
    g_signal_emit_by_name(webrtc, "add-transceiver", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDRECV, caps, &transceiver);
    gst_caps_unref(caps);
    gst_element_set_state(webrtc, GST_STATE_PLAYING);
    GstPromise* promise = gst_promise_new();
    g_signal_emit_by_name(webrtc, "create-offer", nullptr, promise);
    gst_promise_wait(promise);
    const GstStructure* reply = gst_promise_get_reply(promise);
    GstWebRTCSessionDescription* offer = nullptr;
    if (reply != nullptr) {
        gst_structure_get(reply, "offer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &offer, nullptr);
    }
    gst_promise_unref(promise);
    if (offer != nullptr) {
        GstPromise* set = gst_promise_new();
        g_signal_emit_by_name(webrtc, "set-local-description", offer, set);
        gst_promise_wait(set);
        gst_promise_unref(set);
        gst_webrtc_session_description_free(offer);
    }
    gst_element_set_state(webrtc, GST_STATE_NULL);
    if (transceiver != nullptr) {
        gst_object_unref(transceiver);
    }
    gst_object_unref(webrtc);
    gst_debug_set_threshold_from_string("webrtc*:0,nice*:0", FALSE);
    gst_debug_set_default_threshold(before);

    EXPECT_GT(capture.count(QStringLiteral("[GStreamer]")), 10) << "webrtcbin logged too little to judge";
    for (const char* secret : {"s3cretPass", "0therPass", "stunpass"}) {
        EXPECT_TRUE(notLogged(capture, QString::fromLatin1(secret)));
    }
}
