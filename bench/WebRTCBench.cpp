// Peer-connection figures on loopback: set-up time from offer to ICE connected per screen codec
// (VP9, the policy's lead, then H264; after the process's first connection), and (with coturn
// installed) how long the network adaptation takes to scale a relayed share down after a loss
// step. Push-to-decoded video latency and data-channel throughput have benches of their own
// (bench_VideoLatencyBench, bench_DataChannelBench). Prints figures; asserts nothing.
#include "../tests/VornixCore/media/RelayFixture.h"
#include "MachineLoad.h"
#include "Platform/UserDefaults.h"
#include "VornixCore/media/stats/NetworkAdaptation.h"
#include "WebRTCBenchPair.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <thread>

using namespace vornix::media;
using namespace vornix::media::test;
using namespace vornix::media::bench;
using vornix::test::waitUntil;

namespace {

// The poll's video sections so far: each one adds the connection's sent bytes to the metrics.
int videoSections(const WebRTCClient& client)
{
    return static_cast<int>(client.metrics().bytesSentSamples.size());
}

// A relayed 1080p H264 share in fluid mode; after a few video sections a quarter of the screen
// packets is lost. Prints the time from the loss step to the scale-down and the sections it took.
void lossStepReaction(Pair& pair)
{
    LoopbackTurnServer turn;
    if (const QString error = turn.start(); !error.isEmpty()) {
        std::printf("adaptation: not measured (%s)\n", qPrintable(error));
        return;
    }
    vornix::platform::UserDefaults::standard().remove(RelayScaleMemory::levelKey());
    LossyNetwork network(*pair.outgoing);
    pair.SetUp();
    pair.host->setPreferredCodecValue(vornix::stats::PreferredCodec::h264);
    pair.host->setQualityModeValue(vornix::stats::VideoQualityMode::fluid);
    pair.host->setup(true, {iceServerOf(turn)}, true);
    pair.viewer->setup(false, {iceServerOf(turn)}, true);
    auto offer = QCoro::waitFor(pair.host->createOffer());
    QCoro::waitFor(pair.viewer->setRemoteDescription(*offer));
    auto answer = QCoro::waitFor(pair.viewer->createAnswer());
    QCoro::waitFor(pair.host->setRemoteDescription(*answer));
    if (!waitUntil([&] { return pair.host->isRelayed(); }, 20000)) {
        std::printf("adaptation: not measured (no relayed connection)\n");
        pair.TearDown();
        return;
    }
    pair.host->addVideoTrack();
    QTimer feeder;
    int n = 0;
    QObject::connect(&feeder, &QTimer::timeout, [&] { pair.host->pushFrame(markedPicture(++n % kIdLevels), 0); });
    feeder.start(33);
    // Steady state: receiver reports about the screen arrive and a few video sections ran.
    const bool steady = waitUntil(
        [&] {
            const auto d = pair.host->latestDetailedStats();
            return d && d->rtt && d->framesEncoded > 30 && videoSections(*pair.host) >= 3;
        },
        60000);
    if (!steady) {
        std::printf("adaptation: not measured (no media statistics within 60 s)\n");
        pair.TearDown();
        return;
    }
    const int sectionsBefore = videoSections(*pair.host);
    network.setLossy(true);
    QElapsedTimer sinceLoss;
    sinceLoss.start();
    const bool scaled = waitUntil([&] { return pair.host->qualityEngine().currentScaleLevel() >= 1; }, 90000);
    if (scaled) {
        std::printf(
            "adaptation (relayed, fluid, 25%% screen loss): scaled to level %d after %.1f s (%d video sections), "
            "encoder target %lld bit/s\n",
            pair.host->qualityEngine().currentScaleLevel(), double(sinceLoss.elapsed()) / 1000.0,
            videoSections(*pair.host) - sectionsBefore,
            static_cast<long long>(pair.host->screenSender()->encoding().maxBitrate));
    } else {
        std::printf(
            "adaptation: no scale-down within 90 s of the loss step (no receiver report about the screen line?)\n");
    }
    feeder.stop();
    pair.TearDown();
}

// Three warm set-ups per screen codec (after the process's first connection, which pays for the
// certificate).
std::vector<double> setups(Pair& pair, vornix::stats::PreferredCodec codec)
{
    static bool warm = false;
    if (!warm) {
        connectOnce(pair, codec);
        pair.TearDown();
        warm = true;
    }
    std::vector<double> ms;
    for (int i = 0; i < 3; ++i) {
        ms.push_back(connectOnce(pair, codec));
        pair.TearDown();
    }
    return ms;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    vornix::bench::printLoad("as the bench starts");
    MediaEngine::shared().warmUp();
    Pair pair;
    std::vector<std::pair<const char*, std::vector<double>>> all;
    all.emplace_back("VP9", setups(pair, vornix::stats::PreferredCodec::vp9));
    all.emplace_back("H264", setups(pair, vornix::stats::PreferredCodec::h264));
    std::printf("\n=== WebRTC loopback set-up (%u hardware threads) ===\n", std::thread::hardware_concurrency());
    std::printf("target: offer -> connected <= 150 ms\n");
    for (const auto& [codec, ms] : all) {
        std::printf("[%s] offer -> ICE connected (warm): median %.0f ms (%.0f / %.0f / %.0f)\n", codec,
                    percentile(ms, 0.5), ms[0], ms[1], ms[2]);
    }
    lossStepReaction(pair);
    vornix::bench::printLoad("as the bench ends");
    return 0;
}
