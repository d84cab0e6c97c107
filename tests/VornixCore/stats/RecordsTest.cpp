/*
 * Checks the value types behind call statistics: session totals, path changes, stored texts for
 * enums, codec choice, quality grades, overlay wording and the diagnostic text. Times are passed
 * in as arguments, so durations and printed dates don't depend on when the tests run. Many
 * expectations compare whole strings or exact enum texts, so a change in wording, spacing or
 * rounding fails here even if the figures behind it are right. The one part that depends on the
 * machine is the check of which codecs the installed GStreamer can send.
 */
#include "VornixCore/stats/ConnectionQuality.h"
#include "VornixCore/stats/LiveStats.h"
#include "VornixCore/stats/SessionMetrics.h"
#include "VornixCore/stats/VideoQuality.h"

#include <QStringList>

#include "Printers.h"

#include <gtest/gtest.h>

using namespace vornix::stats;

namespace {

// UTC keeps the results the same in any local time zone.
const QDateTime kStart = QDateTime(QDate(2026, 1, 5), QTime(10, 0, 0), Qt::UTC);

} // namespace

// With no connection time the duration is 0, and the bitrate must come out as 0 too instead of
// dividing by it. The bundle reads ok and accessibility counts as granted until something says
// otherwise.
TEST(SessionMetrics, EmptyRecordSummarisesAsZeros)
{
    const SessionMetrics metrics;
    EXPECT_EQ(metrics.summary(kStart), "duration=0m0s relay=false avg=0.0Mbps sent=0.0MB recv=0.0MB relayedGB=0.000 "
                                       "bundle=ok transports=0 connect=0ms");
    EXPECT_EQ(metrics.callDuration(kStart), 0.0);
    EXPECT_EQ(metrics.avgBitrateBps(kStart), 0);
    EXPECT_TRUE(metrics.accessibilityGranted);
    EXPECT_TRUE(metrics.callRole.isEmpty());
}

TEST(SessionMetrics, StillOpenConnectionMeasuresToNow)
{
    SessionMetrics metrics;
    metrics.connectedAt = kStart;
    // 125.9 s prints as 2m5s: the summary cuts the fraction off, where rounding would give 2m6s.
    const QDateTime now = kStart.addMSecs(125900);
    EXPECT_NEAR(metrics.callDuration(now), 125.9, 1e-9);
    EXPECT_TRUE(metrics.summary(now).startsWith("duration=2m5s "));
    metrics.closedAt = kStart.addSecs(60);
    EXPECT_NEAR(metrics.callDuration(now), 60.0, 1e-9); // closedAt wins over now
}

TEST(SessionMetrics, BytesBitrateAndRelayedFigures)
{
    SessionMetrics metrics;
    metrics.connectedAt = kStart;
    metrics.closedAt = kStart.addSecs(80);
    // Samples are running totals, so the last one of each direction counts: 10485760 + 1048576 =
    // 11534336 bytes. Adding up the samples would count the same bytes several times.
    metrics.bytesSentSamples = {100, 5000, 10485760};
    metrics.bytesReceivedSamples = {1048576};
    EXPECT_EQ(metrics.totalBytes(), 11534336);
    const QDateTime later = kStart.addSecs(500); // closedAt wins
    // Integer division: 92274688 bits over 80 s is 1153433 bit/s. Measured to the later time, it
    // would be spread over 500 s.
    EXPECT_EQ(metrics.avgBitrateBps(later), 11534336LL * 8 / 80);
    EXPECT_EQ(metrics.estimatedGBRelayed(), 0.0);
    // The units differ: Mbps divides by 1000000 (1.153 prints as 1.2), while MB divides by
    // 1048576, giving exactly 10.0 and 1.0.
    EXPECT_TRUE(metrics.summary(later).contains(" avg=1.2Mbps sent=10.0MB recv=1.0MB relayedGB=0.000 "));
    // Only the relay flag changes, and the same bytes now count as relayed. A GB is 1073741824
    // bytes here, so 11534336 gives 0.0107, printed as 0.011; a divisor of 1000000000 would print
    // 0.012.
    metrics.isRelayed = true;
    EXPECT_TRUE(metrics.summary(later).contains(" relay=true avg=1.2Mbps sent=10.0MB recv=1.0MB relayedGB=0.011 "));

    SessionMetrics sendOnly;
    // 42 is the latest total, not 7 + 42 = 49, and a direction without samples counts as 0.
    sendOnly.bytesSentSamples = {7, 42};
    EXPECT_EQ(sendOnly.totalBytes(), 42);
    EXPECT_EQ(sendOnly.totalBytesReceived(), 0);
    // No connectedAt: bytes alone never make a bitrate.
    EXPECT_EQ(sendOnly.avgBitrateBps(later), 0);
}

TEST(SessionMetrics, ExampleLineOfADirectCall)
{
    SessionMetrics metrics;
    metrics.connectedAt = kStart;
    metrics.closedAt = kStart.addSecs(187);
    // The cast drops less than one byte, too little to change the printed 25.3MB.
    metrics.bytesSentSamples = {static_cast<std::int64_t>(25.3 * 1048576)};
    metrics.bytesReceivedSamples = {static_cast<std::int64_t>(1.1 * 1048576)};
    metrics.transportCount = 1;
    metrics.connectTimeMs = 842;
    // The 187 s give 3m7s, and about 27.68 million bytes over them give 1.18 Mbps, printed as 1.2.
    // Measured to now, the line would read 5m0s and 0.7Mbps.
    EXPECT_EQ(metrics.summary(kStart.addSecs(300)), // closedAt wins over now
              "duration=3m7s relay=false avg=1.2Mbps sent=25.3MB recv=1.1MB relayedGB=0.000 bundle=ok transports=1 "
              "connect=842ms");
}

TEST(PathChangeType, ClassifiesByTheFirstMatchingRule)
{
    const PathSnapshot base{true, "relay", "host", "udp", "1.2.3.4", "CP1"};
    // Starts from base but with another pair id, since an equal id means samePath before other
    // fields are compared. Without CP2 the changes made by the callers would go unseen.
    auto with = [&](auto change) {
        PathSnapshot p = base;
        p.candidatePairId = "CP2";
        change(p);
        return p;
    };
    struct Case {
        const char* name;
        std::optional<PathSnapshot> before, after;
        PathChangeType expected;
    };
    // The rows follow the order of the rules. A missing side gives unknown, and an equal pair id
    // gives samePath even if all else differs. Next comes relayed against direct: alone it is a
    // modeChange, with a new protocol a fullChange. Last come address and protocol: one alone
    // gives serverChange or transportChange, both give fullChange. A new local candidate type on
    // its own is still samePath.
    const Case cases[] = {
        {"missing after", base, std::nullopt, PathChangeType::unknown},
        {"missing before", std::nullopt, base, PathChangeType::unknown},
        {"same pair, everything else differs", base, PathSnapshot{false, "host", "srflx", "tcp", "9.9.9.9", "CP1"},
         PathChangeType::samePath},
        {"relayed to direct over udp", base, with([](PathSnapshot& p) { p.isRelayed = false; }),
         PathChangeType::modeChange},
        {"mode and protocol", base, with([](PathSnapshot& p) {
             p.isRelayed = false;
             p.proto = "tcp";
         }),
         PathChangeType::fullChange},
        {"equivalent pair", base, with([](PathSnapshot& p) { p.localType = "srflx"; }), PathChangeType::samePath},
        {"another server", base, with([](PathSnapshot& p) { p.remoteAddress = "5.6.7.8"; }),
         PathChangeType::serverChange},
        {"another protocol", base, with([](PathSnapshot& p) { p.proto = "tcp"; }), PathChangeType::transportChange},
        {"protocol and address", base, with([](PathSnapshot& p) {
             p.proto = "tcp";
             p.remoteAddress = "5.6.7.8";
         }),
         PathChangeType::fullChange},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(classifyPathChange(c.before, c.after), c.expected) << c.name;
    }
    EXPECT_EQ(base.description(), "RELAY udp local=relay remote=host addr=1.2.3.4 pair=CP1");
    // An empty snapshot counts as direct, and its empty protocol leaves two spaces after P2P.
    EXPECT_EQ(PathSnapshot{}.description(), "P2P  local= remote= addr= pair=");
}

TEST(RecordTexts, ReadBackExactlyAndRejectEverythingElse)
{
    // The match is exact, so a different case or a trailing space gives no value instead of a near
    // guess.
    EXPECT_EQ(fromRawValue<ICERestartOutcome::Classification>(u"noChange"),
              ICERestartOutcome::Classification::noChange);
    EXPECT_EQ(fromRawValue<ICERestartOutcome::Classification>(u"NoChange"), std::nullopt);
    for (auto c : {ICERestartOutcome::Classification::improved, ICERestartOutcome::Classification::noChange,
                   ICERestartOutcome::Classification::worse, ICERestartOutcome::Classification::pending}) {
        EXPECT_EQ(fromRawValue<ICERestartOutcome::Classification>(rawValue(c)), c);
    }
    // The values are listed by hand, so a new enumerator is checked only once it is added here.
    for (auto t : {PathChangeType::samePath, PathChangeType::transportChange, PathChangeType::serverChange,
                   PathChangeType::modeChange, PathChangeType::fullChange, PathChangeType::unknown}) {
        EXPECT_EQ(fromRawValue<PathChangeType>(rawValue(t)), t);
    }
    // Failure reasons are stored in snake case, unlike the path and restart texts, so the
    // enumerator's own name must not read back.
    EXPECT_EQ(rawValue(ICEFailureReason::noSrflxNoRelay), "no_srflx_no_relay");
    EXPECT_EQ(fromRawValue<ICEFailureReason>(u"all_pairs_failed"), ICEFailureReason::allPairsFailed);
    EXPECT_EQ(fromRawValue<ICEFailureReason>(u"allPairsFailed"), std::nullopt);

    EXPECT_EQ(fromRawValue<PreferredCodec>(u"H264"), PreferredCodec::h264);
    EXPECT_EQ(fromRawValue<PreferredCodec>(u"h264"), std::nullopt);
    EXPECT_EQ(fromRawValue<PreferredCodec>(u"VP9 "), std::nullopt);
    EXPECT_EQ(rawValue(PreferredCodec::av1), "AV1");
    EXPECT_EQ(rawValue(PreferredCodec::vp9), "VP9");
    EXPECT_EQ(logText(VideoQualityMode::fluid), "fluid");

    EXPECT_EQ(fromRawValue<ConnectionQuality>(u"fair"), ConnectionQuality::fair);
    EXPECT_EQ(fromRawValue<ConnectionQuality>(u"Fair"), std::nullopt);
    // Bars go 4, 2, 1, so no grade fills three.
    EXPECT_EQ(filledBars(ConnectionQuality::good), 4);
    EXPECT_EQ(filledBars(ConnectionQuality::fair), 2);
    EXPECT_EQ(filledBars(ConnectionQuality::poor), 1);
}

TEST(PreferredCodec, Av1StaysAPreferenceButSendsACodecThisMachineCanSend)
{
    // The predicate stands in for the machine's abilities, which makes these results the same
    // everywhere. This one accepts AV1 too, yet the AV1 preference still becomes VP9.
    const auto all = [](PreferredCodec) { return true; };
    EXPECT_EQ(sendableCodec(PreferredCodec::av1, all), PreferredCodec::vp9);
    EXPECT_EQ(sendableCodec(PreferredCodec::h264, all), PreferredCodec::h264);
    EXPECT_EQ(sendableCodec(PreferredCodec::vp9, all), PreferredCodec::vp9);
    // With a single codec available, the preference gives way in both directions: VP9 falls back
    // to H264 here, and H264 to VP9 below.
    const auto onlyH264 = [](PreferredCodec c) { return c == PreferredCodec::h264; };
    EXPECT_EQ(sendableCodec(PreferredCodec::av1, onlyH264), PreferredCodec::h264);
    EXPECT_EQ(sendableCodec(PreferredCodec::vp9, onlyH264), PreferredCodec::h264);
    const auto onlyVp9 = [](PreferredCodec c) { return c == PreferredCodec::vp9; };
    EXPECT_EQ(sendableCodec(PreferredCodec::h264, onlyVp9), PreferredCodec::vp9);
    // Even an engine that claims AV1 is never asked to send it.
    EXPECT_EQ(sendableCodec(PreferredCodec::av1, [](PreferredCodec c) { return c == PreferredCodec::av1; }),
              PreferredCodec::av1);

    // This machine's GStreamer: VP9 and H264 encoders and payloaders exist, AV1 has no payloader.
    EXPECT_FALSE(canSendCodec(PreferredCodec::av1));
    // These calls take no predicate and ask the local GStreamer, so they fail on a machine that
    // lacks the VP9 or H264 encoder or payloader.
    EXPECT_TRUE(canSendCodec(PreferredCodec::vp9));
    EXPECT_TRUE(canSendCodec(PreferredCodec::h264));
    EXPECT_EQ(sendableCodec(PreferredCodec::av1), PreferredCodec::vp9);
}

TEST(ConnectionQuality, GradesOnIntervalLossAndRoundTrip)
{
    struct Case {
        std::optional<double> loss, rtt;
        ConnectionQuality expected;
    };
    // Loss is in percent and round trip in seconds, and the worse of the two decides: 1.9 % alone
    // is good, but with 0.2 s it is fair. Limits belong to the worse grade: 2.0 % or 0.15 s is
    // already fair, 5.0 % or 0.3 s already poor. A missing value doesn't lower the grade.
    const Case cases[] = {
        {std::nullopt, std::nullopt, ConnectionQuality::good},
        {1.9, std::nullopt, ConnectionQuality::good},
        {1.9, 0.2, ConnectionQuality::fair},
        {0.0, 0.31, ConnectionQuality::poor},
        {0.0, 0.149, ConnectionQuality::good},
        {0.0, 0.15, ConnectionQuality::fair},
        {0.0, 0.3, ConnectionQuality::poor},
        {2.0, std::nullopt, ConnectionQuality::fair},
        {4.99, 0.29, ConnectionQuality::fair},
        {5.0, std::nullopt, ConnectionQuality::poor},
    };
    for (const Case& c : cases) {
        // In the failure message -1 marks a value that was not given.
        EXPECT_EQ(connectionQualityFrom(c.loss, c.rtt), c.expected)
            << c.loss.value_or(-1) << "% " << c.rtt.value_or(-1) << "s";
    }
    QualitySignals qs;
    qs.loss = 10.0; // lifetime loss of the screen line: not graded
    // If the 10 % in loss were graded, this would be poor; the good result shows that lineLoss is
    // used.
    qs.lineLoss = 0.0;
    EXPECT_EQ(connectionQualityFrom(qs), ConnectionQuality::good);
    qs.lineLoss = 6.0;
    EXPECT_EQ(connectionQualityFrom(qs), ConnectionQuality::poor);
}

TEST(ConnectionStatusOverlayPhase, MicrocopyAndFlags)
{
    using Phase = ConnectionStatusOverlayPhase;
    using K = Phase::Kind;
    // The single ellipsis character; three dots would not compare equal.
    const QString ell = QStringLiteral("\u2026");
    struct Case {
        Phase phase;
        QString title, subtitle;
        bool retry, slow, verySlow, startingVideo, hidesSpinner;
    };
    const QString couldnt = "Couldn't connect";
    // The flags show which phase may follow as time passes: connecting may become slow or
    // verySlow, slow only verySlow, and connected only startingVideo. Retry is offered for
    // failures alone, while the spinner is also hidden for backOnline and dismissed. The three
    // reasons that lack srflx or relay share one subtitle.
    const Case cases[] = {
        {Phase::of(K::connecting), "Connecting" + ell, "Setting up a secure connection", false, true, true, false,
         false},
        {Phase::of(K::connected), "Connected", "Waiting for video" + ell, false, false, false, true, false},
        {Phase::of(K::startingVideo), "Connected", "Starting video" + ell, false, false, false, false, false},
        {Phase::of(K::slow), "Connecting" + ell, "Still working" + ell, false, false, true, false, false},
        {Phase::of(K::verySlow), "Connecting" + ell, "Network may be slow", false, false, false, false, false},
        {Phase::of(K::waitingForScreen), "Waiting for screen" + ell, "Host may need to grant access", false, false,
         false, false, false},
        {Phase::failed(ICEFailureReason::noHostCandidates), couldnt, "Check your internet connection", true, false,
         false, false, true},
        {Phase::failed(ICEFailureReason::noSrflxNoRelay), couldnt, "Your network may be blocking the connection", true,
         false, false, false, true},
        {Phase::failed(ICEFailureReason::noSrflx), couldnt, "Your network may be blocking the connection", true, false,
         false, false, true},
        {Phase::failed(ICEFailureReason::noRelay), couldnt, "Your network may be blocking the connection", true, false,
         false, false, true},
        {Phase::failed(ICEFailureReason::allPairsFailed), couldnt, "A firewall or network setting may be in the way",
         true, false, false, false, true},
        {Phase::failed(std::nullopt), couldnt, "A firewall or network setting may be in the way", true, false, false,
         false, true},
        {Phase::of(K::reconnecting), "Reconnecting" + ell, "Holding your session", false, false, false, false, false},
        {Phase::of(K::backOnline), "Back online", "", false, false, false, false, true},
        {Phase::of(K::dismissed), "", "", false, false, false, false, true},
    };
    for (const Case& c : cases) {
        const auto copy = c.phase.microcopy();
        // Names the row in a failure message; the failed rows share one number, so tell those
        // apart by their title and subtitle.
        const int kind = static_cast<int>(c.phase.kind);
        EXPECT_EQ(copy.title, c.title) << kind;
        EXPECT_EQ(copy.subtitle, c.subtitle) << kind;
        EXPECT_EQ(copy.showRetry, c.retry) << kind;
        EXPECT_EQ(c.phase.allowsSlowEscalation(), c.slow) << kind;
        EXPECT_EQ(c.phase.allowsVerySlowEscalation(), c.verySlow) << kind;
        EXPECT_EQ(c.phase.allowsStartingVideoEscalation(), c.startingVideo) << kind;
        EXPECT_EQ(c.phase.hidesSpinner(), c.hidesSpinner) << kind;
    }
    // An unknown reason reads the same to the user as allPairsFailed but stays a different phase,
    // so comparing phases is not the same as comparing their wording.
    EXPECT_NE(Phase::failed(std::nullopt), Phase::failed(ICEFailureReason::allPairsFailed));
    EXPECT_EQ(Phase::failed(std::nullopt).microcopy(), Phase::failed(ICEFailureReason::allPairsFailed).microcopy());
    EXPECT_EQ(Phase::failed(ICEFailureReason::noRelay), Phase::failed(ICEFailureReason::noRelay));
    // The reason has to enter the hash as well as the kind; with the kind alone these two would
    // collide.
    EXPECT_NE(std::hash<Phase>{}(Phase::failed(std::nullopt)),
              std::hash<Phase>{}(Phase::failed(ICEFailureReason::noHostCandidates)));
}

TEST(LiveStats, FreshValuesGiveTheDiagnosticTextWithDashes)
{
    const QString blob = LiveStats().diagnosticBlob(QDateTime(QDate(2026, 1, 5), QTime(10, 11, 12), Qt::UTC), "6.1.0");
    const QStringList lines = blob.split('\n');
    // Stops the test if lines are missing, because the checks below index up to 32. A trailing
    // newline would add an empty 34th entry.
    ASSERT_EQ(lines.size(), 33);
    EXPECT_FALSE(blob.endsWith('\n'));
    EXPECT_EQ(lines[0], "Vornix Debug Info");
    // The underline is as long as the title, 17 characters.
    EXPECT_EQ(lines[1], QString(17, '='));
    EXPECT_EQ(lines[2], "Time:         2026-01-05T10:11:12Z");
    EXPECT_EQ(lines[3], "Linux:        6.1.0");
    EXPECT_EQ(lines[5], QString("Connection:   \u2014 (\u2014)"));
    EXPECT_EQ(lines[8], QString("Output:       \u2014 (\u2014)"));
    EXPECT_EQ(lines[15], QString("Encoder:      \u2014 (limit: \u2014)"));
    EXPECT_EQ(lines[16], "App Mask:     0 app(s) hidden");
    EXPECT_EQ(lines[27], "Latency:");
    EXPECT_EQ(lines[30], QString("  Jitter Buf:  \u2014"));
    // Blank lines separate the blocks, so a line added to or removed from one shifts the indexes
    // used here.
    for (int i : {4, 17, 22, 26}) {
        EXPECT_TRUE(lines[i].isEmpty()) << i;
    }
    // Every value line holds the dash at column 15 (16 in the Latency block).
    for (int i : {6, 7, 9, 10, 11, 12, 13, 14, 18, 19, 20, 21, 23, 24, 25}) {
        // Taking the rest of the line also proves that nothing follows the dash.
        EXPECT_EQ(lines[i].mid(14), QString("\u2014")) << lines[i].toStdString();
    }
    // These labels are indented by two spaces: "  Jitter Buf:  " takes 15 characters, so the value
    // starts at index 15 instead of 14.
    for (int i = 28; i < 33; ++i) {
        EXPECT_EQ(lines[i].mid(15), QString("\u2014")) << lines[i].toStdString();
    }

    // Values that are set replace the dash as they stand, with the same padding; the ~ and ms are
    // part of the stored text.
    LiveStats filled;
    filled.codec = "VP9";
    filled.maskHiddenCount = 2;
    filled.e2eMs = "~42ms";
    const QStringList f =
        filled.diagnosticBlob(QDateTime(QDate(2026, 1, 5), QTime(10, 11, 12), Qt::UTC), "6.1.0").split('\n');
    EXPECT_EQ(f[6], "Codec:        VP9");
    EXPECT_EQ(f[16], "App Mask:     2 app(s) hidden");
    EXPECT_EQ(f[32], "  E2E (est):   ~42ms");
}
