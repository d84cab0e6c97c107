// How long the adaptation takes to react to a loss step: a relayed 1080p screen share between two
// webrtcbins on loopback, the real 1 s poll with its 4.5 s video sections, then 25 % of the video
// packets dropped before the network. Prints the time from the loss step to the scale-down and to
// the encoder's new target, and the video sections it took.
#include "VornixCore/media/stats/StatsPoll.h"
#include "Platform/UserDefaults.h"
#include "tests/VornixCore/media/stats/WebrtcbinStatsHost.h"
#include "tests/support/TestUtil.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>

using namespace vornix;
using namespace vornix::media;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    gst_init(&argc, &argv);
    platform::UserDefaults::standard().remove(RelayScaleMemory::levelKey());

    media::test::WebrtcbinPair pair(media::test::adaptiveH264Branch(), media::test::WebrtcbinPair::Codec::h264);
    if (!pair.parseError.empty() || !pair.start()) {
        std::printf("pipeline failed: %s\n", pair.parseError.c_str());
        return 1;
    }
    media::test::WebrtcbinStatsHost host(pair);
    host.relayed = true;
    StatsPoll poll(host);
    poll.adaptation().commitRelayScale(true);
    poll.start();

    // Steady state first: frames flowing and a few video sections behind us.
    if (!vornix::test::waitUntil([&] { return host.encoderProbe->figures().framesOut > 30 && poll.statsPollCount() >= 2; }, 60000)) {
        std::printf("no media within 60 s\n");
        return 1;
    }
    const int sectionsBefore = poll.statsPollCount();
    GstElement* netsim = pair.element("loss");
    g_object_set(netsim, "drop-probability", 0.25f, nullptr);
    gst_object_unref(netsim);
    QElapsedTimer sinceLoss;
    sinceLoss.start();

    std::optional<qint64> scaledMs;
    std::optional<qint64> targetMs;
    vornix::test::waitUntil(
        [&] {
            if (!scaledMs && host.engine.currentScaleLevel() >= 1) {
                scaledMs = sinceLoss.elapsed();
            }
            if (!targetMs && host.control->encoding().maxBitrate < 8000000) {
                targetMs = sinceLoss.elapsed();
            }
            return scaledMs && targetMs;
        },
        120000);
    if (!scaledMs) {
        std::printf("adaptation: no scale-down within 120 s of a 25%% loss step\n");
        return 1;
    }
    std::printf("adaptation reaction to a 25%% loss step (relayed, fluid, 1 s poll, 4.5 s video sections):\n");
    std::printf("  scale-down to level %d after %.1f s (%d video sections)\n", host.engine.currentScaleLevel(),
                static_cast<double>(*scaledMs) / 1000.0, poll.statsPollCount() - sectionsBefore);
    std::printf("  encoder target %lld bit/s after %.1f s\n", static_cast<long long>(host.control->encoding().maxBitrate),
                static_cast<double>(targetMs.value_or(*scaledMs)) / 1000.0);
    poll.stop();
    return 0;
}
