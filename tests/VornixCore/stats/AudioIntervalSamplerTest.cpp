/*
 * Feeds the sampler cumulative audio counters and checks the figures it derives from the
 * difference between two samples. An accepted sample becomes the baseline for the next, so the
 * order of calls matters within a test. The first sample, or one from a restarted stream, gives
 * only its momentary values; a sample whose times do not advance gives nothing and leaves the
 * baseline alone.
 */
#include "VornixCore/stats/AudioIntervalSampler.h"

#include "Printers.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vornix::stats;

namespace {

StatsParser::AudioStats audio(std::int64_t bytes, std::int64_t received, std::int64_t lost, std::int64_t totalSamples,
                              std::int64_t concealed, QString stream = "IT-audio")
{
    StatsParser::AudioStats a;
    a.streamID = stream;
    a.codec = "opus";
    a.sampleRate = 48000;
    a.channels = 2;
    a.jitter = 0.003;
    a.bytesReceived = bytes;
    a.packetsReceived = received;
    a.packetsLost = lost;
    a.totalSamplesReceived = totalSamples;
    a.concealedSamples = concealed;
    a.jitterBufferDelay = totalSamples / 48000.0 * 0.04; // 40 ms per emitted sample on average
    a.jitterBufferEmitted = totalSamples;
    // One sample in a hundred counts as inserted and none as removed, which gives the stretched
    // and compressed ratios known values.
    a.insertedSamplesForDeceleration = totalSamples / 100;
    a.removedSamplesForAcceleration = 0;
    return a;
}

} // namespace

TEST(AudioIntervalSampler, FirstSampleIsABaseThenIntervalsFollow)
{
    AudioIntervalSampler sampler;
    // The second argument is the uptime in seconds, from which the interval is measured; the third
    // is the report's own time, which only has to increase.
    const auto first = sampler.sample(audio(10000, 100, 0, 48000, 0), 100.0, 1e9);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->streamID, "IT-audio");
    EXPECT_EQ(first->codec, "opus");
    EXPECT_EQ(first->sampleRate, 48000);
    EXPECT_DOUBLE_EQ(*first->jitterMs, 3.0);
    EXPECT_EQ(first->totalSamplesReceived, 48000);
    EXPECT_FALSE(first->intervalSeconds);
    EXPECT_FALSE(first->bitrateBps);
    EXPECT_FALSE(first->packetLoss);

    // Over one second: 16000 bytes are 128000 bits, 10 lost beside 90 received is 10 %, and 960
    // concealed of 48000 new samples is 0.02.
    const auto second = sampler.sample(audio(26000, 190, 10, 96000, 960), 101.0, 2e9);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->intervalSeconds, 1.0);
    EXPECT_EQ(second->bitrateBps, 128000);
    EXPECT_DOUBLE_EQ(*second->packetLoss, 10.0);
    // The total delay grew by 0.04 s while 48000 samples were emitted, so the average for one
    // sample is 40 ms divided by 48000.
    EXPECT_NEAR(*second->jitterBufferMs, 40.0 / 48000.0, 1e-9);
    EXPECT_DOUBLE_EQ(*second->concealmentRatio, 0.02);
    EXPECT_DOUBLE_EQ(*second->stretchedRatio, 0.01);
    EXPECT_DOUBLE_EQ(*second->compressedRatio, 0.0);
}

TEST(AudioIntervalSampler, TimesThatDoNotMoveForwardChangeNothing)
{
    AudioIntervalSampler sampler;
    ASSERT_TRUE(sampler.sample(audio(10000, 100, 0, 48000, 0), 100.0, 1e9));
    EXPECT_FALSE(sampler.sample(audio(20000, 200, 0, 96000, 0), 101.0, 1e9)); // same report time
    EXPECT_FALSE(sampler.sample(audio(20000, 200, 0, 96000, 0), 101.0, 5e8)); // older report
    EXPECT_FALSE(sampler.sample(audio(20000, 200, 0, 96000, 0), 100.0, 2e9)); // uptime stood still
    EXPECT_FALSE(sampler.sample(audio(20000, 200, 0, 96000, 0), NAN, 2e9));
    // An infinite time is greater than any other, so accepting it would shut out every later
    // report.
    EXPECT_FALSE(sampler.sample(audio(20000, 200, 0, 96000, 0), 101.0, INFINITY));
    // The baseline is still the first sample: two seconds, 10000 bytes.
    const auto next = sampler.sample(audio(20000, 200, 0, 96000, 0), 102.0, 3e9);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->intervalSeconds, 2.0);
    // 10000 bytes over two seconds are 40000 bits per second. Had a rejected sample become the
    // baseline, the byte difference would be 0.
    EXPECT_EQ(next->bitrateBps, 40000);
}

TEST(AudioIntervalSampler, RestartedStreamsGiveABaseAndResetTheBaseline)
{
    AudioIntervalSampler sampler;
    sampler.sample(audio(50000, 500, 5, 480000, 0), 10.0, 1.0);
    // The byte counter fell: a base snapshot, never a negative bit rate.
    const auto fallen = sampler.sample(audio(1000, 600, 5, 528000, 0), 11.0, 2.0);
    ASSERT_TRUE(fallen);
    EXPECT_FALSE(fallen->intervalSeconds);
    EXPECT_FALSE(fallen->bitrateBps);
    const auto after = sampler.sample(audio(3000, 700, 5, 576000, 0), 12.0, 3.0);
    // Measured from the fallen sample: 2000 bytes in one second.
    EXPECT_EQ(after->bitrateBps, 16000);

    // Another stream id.
    const auto other = sampler.sample(audio(5000, 800, 5, 624000, 0, "IT-other"), 13.0, 4.0);
    EXPECT_FALSE(other->intervalSeconds);

    // "packets lost" may fall (an RTCP correction): still an interval, with no negative loss.
    const auto corrected = sampler.sample(audio(7000, 900, 2, 672000, 0, "IT-other"), 14.0, 5.0);
    ASSERT_TRUE(corrected->intervalSeconds);
    // The lost count changed by -3, which is held at 0; the figure is present rather than left
    // out.
    EXPECT_EQ(corrected->packetLoss, 0.0);
}

TEST(AudioIntervalSampler, MissingCountersLeaveTheirFiguresOut)
{
    AudioIntervalSampler sampler;
    StatsParser::AudioStats bare;
    bare.streamID = "A";
    bare.bytesReceived = 100;
    sampler.sample(bare, 1.0, 1.0);
    bare.bytesReceived = 1100;
    bare.packetsReceived = 10; // absent before: no loss figure yet
    // The 1000 new bytes give a bit rate by themselves; a counter needs a value in both samples
    // before a figure can be derived from it.
    const auto s = sampler.sample(bare, 2.0, 2.0);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->bitrateBps, 8000);
    EXPECT_FALSE(s->packetLoss);
    EXPECT_FALSE(s->jitterMs);
    EXPECT_FALSE(s->jitterBufferMs);
    EXPECT_FALSE(s->concealmentRatio);
    EXPECT_FALSE(s->codec);
}
