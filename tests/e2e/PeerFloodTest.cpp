// A call participant flooding the host on every channel a peer reaches, against the running apps:
// B, watching A's share, sends through its own connection thousands of screen sizes, sharing-status
// flips, mute flips, cursor packets, ink, clicks, clipboard texts, file offers and renegotiation
// requests (its probe's "peerSend"). Throughout each flood and after it A's probe answers, A keeps
// running, its channels stay open (B's control request still reaches it at the end), and the
// paced messages are acted on at their stated pace. B, which shares nothing, flipping its sharing
// status makes A build at most one viewer window for it and play the start sound only for a
// window it built, a connection replaced by a renegotiation request is released, and A's ink
// window is ready (mapped) from the share's start rather than made on the first stroke. The longest
// answer during and after each flood and A's memory are printed: the figures the closing note
// gives.
#include "E2EFixture.h"

#include "VornixCore/session/PeerMessagePace.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>

#include <cstdio>

namespace vornix::test {
namespace {

using session::PeerMessagePace;

constexpr uint32_t kTargetColour = 0x30a050;
// The start sound played, or asked for where the run keeps sounds muted.
const QRegularExpression
    kStartSound(QStringLiteral(R"(\[RingtonePlayer\] (Playing|Muted:) screen_sharing_started\.caf)"));

struct Flood {
    const char* name;
    const char* channel;
    const char* field; // "data" or "base64"
    QByteArray message;
    int count;
    const char* paced; // the line A writes when it paces this kind; none for other kinds
};

QByteArray inkPoints()
{
    QByteArray points;
    for (int i = 0; i < 60; ++i) {
        points += QByteArray(i ? "," : "") + "{\"x\":" + QByteArray::number((i * 37 % 100) / 100.0)
                  + ",\"y\":" + QByteArray::number((i * 53 % 100) / 100.0) + ",\"t\":" + QByteArray::number(i) + "}";
    }
    return R"({"type":"ink_points","id":"flood","screen":"1","ts":1,"points":[)" + points + "]}";
}

// Resident memory of a process, in MB; -1 when unknown.
double residentMB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return -1;
}

class PeerFlood : public E2EFixture {
protected:
    // The longest of A's probe answers over `ms` of polling, in milliseconds; -1 if one never came.
    qint64 longestAnswer(int ms)
    {
        QElapsedTimer total;
        total.start();
        qint64 longest = 0;
        while (total.elapsed() < ms) {
            QElapsedTimer one;
            one.start();
            if (a.probe(R"({"op":"clipboard"})").isEmpty())
                return -1;
            longest = std::max(longest, one.elapsed());
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        return longest;
    }

    // One of the figures A's probe keeps ("counters"); -1 when A does not keep it.
    int counter(const char* name)
    {
        return a.probe(R"({"op":"counters"})")
            .value(QStringLiteral("counters"))
            .toObject()
            .value(QLatin1String(name))
            .toInt(-1);
    }

    // B sends one control message; A has acted on it once it writes `line`.
    void sendAndWaitFor(const QByteArray& message, const QString& line)
    {
        const QJsonObject request{{QStringLiteral("op"), QStringLiteral("peerSend")},
                                  {QStringLiteral("channel"), QStringLiteral("control")},
                                  {QStringLiteral("data"), QString::fromUtf8(message)},
                                  {QStringLiteral("count"), 1}};
        // The whole flood is sent before the answer: slow where every message is checked by a
        // sanitizer.
        const QJsonObject sent = b.probe(QJsonDocument(request).toJson(QJsonDocument::Compact), 180000);
        ASSERT_TRUE(sent.value(QStringLiteral("ok")).toBool()) << b.lastProbeFailure.toStdString();
        ASSERT_TRUE(hasLine(a, line, 30000)) << everything();
    }

    // B shares nothing, so no window of its share ever shows a picture: each start A acts on takes
    // the window the last stop left waiting instead of building one.
    void flipsBuildAtMostOneWindow()
    {
        const int builtBefore = counter("viewerWindowsBuilt");
        ASSERT_GE(builtBefore, 0);
        for (int i = 0; i < 6; ++i) {
            const QByteArray sharing = i % 2 == 0 ? "true" : "false";
            const QByteArray seq = QByteArray::number(1000000 + i);
            ASSERT_NO_FATAL_FAILURE(
                sendAndWaitFor(R"({"type":"sharing-status","sharing":)" + sharing + R"(,"seq":)" + seq + "}",
                               QStringLiteral("[Session] received sharingStatus: started=%1 peer=2 via control seq=%2")
                                   .arg(QString::fromLatin1(sharing), QString::fromLatin1(seq))));
        }
        EXPECT_LE(counter("viewerWindowsBuilt") - builtBefore, 1) << everything();
        // Nothing of B's flips shows on A's screen.
        EXPECT_TRUE(windowFrame(a, QStringLiteral("viewerWindow")).isEmpty()) << everything();
    }
};

TEST_F(PeerFlood, EveryChannelAPeerReachesStaysCheapForTheHost)
{
    XTestWindow window(display(), QRect(200, 160, 480, 320), kTargetColour);
    qputenv("VORNIX_CALL_ACCOUNTING", "1"); // read by each app at its start: A counts its webrtcbins
    ASSERT_NO_FATAL_FAILURE(startSignedInPair());
    qunsetenv("VORNIX_CALL_ACCOUNTING");
    ASSERT_NO_FATAL_FAILURE(connectCall(a, b, QStringLiteral("Ben")));
    ASSERT_TRUE(a.click(QStringLiteral("screenShareButton")));
    ASSERT_TRUE(waitUntil([&] { return !windowFrame(b, QStringLiteral("viewerWindow")).isEmpty(); }, 30000))
        << everything();

    const Flood floods[] = {
        {"screen info", "latency", "data", R"({"type":"viewer-screen-info","width":1{n},"height":900})", 2000,
         "[Session] viewer-screen-info from 2 paced"},
        {"sharing status", "control", "data", R"({"type":"sharing-status","sharing":{b},"seq":{n}})", 2000,
         "[Session] sharing-status from 2 paced"},
        {"mute status", "latency", "data", R"({"type":"mute-status","muted":{b}})", 2000,
         "[Session] mute-status from 2 paced"},
        {"cursor", "latency", "base64", "wQkAAAAAAAAACkAAAAA/AAAAPwE=", 5000, nullptr},
        {"ink begin", "ink", "data",
         R"({"type":"ink_begin","id":"flood","screen":"1","color":{"r":1,"g":0,"b":0,"a":1},"width":0.05,"pinned":true,"laser":false,"straightLine":false,"ts":1})",
         1, nullptr},
        {"ink", "ink", "data", inkPoints(), 2000, nullptr},
        {"click", "click", "data", R"({"type":"click","kind":"left","x":0.{n},"y":0.5,"ts":2.0,"screen":"1"})", 2000,
         nullptr},
        {"clipboard", "clipboard", "data", R"({"content":{"_0":{"text":"flood {n}"}}})", 2000, nullptr},
        {"file offers", "tosslet", "data",
         R"({"type":"tosslet:request","id":"t-{n}","senderName":"Ben","files":[{"name":"f{n}.txt","size":10,"mimeType":"text/plain"}]})",
         500, nullptr},
        // The first request re-makes the connection, and the rest go down with the old one.
        {"renegotiation", "control", "data", R"({"type":"request-renegotiation","reason":"flood {n}"})", 200, nullptr},
    };
    // A's ink window is mapped with the share, before any ink: a peer's first stroke does not wait
    // for a window to be made and shown.
    const QString overlayMapped = QStringLiteral("[Ink] the host's ink overlay is mapped, parked until ink comes");
    ASSERT_TRUE(hasLine(a, overlayMapped, 60000)) << everything();
    EXPECT_FALSE(a.output().contains(QStringLiteral("[Ink] stroke received"))) << everything();
    const qint64 pid = a.process->processId();
    const int webrtcbinsInCall = counter("liveWebrtcbins");
    ASSERT_GE(webrtcbinsInCall, 1) << "A counts its live webrtcbins";
    for (const auto& flood : floods) {
        SCOPED_TRACE(flood.name);
        const double before = residentMB(pid);
        const int builtBefore = counter("viewerWindowsBuilt");
        const qsizetype soundsBefore = a.output().count(kStartSound);
        QJsonObject request{{QStringLiteral("op"), QStringLiteral("peerSend")},
                            {QStringLiteral("channel"), QLatin1String(flood.channel)},
                            {QLatin1String(flood.field), QString::fromUtf8(flood.message)},
                            {QStringLiteral("count"), flood.count}};
        // The whole flood is sent before the answer: slow where every message is checked by a
        // sanitizer.
        const QJsonObject sent = b.probe(QJsonDocument(request).toJson(QJsonDocument::Compact), 180000);
        ASSERT_TRUE(sent.value(QStringLiteral("ok")).toBool()) << b.lastProbeFailure.toStdString();
        EXPECT_EQ(sent.value(QStringLiteral("sent")).toInt(), flood.count);
        const qint64 during = longestAnswer(3000);
        const qint64 after = longestAnswer(1000);
        EXPECT_GE(during, 0) << "A's probe answered throughout\n" << everything();
        EXPECT_GE(after, 0) << everything();
        if (flood.paced) {
            EXPECT_TRUE(hasLine(a, QLatin1String(flood.paced), 20000)) << everything();
        }
        std::printf("[flood] %-15s %5d messages: A's longest probe answer %lld ms during, %lld ms after; "
                    "memory %.0f -> %.0f MB; viewer windows built %d\n",
                    flood.name, flood.count, static_cast<long long>(during), static_cast<long long>(after), before,
                    residentMB(pid), counter("viewerWindowsBuilt") - builtBefore);
        ASSERT_TRUE(allAlive());
        if (QLatin1String(flood.name) == QLatin1String("ink")) {
            // Drawn in the window mapped at the start: it was not mapped again for the flood.
            EXPECT_TRUE(hasLine(a, QStringLiteral("[Ink] stroke received from 2"), 30000)) << everything();
            EXPECT_EQ(a.output().count(overlayMapped), 1) << everything();
        }
        if (QLatin1String(flood.name) == QLatin1String("sharing status")) {
            ASSERT_NO_FATAL_FAILURE(flipsBuildAtMostOneWindow());
            // A start is heard once per window built for it, never at a flip that takes the waiting
            // one back. The flips' last line follows every sound of theirs in A's output.
            const int built = counter("viewerWindowsBuilt") - builtBefore;
            EXPECT_GE(built, 1);
            EXPECT_EQ(a.output().count(kStartSound) - soundsBefore, built) << everything();
        }
    }

    // However many requests came, the connection was re-made at most as often as the pace allows.
    EXPECT_LE(a.output().count(QStringLiteral("[Session] re-creating the connection to 2")),
              PeerMessagePace::ruleOf(PeerMessagePace::Kind::renegotiation).burst);

    // The channels are still open: the call goes on and B's control request still reaches A.
    EXPECT_FALSE(a.output().contains(QStringLiteral("SCTP"))) << everything();
    ASSERT_TRUE(waitUntil([&] { return a.shows(QStringLiteral("connectedIndicator")); }, 30000)) << everything();
    ASSERT_TRUE(waitUntil([&] { return !windowFrame(b, QStringLiteral("viewerWindow")).isEmpty(); }, 60000))
        << everything();
    // The connection the renegotiation replaced is released: A is back to the webrtcbins it had.
    EXPECT_TRUE(waitUntil([&] { return counter("liveWebrtcbins") <= webrtcbinsInCall; }, 60000))
        << counter("liveWebrtcbins") << " webrtcbins live, " << webrtcbinsInCall << " before the floods\n"
        << everything();
    std::printf("[flood] after all floods: A holds %d webrtcbins and %d pipelines (%d webrtcbins before)\n",
                counter("liveWebrtcbins"), counter("livePipelines"), webrtcbinsInCall);
    ASSERT_TRUE(waitUntil([&] { return b.click(QStringLiteral("viewerControlButton")); }, 30000)) << everything();
    EXPECT_TRUE(hasLine(a, QStringLiteral("[E2E] controlGranted peer=2"), 30000)) << everything();
    ASSERT_TRUE(a.click(QStringLiteral("endCallButton"))) << everything();
}

} // namespace
} // namespace vornix::test
