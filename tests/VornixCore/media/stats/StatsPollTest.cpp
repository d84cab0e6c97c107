// The poll over canned reports (in the parser's names) through a fake client: the video-section gate,
// stale reports, events, the engine feed, metrics, the grade, and the live statistics.
#include "VornixCore/media/stats/StatsPoll.h"
#include "FakePeerStatsHost.h"
#include "Platform/MainQueue.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"
#include "tests/support/TestUtil.h"

#include <gtest/gtest.h>

#include <thread>

using namespace vornix;
using namespace vornix::media;
using media::test::FakePeerStatsHost;
using stats::StatReport;
namespace kinds = events::kinds;

namespace {

// A sender's report: the screen line (mid "1"), its remote-inbound report, an audio line, the pair.
StatReport report(std::int64_t bytesSent, std::int64_t framesEncoded, double fractionLost = 0.0,
                  const char* limit = "none", const char* encoder = "x264enc")
{
    return {
        {"c-video", "codec", {{"mimeType", "video/H264"}}},
        {"c-audio", "codec", {{"mimeType", "audio/opus"}, {"clockRate", 48000}, {"channels", 2}}},
        {"out-video",
         "outbound-rtp",
         {{"ssrc", 22},
          {"kind", "video"},
          {"mid", "1"},
          {"codecId", "c-video"},
          {"framesEncoded", framesEncoded},
          {"frameWidth", 1920},
          {"frameHeight", 1080},
          {"framesPerSecond", 30.0},
          {"totalEncodeTime", framesEncoded * 0.004},
          {"qualityLimitationReason", limit},
          {"encoderImplementation", encoder}}},
        {"ri-video", "remote-inbound-rtp", {{"ssrc", 22}, {"kind", "video"}, {"fractionLost", fractionLost}}},
        {"in-audio",
         "inbound-rtp",
         {{"kind", "audio"},
          {"codecId", "c-audio"},
          {"packetsReceived", framesEncoded * 2},
          {"packetsLost", 0},
          {"bytesReceived", framesEncoded * 100},
          {"jitter", 0.004}}},
        {"local", "local-candidate", {{"protocol", "udp"}}},
        {"pair",
         "candidate-pair",
         {{"state", "succeeded"}, {"localCandidateId", "local"}, {"currentRoundTripTime", 0.02}}},
        {"t", "transport", {{"bytesSent", bytesSent}, {"bytesReceived", framesEncoded * 100}}},
    };
}

class Poll : public ::testing::Test {
protected:
    FakePeerStatsHost host;
    platform::ManualClock clock{QDateTime::fromSecsSinceEpoch(1800000000, Qt::UTC)};
    std::unique_ptr<StatsPoll> poll = std::make_unique<StatsPoll>(host, clock);

    // The video sections run so far: each adds the connection's sent bytes to the metrics.
    int sections() const { return static_cast<int>(host.sessionMetrics.bytesSentSamples.size()); }

    // One tick `seconds` after the previous one, with this report.
    void tickAfter(double seconds, StatReport r)
    {
        clock.advance(seconds);
        host.nextReport = std::move(r);
        poll->tick();
    }
};

} // namespace

TEST_F(Poll, ItsTimerAsksForAReportEverySecondUntilStopped)
{
    host.nextReport = report(1000, 30);
    poll->start();
    poll->start(); // already running: no second timer
    EXPECT_TRUE(poll->isRunning());
    clock.advance(0.999);
    EXPECT_EQ(host.requests, 0);
    clock.advance(0.001);
    EXPECT_EQ(host.requests, 1);
    clock.advance(3.0);
    EXPECT_EQ(host.requests, 4);
    poll->stop();
    EXPECT_FALSE(poll->isRunning());
    clock.advance(10.0);
    EXPECT_EQ(host.requests, 4);
    poll->start();
    poll.reset(); // the timer dies with the poll
    EXPECT_EQ(clock.pendingCount(), 0);
}

TEST_F(Poll, VideoSectionRunsFirstThenOnlyEveryFourAndAHalfSeconds)
{
    int frames = 10;
    std::vector<int> sectionsAfterTick;
    for (int i = 0; i < 11; ++i) {
        tickAfter(1.0, report(1000 * (i + 1), frames += 30));
        sectionsAfterTick.push_back(sections());
    }
    // Ticks at 101..111: sections at 101, 106 (5 s later), 111.
    EXPECT_EQ(sectionsAfterTick, (std::vector<int>{1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 3}));
    EXPECT_EQ(host.sessionMetrics.bytesSentSamples, (std::vector<std::int64_t>{1000, 6000, 11000}));
    EXPECT_EQ(host.candidateChecks, 3);
    EXPECT_FALSE(host.lastVerbose);
    // Audio is sampled on every tick.
    EXPECT_GE(host.sink->all<kinds::AudioSnapshot>().size(), 10u);
    ASSERT_TRUE(poll->latestAudioSnapshot());
    EXPECT_EQ(poll->latestAudioSnapshot()->codec, QStringLiteral("opus"));

    // After a stop the first poll runs the video section at once.
    poll->stop();
    tickAfter(1.0, report(99999, frames += 30));
    EXPECT_EQ(sections(), 4);
}

TEST_F(Poll, AReportOfAReplacedConnectionChangesNothing)
{
    host.holdReports = true;
    tickAfter(1.0, report(5000, 40));
    ASSERT_EQ(host.pending.size(), 1u);
    host.generation = 2; // closed and re-created meanwhile
    host.pending.front()(report(5000, 40), 1000);
    host.pending.clear();
    EXPECT_EQ(sections(), 0);
    EXPECT_FALSE(poll->latestDetailedStats());
    EXPECT_TRUE(host.sink->events.empty());

    // No connection: nothing is asked.
    host.generation = 0;
    tickAfter(1.0, report(5000, 40));
    EXPECT_EQ(host.requests, 1);
}

TEST_F(Poll, LimitationCodecAndGradeAreRecordedOnChangeOnly)
{
    tickAfter(1.0, report(1000, 30, 0.0, "none"));
    tickAfter(5.0, report(2000, 60, 0.0, "cpu"));
    tickAfter(5.0, report(3000, 90, 0.0, "cpu", "openh264enc"));
    const auto limits = host.sink->all<kinds::QualityLimitationChange>();
    ASSERT_EQ(limits.size(), 1u); // the first "none" is the starting value
    EXPECT_EQ(limits[0].reason, QStringLiteral("cpu"));

    const auto codecs = host.sink->all<kinds::CodecChange>();
    ASSERT_EQ(codecs.size(), 2u);
    EXPECT_EQ(codecs[0].codec, QStringLiteral("H264"));
    EXPECT_EQ(codecs[0].implementation, QStringLiteral("x264enc"));
    EXPECT_FALSE(codecs[0].isHardware);
    EXPECT_EQ(codecs[1].implementation, QStringLiteral("openh264enc"));
    const auto warnings = host.sink->all<kinds::Warning>();
    ASSERT_EQ(warnings.size(), 1u); // only for the first codec
    EXPECT_EQ(warnings[0].message, QStringLiteral("Negotiated video codec: H264"));

    // The grade reads the interval loss of the video lines: 10 % on the sent line is poor.
    tickAfter(5.0, report(4000, 120, 0.10));
    EXPECT_EQ(poll->connectionQuality(), stats::ConnectionQuality::poor);
    const auto grades = host.sink->all<kinds::ConnectionQualityChange>();
    ASSERT_EQ(grades.size(), 1u);
    EXPECT_EQ(grades[0].from, QStringLiteral("good"));
    EXPECT_EQ(grades[0].to, QStringLiteral("poor"));
}

TEST_F(Poll, QualityIsEvaluatedOnlyWhileRelayedAndTheCpuAlways)
{
    // Three lossy sections on a direct path: the engine's quality side never moves; the CPU side does.
    for (int i = 0; i < 3; ++i) {
        tickAfter(5.0, report(1000 * (i + 1), 30 * (i + 1), 0.2, "cpu"));
    }
    const auto direct = host.sink->all<kinds::AdaptationAction>();
    ASSERT_EQ(direct.size(), 1u);
    EXPECT_EQ(direct[0].reason, QStringLiteral("cpu_limited"));
    EXPECT_EQ(host.captureFps, (std::vector<int>{20}));

    host.relayed = true;
    media::test::RecordingSendBranch branch;
    host.sender = &branch;
    for (int i = 3; i < 6; ++i) {
        tickAfter(5.0, report(1000 * (i + 1), 30 * (i + 1), 0.2));
    }
    // Sharp mode gives up frame rate first.
    const auto actions = host.sink->all<kinds::AdaptationAction>();
    ASSERT_EQ(actions.size(), 2u); // the count began with the relayed path
    EXPECT_EQ(actions.back().action, QStringLiteral("reduce_fps"));
    EXPECT_EQ(actions.back().reason, QStringLiteral("loss=20.0% rtt=20ms"));
    EXPECT_EQ(branch.current.maxFramerate, 20);
}

TEST_F(Poll, HealthLogScheduleAndItsEvents)
{
    std::vector<int> due;
    for (int n = 1; n <= 40; ++n) {
        if (StatsPoll::isHealthLogDue(n)) {
            due.push_back(n);
        }
    }
    EXPECT_EQ(due, (std::vector<int>{1, 2, 3, 4, 6, 7, 8, 10, 12, 13, 19, 25, 31, 37}));

    tickAfter(1.0, report(1000000, 30));
    // The first log has no bitrate.
    ASSERT_EQ(host.sink->all<kinds::QualitySnapshot>().size(), 1u);
    EXPECT_TRUE(host.sink->all<kinds::BitrateSnapshot>().empty());
    const auto first = host.sink->all<kinds::QualitySnapshot>()[0].data;
    EXPECT_EQ(first.resolution, QStringLiteral("1920x1080"));
    EXPECT_EQ(first.connectionType, QStringLiteral("p2p"));
    EXPECT_EQ(first.qualityMode, QStringLiteral("sharp"));
    EXPECT_EQ(first.sourceResolution, QStringLiteral("1920x1080"));
    EXPECT_FALSE(first.bitrateBps);

    tickAfter(5.0, report(1000000 + 625000, 180)); // 1 Mbit/s over 5 s
    const auto bitrates = host.sink->all<kinds::BitrateSnapshot>();
    ASSERT_EQ(bitrates.size(), 1u);
    EXPECT_EQ(bitrates[0].sendBps, 1000000);
    const auto second = host.sink->all<kinds::QualitySnapshot>()[1].data;
    EXPECT_EQ(second.bitrateBps, 1000000);
    ASSERT_TRUE(second.bitsPerPixel);
    EXPECT_NEAR(*second.bitsPerPixel, 1000000.0 / (30.0 * 1920 * 1080), 1e-9);
    const auto encode = host.sink->all<kinds::EncodeTimeSnapshot>();
    ASSERT_EQ(encode.size(), 2u);
    EXPECT_NEAR(encode[1].avgMs, 4.0, 1e-9);
    EXPECT_EQ(encode[1].targetFps, 30.0);
}

// A viewer's health line says what the screen's repair cost and won back; a sender's says nothing of it.
TEST_F(Poll, TheViewersHealthLineCarriesTheScreensRetransmissions)
{
    platform::LogCapture log;
    tickAfter(1.0, report(1000, 30));
    ASSERT_TRUE(log.waitFor(QStringLiteral("[VideoHealth] "), 10000));
    EXPECT_FALSE(log.contains(QStringLiteral(" rtx="))) << log.dump().toStdString();

    log.clear();
    StatReport viewer = report(2000, 60);
    viewer.push_back({"in-video",
                      "inbound-rtp",
                      {{"kind", "video"},
                       {"mid", "1"},
                       {"codecId", "c-video"},
                       {"framesDecoded", 50},
                       {"packetsReceived", 900},
                       {"packetsLost", 4},
                       {"gstRetransmissionsAsked", 40},
                       {"packetsRepaired", 31},
                       {"gstAsksPerPacket", 1.25}}});
    tickAfter(5.0, viewer);
    ASSERT_TRUE(log.waitFor(QStringLiteral("[VideoHealth] "), 10000));
    EXPECT_TRUE(log.waitFor(QStringLiteral(" rtx=40 repaired=31 asks/pkt=1.25"), 10000)) << log.dump().toStdString();
}

TEST_F(Poll, AutomaticCodecSwitchLeavesAv1WhenStrugglingAndComesBackWhenCalm)
{
    host.autoCodec = true;
    host.codec = stats::PreferredCodec::av1;
    auto slow = [](std::int64_t bytes, std::int64_t frames, double fps) {
        auto r = report(bytes, frames);
        for (auto& e : r) {
            if (e.id == QStringLiteral("out-video")) {
                e.values.insert(QStringLiteral("framesPerSecond"), fps);
            }
        }
        return r;
    };
    for (int i = 0; i < 3; ++i) {
        tickAfter(5.0, slow(1000 * (i + 1), 30 * (i + 1), 8.0));
    }
    EXPECT_TRUE(host.codecRequests.empty()); // never in the first three sections
    tickAfter(5.0, slow(4000, 120, 8.0));
    EXPECT_EQ(host.codecRequests, (std::vector<stats::PreferredCodec>{stats::PreferredCodec::h264}));

    tickAfter(5.0, slow(5000, 121, 2.0));  // calm
    tickAfter(5.0, slow(6000, 122, 12.0)); // not calm: one back
    tickAfter(5.0, slow(7000, 123, 2.0));
    EXPECT_EQ(host.codecRequests.size(), 1u);
    tickAfter(5.0, slow(8000, 124, 2.0));
    EXPECT_EQ(host.codecRequests.back(), stats::PreferredCodec::av1);
}

TEST_F(Poll, LiveStatsFillInAndShowTheRateBetweenTwoRequests)
{
    host.relayed = true;
    host.setupAt = clock.wallNow();
    host.iceAt = clock.wallNow().addMSecs(842);
    host.candidates = {{QStringLiteral("srflx"), 2}, {QStringLiteral("host"), 3}};
    host.sessionMetrics.connectedAt = clock.wallNow().addSecs(-125);

    std::optional<stats::LiveStats> got;
    host.nextReport = report(1048576, 30);
    poll->fetchLiveStats([&](const stats::LiveStats& s) { got = s; });
    ASSERT_TRUE(got);
    EXPECT_EQ(got->connectionType, QStringLiteral("RELAY"));
    EXPECT_EQ(got->codec, QStringLiteral("H264"));
    EXPECT_EQ(got->resolution, QStringLiteral("1920\u00d71080"));
    EXPECT_EQ(got->fps, QStringLiteral("30"));
    EXPECT_EQ(got->rtt, QStringLiteral("20ms"));
    EXPECT_EQ(got->transport, QStringLiteral("udp"));
    EXPECT_EQ(got->bytesSent, QStringLiteral("1.0 MB"));
    EXPECT_EQ(got->bitrate, stats::LiveStats::emptyText()); // nothing to compare with yet
    EXPECT_EQ(got->resScale, QStringLiteral("native"));
    EXPECT_EQ(got->sessionDuration, QStringLiteral("2m 5s"));
    EXPECT_EQ(got->connectTimeline, QStringLiteral("842ms to ICE"));
    EXPECT_EQ(got->candidateBreakdown, QStringLiteral("host:3 srflx:2"));
    EXPECT_EQ(got->encoderImpl, QStringLiteral("x264enc"));

    clock.advance(2.0);
    host.nextReport = report(1048576 + 500000, 30);
    poll->fetchLiveStats([&](const stats::LiveStats& s) { got = s; });
    // (500000 sent + 0 received) × 8 / 2 s
    EXPECT_EQ(got->bitrate, QStringLiteral("2.0 Mbps"));
    EXPECT_EQ(sections(), 0); // live statistics never touch the poll
}

TEST_F(Poll, LiveStatsAlwaysAnswerOnTheMainThread)
{
    // No connection: all dashes, at once.
    host.generation = 0;
    std::optional<stats::LiveStats> got;
    poll->fetchLiveStats([&](const stats::LiveStats& s) { got = s; });
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, stats::LiveStats{});

    // The report comes back on another thread after the client (and its poll) went away.
    host.generation = 1;
    std::function<void(StatReport, double)> done;
    host.reporter = [&](std::function<void(StatReport, double)> d) { done = std::move(d); };
    got.reset();
    bool onMain = false;
    poll->fetchLiveStats([&](const stats::LiveStats& s) {
        got = s;
        onMain = platform::MainQueue::isMainThread();
    });
    poll.reset();
    std::thread engine([&] { done(report(1000, 30), 1000); });
    engine.join();
    ASSERT_TRUE(vornix::test::waitUntil([&] { return got.has_value(); }, 5000));
    EXPECT_TRUE(onMain);
    EXPECT_EQ(got->codec, stats::LiveStats::emptyText());
    EXPECT_EQ(got->connectionType, stats::LiveStats::emptyText());
}
