// A relayed screen share over two real webrtcbins: packets dropped on the way to the network make the
// receiver report loss, the poll feeds it to the quality engine, and the engine's scale-down reaches
// the encoder's target and the scaled picture. The live statistics fill in from the same reports.
#include "Platform/UserDefaults.h"
#include "VornixCore/media/stats/StatsPoll.h"
#include "WebrtcbinStatsHost.h"
#include "support/ManualClock.h"
#include "tests/support/TestUtil.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace vornix;
using namespace vornix::media;
namespace kinds = events::kinds;

TEST(AdaptationUnderLoss, DroppedPacketsScaleTheScreenDownAndTheEncoderFollows)
{
    platform::UserDefaults::standard().remove(RelayScaleMemory::levelKey());
    platform::UserDefaults::standard().remove(RelayScaleMemory::sourceWidthKey());

    media::test::WebrtcbinPair pair(media::test::adaptiveH264Branch(), media::test::WebrtcbinPair::Codec::h264);
    ASSERT_TRUE(pair.parseError.empty()) << pair.parseError;
    media::test::WebrtcbinStatsHost host(pair);
    host.relayed = true;
    // Each tick runs a video section: the clock the poll sees moves 5 s per tick.
    platform::ManualClock clock;
    StatsPoll poll(host, clock);
    ASSERT_TRUE(pair.start());

    poll.adaptation().commitRelayScale(true); // native step written
    EXPECT_EQ(host.control->encoding().maxBitrate, 8000000);

    // Real media flows between the poll's sections: the test waits for frames out of the encoder,
    // not for time, so a loaded machine gets the same amount of media per section.
    auto mediaFlows = [&](int frames) {
        const auto target = host.encoderProbe->figures().framesOut + frames;
        vornix::test::waitUntil([&] { return host.encoderProbe->figures().framesOut >= target; }, 10000);
    };
    // Media flows, and the viewer's receiver reports about the screen line reach the sender.
    auto screenLineReported = [&] {
        std::atomic<int> answer{-1};
        host.requestStats([&](stats::StatReport entries, double) {
            int found = 0;
            for (const auto& e : entries) {
                if (e.type == QStringLiteral("remote-inbound-rtp")
                    && stats::member::kind(e.values) == QStringLiteral("video")
                    && stats::member::real(e.values, QStringLiteral("roundTripTime")).value_or(0) > 0) {
                    found = 1;
                }
            }
            answer = found;
        });
        vornix::test::waitUntil([&] { return answer.load() >= 0; }, 5000);
        return answer.load() == 1;
    };
    // The viewer's report about the screen line arrives (its own block, kept by the report book even
    // when the same packet reports on the audio too).
    ASSERT_TRUE(vornix::test::waitUntil(
        [&] {
            if (host.encoderProbe->figures().framesOut >= 10 && screenLineReported()) {
                return true;
            }
            mediaFlows(10);
            return false;
        },
        45000))
        << "no receiver report about the screen line within 45 s";
    std::optional<stats::LiveStats> live;
    ASSERT_TRUE(vornix::test::waitUntil(
        [&] {
            live.reset();
            poll.fetchLiveStats([&](const stats::LiveStats& s) { live = s; });
            vornix::test::waitUntil([&] { return live.has_value(); }, 5000);
            if (live && live->rtt != stats::LiveStats::emptyText() && live->fps != stats::LiveStats::emptyText()) {
                return true;
            }
            mediaFlows(10);
            return false;
        },
        60000));
    EXPECT_EQ(live->codec, QStringLiteral("H264"));
    EXPECT_EQ(live->resolution, QStringLiteral("1920\u00d71080"));
    EXPECT_EQ(live->connectionType, QStringLiteral("RELAY"));
    EXPECT_EQ(live->transport, QStringLiteral("udp"));
    EXPECT_EQ(live->resScale, QStringLiteral("native"));
    EXPECT_TRUE(live->bytesSent.endsWith(QStringLiteral(" MB")));
    // A second request shows the rate since the first (media flows in real time, the poll's clock
    // follows by hand).
    mediaFlows(15);
    clock.advance(0.5);
    live.reset();
    poll.fetchLiveStats([&](const stats::LiveStats& s) { live = s; });
    ASSERT_TRUE(vornix::test::waitUntil([&] { return live.has_value(); }, 5000));
    EXPECT_TRUE(live->bitrate.endsWith(QStringLiteral(" Mbps"))) << live->bitrate.toStdString();

    // Loss on the path.
    GstElement* netsim = pair.element("loss");
    g_object_set(netsim, "drop-probability", 0.25f, nullptr);
    gst_object_unref(netsim);

    const bool scaled = vornix::test::waitUntil(
        [&] {
            mediaFlows(20);
            const auto before = poll.latestDetailedStats();
            clock.advance(5.0);
            poll.tick();
            // The section's figures come back through the event loop.
            vornix::test::waitUntil([&] { return poll.latestDetailedStats() != before; }, 5000);
            return host.engine.currentScaleLevel() >= 1;
        },
        90000);
    ASSERT_TRUE(scaled) << "loss seen: "
                        << (poll.latestDetailedStats() ? poll.latestDetailedStats()->packetLoss.value_or(-1) : -2);

    const auto actions = host.sink->all<kinds::AdaptationAction>();
    ASSERT_FALSE(actions.empty());
    EXPECT_EQ(actions.back().action, QStringLiteral("scale_down"));
    ASSERT_TRUE(actions.back().reason);
    EXPECT_TRUE(actions.back().reason->startsWith(QStringLiteral("loss=")));
    EXPECT_EQ(host.reduceQualityCalls, 1);

    // Fluid level 1: 5 Mbit/s at 1.5 times smaller; the encoder and the picture follow.
    const ScreenEncoding applied = host.control->encoding();
    EXPECT_EQ(applied.maxBitrate, 5000000);
    EXPECT_EQ(applied.scaleDownBy, 1.5);
    EXPECT_EQ(applied.maxFramerate, 24);
    guint kbps = 0;
    GstElement* encoder = pair.element("venc");
    g_object_get(encoder, "bitrate", &kbps, nullptr);
    gst_object_unref(encoder);
    EXPECT_EQ(kbps, 5000u);
    EXPECT_TRUE(vornix::test::waitUntil([&] { return host.encoderProbe->figures().width == 1280; }, 30000));
    EXPECT_EQ(host.encoderProbe->figures().height, 720);
    EXPECT_EQ(platform::UserDefaults::standard().integerValue(RelayScaleMemory::levelKey()), 1);
}
