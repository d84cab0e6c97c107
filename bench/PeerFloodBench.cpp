// What a call participant's floods cost the host, in real app processes (each on a private X
// server, against the development service in this process): B watches A's share and sends
// through its own connection what a hostile peer would (ink first, from its first stroke, one
// long stroke and then a thousand short ones, then every other channel). For each flood it
// prints A's longest main-thread turn (A's stall watch, read through the probe) and A's resident
// memory before, at its peak and after; then A's resident memory before the call, once it ended
// and a minute later. A turn of 150 ms or more (or VORNIX_STALL_WATCH_MS, when set) writes A's stack into its
// output, which the bench keeps.
//
//   build/bench/bench_PeerFloodBench [ink messages]   (default 2000)
#include "AppBenchEnvironment.h"
#include "MachineLoad.h"
#include "e2e/E2EFixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace vornix::test {
namespace {

int g_inkMessages = 2000;
constexpr uint32_t kTargetColour = 0x30a050;

// A field of /proc/<pid>/status in MB ("VmRSS", "VmHWM"); -1 when unknown.
double statusMB(qint64 pid, const char* field)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray key = QByteArray(field) + ':';
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return -1;
}

QByteArray inkPoints(const QByteArray& stroke)
{
    QByteArray points;
    for (int i = 0; i < 60; ++i) {
        points += QByteArray(i ? "," : "") + "{\"x\":" + QByteArray::number((i * 37 % 100) / 100.0)
                  + ",\"y\":" + QByteArray::number((i * 53 % 100) / 100.0) + ",\"t\":" + QByteArray::number(i) + "}";
    }
    return R"({"type":"ink_points","id":")" + stroke + R"(","screen":"1","ts":1,"points":[)" + points + "]}";
}

struct Flood {
    const char* name;
    const char* channel;
    const char* field; // "data" or "base64"
    QByteArray message;
    int count;
};

class PeerFloodBench : public E2EFixture {
protected:
    qint64 longestTurn()
    {
        return a.probe(R"({"op":"counters"})")
            .value(QStringLiteral("counters"))
            .toObject()
            .value(QStringLiteral("longestMainTurnMs"))
            .toInteger(-1);
    }

    // Polls A for `ms`, keeping its resident memory's highest sample; false if A stopped answering.
    bool watch(int ms, double& highest)
    {
        QElapsedTimer total;
        total.start();
        while (total.elapsed() < ms) {
            highest = std::max(highest, statusMB(a.process->processId(), "VmRSS"));
            if (a.probe(R"({"op":"ping"})").isEmpty())
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        return true;
    }

    void run(const Flood& flood)
    {
        const qint64 pid = a.process->processId();
        const double before = statusMB(pid, "VmRSS");
        longestTurn(); // from here
        const QJsonObject request{{QStringLiteral("op"), QStringLiteral("peerSend")},
                                  {QStringLiteral("channel"), QLatin1String(flood.channel)},
                                  {QLatin1String(flood.field), QString::fromUtf8(flood.message)},
                                  {QStringLiteral("count"), flood.count}};
        const QJsonObject sent = b.probe(QJsonDocument(request).toJson(QJsonDocument::Compact), 180000);
        ASSERT_TRUE(sent.value(QStringLiteral("ok")).toBool()) << b.lastProbeFailure.toStdString();
        double highest = before;
        ASSERT_TRUE(watch(4000, highest)) << everything();
        std::printf("%-16s %6d msgs | longest main turn %5lld ms | rss MB before %6.0f peak %6.0f after %6.0f | "
                    "load %s\n",
                    flood.name, flood.count, static_cast<long long>(longestTurn()), before, highest,
                    statusMB(pid, "VmRSS"), bench::loadAverage().constData());
        std::fflush(stdout);
    }

    void keepOutputs()
    {
        const QString dir = bench::keepAppOutputs(QStringLiteral("PeerFloodBench"), {&a, &b});
        std::printf("(the apps' output: %s; A's stalls past the watch: %lld)\n", qPrintable(dir),
                    static_cast<long long>(a.output().count(QStringLiteral("[Stall] main thread has not turned"))));
    }
};

TEST_F(PeerFloodBench, Figures)
{
    bench::printLoad("at the start");
    // 150 ms unless the run asks for a finer watch (VORNIX_STALL_WATCH_MS=40 for the stacks of shorter turns).
    const bool ownWatch = qEnvironmentVariableIsEmpty("VORNIX_STALL_WATCH_MS");
    if (ownWatch)
        qputenv("VORNIX_STALL_WATCH_MS", "150");
    qputenv("VORNIX_CALL_ACCOUNTING", "1");
    XTestWindow window(display(), QRect(200, 160, 480, 320), kTargetColour);
    ASSERT_NO_FATAL_FAILURE(startSignedInPair());
    double signedIn = 0;
    ASSERT_TRUE(watch(3000, signedIn));
    std::printf("signed in, before the call: A's rss %.0f MB\n", statusMB(a.process->processId(), "VmRSS"));
    ASSERT_NO_FATAL_FAILURE(connectCall(a, b, QStringLiteral("Ben")));
    ASSERT_TRUE(a.click(QStringLiteral("screenShareButton")));
    ASSERT_TRUE(waitUntil([&] { return !windowFrame(b, QStringLiteral("viewerWindow")).isEmpty(); }, 30000))
        << everything();
    const qint64 pid = a.process->processId();
    std::printf("A's pid %lld\n", static_cast<long long>(pid));

    // The share's own start settles first.
    double idle = 0;
    ASSERT_TRUE(watch(3000, idle));
    longestTurn();
    ASSERT_TRUE(watch(3000, idle));
    std::printf("%-16s %6s      | longest main turn %5lld ms | rss MB %6.0f | load %s\n", "sharing, idle", "",
                static_cast<long long>(longestTurn()), idle, bench::loadAverage().constData());

    const Flood floods[] = {
        {"ink first stroke", "ink", "data",
         R"({"type":"ink_begin","id":"flood","screen":"1","color":{"r":1,"g":0,"b":0,"a":1},"width":0.05,"pinned":true,"laser":false,"straightLine":false,"ts":1})",
         1},
        {"ink points", "ink", "data", inkPoints("flood"), g_inkMessages},
        // Many strokes of a few points each: the peer's budget of points across strokes.
        {"ink strokes", "ink", "data",
         R"({"type":"ink_begin","id":"s{n}","screen":"1","color":{"r":0,"g":0,"b":1,"a":1},"width":0.05,"pinned":true,"laser":false,"straightLine":false,"ts":1})",
         1000},
        {"ink stroke pts", "ink", "data", inkPoints("s{n}"), 1000},
        {"screen info", "latency", "data", R"({"type":"viewer-screen-info","width":1{n},"height":900})", 2000},
        {"sharing status", "control", "data", R"({"type":"sharing-status","sharing":{b},"seq":{n}})", 2000},
        {"mute status", "latency", "data", R"({"type":"mute-status","muted":{b}})", 2000},
        {"cursor", "latency", "base64", "wQkAAAAAAAAACkAAAAA/AAAAPwE=", 5000},
        {"click", "click", "data", R"({"type":"click","kind":"left","x":0.{n},"y":0.5,"ts":2.0,"screen":"1"})", 2000},
        {"clipboard", "clipboard", "data", R"({"content":{"_0":{"text":"flood {n}"}}})", 2000},
        {"file offers", "tosslet", "data",
         R"({"type":"tosslet:request","id":"t-{n}","senderName":"Ben","files":[{"name":"f{n}.txt","size":10,"mimeType":"text/plain"}]})",
         500},
    };
    for (const Flood& flood : floods) {
        ASSERT_NO_FATAL_FAILURE(run(flood));
        ASSERT_TRUE(allAlive()) << everything();
    }
    std::printf("A's peak resident memory over the run (VmHWM): %.0f MB\n", statusMB(pid, "VmHWM"));

    const QString ended = QStringLiteral("[Accounting] call ");
    const qsizetype endedBefore = a.output().count(ended);
    ASSERT_TRUE(a.click(QStringLiteral("endCallButton"))) << everything();
    ASSERT_TRUE(waitUntil([&] { return a.output().count(ended) > endedBefore; }, 60000)) << everything();
    std::printf("call ended: A's rss %.0f MB\n", statusMB(pid, "VmRSS"));
    double after = 0;
    ASSERT_TRUE(watch(60000, after));
    std::printf("a minute after the call: A's rss %.0f MB (load %s)\n", statusMB(pid, "VmRSS"),
                bench::loadAverage().constData());
    std::fflush(stdout);
    if (ownWatch)
        qunsetenv("VORNIX_STALL_WATCH_MS");
    qunsetenv("VORNIX_CALL_ACCOUNTING");
    bench::printLoad("at the end");
    keepOutputs();
}

} // namespace
} // namespace vornix::test

int main(int argc, char** argv)
{
    vornix::bench::startAppBench(argc, argv, vornix::test::g_inkMessages, VORNIX_TEST_BINARY_DIR,
                                 VORNIX_BENCH_SOURCE_DIR);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
