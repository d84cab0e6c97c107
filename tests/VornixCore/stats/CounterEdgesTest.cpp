// Statistics counters anywhere in the 64-bit range, as a peer's reports or webrtcbin may carry
// them: sums, differences and rates stop at the ends of the range instead of overflowing.
#include "VornixCore/stats/AudioIntervalSampler.h"
#include "VornixCore/stats/Saturating.h"
#include "VornixCore/stats/SessionMetrics.h"
#include "VornixCore/stats/StatsParser.h"

#include "Printers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace vornix::stats;

namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A missing value fails as well, so a sampler cannot pass by leaving the figure out.
bool isPercent(const std::optional<double>& v)
{
    return v && std::isfinite(*v) && *v >= 0.0 && *v <= 100.0;
}

} // namespace

TEST(Saturating, SumsDifferencesAndTruncationStopAtTheEnds)
{
    struct Case {
        std::int64_t a, b, sum, difference;
    };
    // Some rows land exactly on an end without being cut: -1 minus kMax is kMin. Others miss by
    // one: 0 minus kMin is kMax + 1 and stops at kMax. Opposite ends add up to a plain -1.
    const Case cases[] = {
        {1, 2, 3, -1},
        {kMax, 1, kMax, kMax - 1},
        {kMax, kMax, kMax, 0},
        {kMin, -1, kMin, kMin + 1},
        {kMin, kMin, kMin, 0},
        {kMax, kMin, -1, kMax},
        {kMin, kMax, -1, kMin},
        {0, kMin, kMin, kMax},
        {-1, kMax, kMax - 1, kMin},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(saturating::add(c.a, c.b), c.sum) << c.a << " + " << c.b;
        EXPECT_EQ(saturating::sub(c.a, c.b), c.difference) << c.a << " - " << c.b;
    }
    EXPECT_EQ(saturating::truncate(2.9), 2);
    EXPECT_EQ(saturating::truncate(-2.9), -2);
    // This is 2 to the power 63, one more than kMax. A double cannot hold kMax itself, and
    // converting this value directly to the integer type would be undefined.
    EXPECT_EQ(saturating::truncate(9223372036854775808.0), kMax);
    EXPECT_EQ(saturating::truncate(kInf), kMax);
    EXPECT_EQ(saturating::truncate(-9223372036854775808.0), kMin);
    EXPECT_EQ(saturating::truncate(-kInf), kMin);
    // NaN lies at neither end of the range, so it gives no value instead of a clamped one.
    EXPECT_EQ(saturating::truncate(std::nan("")), std::nullopt);
}

TEST(CounterEdges, ParserSumsOfHugeCountersSaturate)
{
    auto screenLayer = [](const char* id, std::int64_t v) {
        return StatEntry{id,
                         "outbound-rtp",
                         {{"kind", "video"},
                          {"mid", "1"},
                          {"framesEncoded", 1},
                          {"qpSum", v},
                          {"keyFramesEncoded", v},
                          {"nackCount", v},
                          {"pliCount", v},
                          {"firCount", v}}};
    };
    auto received = [](const char* id, std::int64_t v) {
        return StatEntry{id,
                         "inbound-rtp",
                         {{"kind", "video"},
                          {"mid", "1"},
                          {"framesDecoded", 1},
                          {"keyFramesDecoded", v},
                          {"framesDropped", v},
                          {"freezeCount", v},
                          {"nackCount", v},
                          {"packetsLost", v},
                          {"packetsReceived", v}}};
    };
    StatsParser parser;
    // The mid matches the one in the entries below, which ties those video lines to the screen.
    parser.screenMid = "1";
    for (const std::int64_t edge : {kMax, kMin}) {
        // Entries come in pairs so that the parser has to add: an edge value plus itself leaves
        // the range and must stop at that same edge, which is why one expected value serves for
        // every sum.
        const StatReport report{
            {"T1", "transport", {{"bytesSent", edge}, {"bytesReceived", edge}}},
            {"T2", "transport", {{"bytesSent", edge}, {"bytesReceived", edge}}},
            screenLayer("O1", edge),
            screenLayer("O2", edge),
            received("I1", edge),
            received("I2", edge),
        };
        const DetailedStats d = parser.parseDetailedStats(report);
        for (const std::int64_t sum : {d.bytesSent, d.bytesReceived, d.qpSum, d.keyFramesEncoded, d.keyFramesDecoded,
                                       d.nackCount, d.pliCount, d.firCount, d.framesDropped, d.freezeCount}) {
            EXPECT_EQ(sum, edge);
        }
        // Transport bytes are also added up on this second path, which has to stop at the ends in
        // the same way.
        QualitySignals quality;
        (void)parser.collectTransportAndRemoteInbound(report, quality);
        EXPECT_EQ(quality.bytesSent, edge);
        EXPECT_EQ(quality.bytesReceived, edge);
    }
    // Lost and received both at the top: a loss figure, not a division by a wrapped sum.
    const DetailedStats d = parser.parseDetailedStats({received("I", kMax)});
    EXPECT_TRUE(isPercent(d.packetLoss)) << d.packetLoss.value_or(-1);
}

TEST(CounterEdges, SamplersAndRatesOverTheWholeRange)
{
    // Received video lines whose counters leap from one end of the range to the other.
    auto line = [](std::int64_t frames, double lost, double received) {
        return StatReport{{"IT",
                           "inbound-rtp",
                           {{"kind", "video"},
                            {"mid", "1"},
                            {"framesDecoded", frames},
                            {"packetsLost", lost},
                            {"packetsReceived", received}}}};
    };
    VideoLineLossSampler video;
    // The received count then climbs by 1.84e19, about twice what 64 signed bits can hold, so the
    // difference itself must be cut before a percentage is formed.
    video.sample(line(1, 0.0, -9.2e18));
    EXPECT_TRUE(isPercent(video.sample(line(2, 9.2e18, 9.2e18))));
    // Falling counters set a new starting point, so that the next sample tests a leap in the lost
    // count alone.
    video.sample(line(3, 0.0, 0.0));
    EXPECT_TRUE(isPercent(video.sample(line(4, 9.2e18, 0.0))));

    AudioIntervalSampler audio;
    auto counters = [](std::int64_t v) {
        StatsParser::AudioStats a;
        a.streamID = "IT-audio";
        a.bytesReceived = v;
        a.packetsReceived = v;
        // The lost count starts at 0 rather than kMin, so its own difference fits; adding it to
        // the clamped received difference is what passes the end.
        a.packetsLost = v < 0 ? 0 : v;
        a.totalSamplesReceived = v;
        a.concealedSamples = v;
        a.jitterBufferEmitted = v;
        return a;
    };
    ASSERT_TRUE(audio.sample(counters(kMin), 1.0, 1.0));
    const auto leap = audio.sample(counters(kMax), 2.0, 2.0);
    ASSERT_TRUE(leap);
    EXPECT_EQ(leap->bitrateBps, kMax);
    EXPECT_TRUE(isPercent(leap->packetLoss));

    EXPECT_EQ(bitrateBps(kMin, kMax, 1.0), kMax);
    EXPECT_EQ(bitrateBps(0, kMax, 1.0), kMax); // bytes × 8 leaves the range
    EXPECT_EQ(bitrateBps(0, 1, 1e-300), kMax); // a vanishing interval
    // One byte over eight seconds is one bit per second. Near kMax neighbouring integers turn into
    // the same double, so the subtraction has to be done on integers or the result would be 0.
    EXPECT_EQ(bitrateBps(kMax - 1, kMax, 8.0), 1);

    SessionMetrics metrics;
    // Each direction alone already fills the range, so their total has to stop at kMax.
    metrics.bytesSentSamples = {kMax};
    metrics.bytesReceivedSamples = {kMax};
    EXPECT_EQ(metrics.totalBytes(), kMax);
    const QDateTime start = QDateTime::fromSecsSinceEpoch(1000, Qt::UTC);
    metrics.connectedAt = start;
    // The connection is one millisecond old, so dividing by 0.001 s pushes the rate far beyond the
    // range.
    EXPECT_EQ(metrics.avgBitrateBps(start.addMSecs(1)), kMax);
}
