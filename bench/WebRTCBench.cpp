// Peer-connection figures on loopback for a 1920x1080 screen track: set-up time from offer to ICE
// connected (after the process's first connection), encode time per frame, frames per second
// delivered, push-to-decoded latency (median, 95th percentile), data-channel throughput for a
// 50 MB binary transfer with flow control, and (with coturn installed) how long the network
// adaptation takes to scale a relayed share down after a loss step. Prints figures; asserts nothing.
#include "../tests/VornixCore/media/RelayFixture.h"
#include "Platform/UserDefaults.h"
#include "VornixCore/media/stats/NetworkAdaptation.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>

using namespace vornix::media;
using namespace vornix::media::test;
using vornix::test::spin;
using vornix::test::waitUntil;

namespace {

constexpr int kIdLevels = 25; // frame ids carried as flat luma levels 16, 24, ... 208

std::int64_t nowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

class LatencyRenderer : public VideoRenderer {
public:
    void renderFrame(const PixelBuffer& frame) override
    {
        const std::uint8_t* y = frame.plane(0);
        if (!y) {
            return;
        }
        // Mean of a block in the middle of the marked band.
        int sum = 0;
        for (int r = 100; r < 116; ++r) {
            for (int c = 100; c < 116; ++c) {
                sum += y[std::size_t(r) * std::size_t(frame.strides[0]) + std::size_t(c)];
            }
        }
        const int level = std::clamp(int(std::lround((sum / 256.0 - 16.0) / 8.0)), 0, kIdLevels - 1);
        std::lock_guard lock(mutex);
        ++frames;
        if (auto it = pushedAt.find(level); it != pushedAt.end()) {
            latenciesMs.push_back(double(nowUs() - it->second) / 1000.0);
            pushedAt.erase(it);
        }
    }
    std::mutex mutex;
    std::map<int, std::int64_t> pushedAt;
    std::vector<double> latenciesMs;
    int frames = 0;
};

std::shared_ptr<const PixelBuffer> markedPicture(int id)
{
    auto frame = std::make_shared<PixelBuffer>(PixelBuffer::allocate(PixelFormat::I420, 1920, 1080));
    std::uint8_t* y = frame->mutablePlane(0);
    // Screen-like content: text-ish stripes below, the id band on top.
    for (int r = 0; r < 1080; ++r) {
        std::uint8_t* row = y + std::size_t(r) * 1920;
        if (r < 240) {
            std::memset(row, 16 + 8 * id, 1920);
        } else {
            for (int c = 0; c < 1920; ++c) {
                row[c] = std::uint8_t(((c / 7 + r / 13 + id) % 5 == 0) ? 40 : 230);
            }
        }
    }
    std::memset(frame->mutablePlane(1), 128, std::size_t(960 * 540));
    std::memset(frame->mutablePlane(2), 128, std::size_t(960 * 540));
    return frame;
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty()) {
        return 0;
    }
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(p * double(v.size() - 1) + 0.5))];
}

struct Pair : ClientPairTest {
    void TestBody() override {}
    using ClientPairTest::host;
    using ClientPairTest::viewer;
    using ClientPairTest::hostDelegate;
    using ClientPairTest::viewerDelegate;
    using ClientPairTest::SetUp;
    using ClientPairTest::TearDown;
};

double connectOnce(Pair& pair)
{
    pair.SetUp();
    // VORNIX_BENCH_CODEC=h264 measures the H264 screen line instead of the policy's lead (VP9).
    if (qgetenv("VORNIX_BENCH_CODEC") == "h264") {
        pair.host->setPreferredCodecValue(vornix::stats::PreferredCodec::h264);
    }
    pair.host->setup(true, {}, false);
    pair.viewer->setup(false, {}, false);
    QElapsedTimer t;
    t.start();
    auto offer = QCoro::waitFor(pair.host->createOffer());
    QCoro::waitFor(pair.viewer->setRemoteDescription(*offer));
    auto answer = QCoro::waitFor(pair.viewer->createAnswer());
    QCoro::waitFor(pair.host->setRemoteDescription(*answer));
    waitUntil([&] { return pair.hostDelegate->sawState(IceConnectionState::connected) && pair.viewerDelegate->sawState(IceConnectionState::connected); },
              20000);
    return double(t.nsecsElapsed()) / 1e6;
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
    LossyNetwork network;
    pair.SetUp();
    pair.host->setPreferredCodecValue(vornix::stats::PreferredCodec::h264);
    pair.host->setQualityModeValue(vornix::stats::VideoQualityMode::fluid);
    pair.host->setup(true, {turn.iceServer()}, true);
    pair.viewer->setup(false, {turn.iceServer()}, true);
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
            return d && d->rtt && d->framesEncoded > 30 && pair.host->statsPoll().statsPollCount() >= 3;
        },
        60000);
    if (!steady) {
        std::printf("adaptation: not measured (no media statistics within 60 s)\n");
        pair.TearDown();
        return;
    }
    const int sectionsBefore = pair.host->statsPoll().statsPollCount();
    network.setLossy(true);
    QElapsedTimer sinceLoss;
    sinceLoss.start();
    const bool scaled = waitUntil([&] { return pair.host->qualityEngine().currentScaleLevel() >= 1; }, 90000);
    if (scaled) {
        std::printf("adaptation (relayed, fluid, 25%% screen loss): scaled to level %d after %.1f s (%d video sections), "
                    "encoder target %lld bit/s\n",
                    pair.host->qualityEngine().currentScaleLevel(), double(sinceLoss.elapsed()) / 1000.0,
                    pair.host->statsPoll().statsPollCount() - sectionsBefore,
                    static_cast<long long>(pair.host->screenSender()->encoding().maxBitrate));
    } else {
        std::printf("adaptation: no scale-down within 90 s of the loss step (no receiver report about the screen line?)\n");
    }
    feeder.stop();
    pair.TearDown();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    MediaEngine::shared().warmUp();
    Pair pair;

    // First connection of the process pays for the certificate; the figure is the next ones.
    connectOnce(pair);
    pair.TearDown();
    std::vector<double> setups;
    for (int i = 0; i < 3; ++i) {
        setups.push_back(connectOnce(pair));
        if (i < 2) {
            pair.TearDown();
        }
    }
    waitUntil([&] { return pair.host->controlChannelReady() && pair.viewer->controlChannelReady(); }, 10000);

    // Screen track at 30 fps for 10 s.
    pair.host->addVideoTrack();
    pair.viewer->deliverRemoteScreenTrack();
    waitUntil([&] { return !pair.viewerDelegate->screenTracks.empty(); });
    auto renderer = std::make_shared<LatencyRenderer>();
    pair.viewer->addRenderer(renderer, pair.viewerDelegate->screenTracks.front());
    std::vector<std::shared_ptr<const PixelBuffer>> pictures;
    for (int id = 0; id < kIdLevels; ++id) {
        pictures.push_back(markedPicture(id));
    }
    // Warm-up: first keyframe.
    for (int i = 0; i < 60 && renderer->frames == 0; ++i) {
        pair.host->pushFrame(pictures[0], 0);
        spin(33);
    }
    {
        std::lock_guard lock(renderer->mutex);
        renderer->latenciesMs.clear();
        renderer->frames = 0;
    }
    const int seconds = 10;
    QElapsedTimer t;
    t.start();
    int pushed = 0;
    while (t.elapsed() < seconds * 1000) {
        const int id = pushed % kIdLevels;
        {
            std::lock_guard lock(renderer->mutex);
            renderer->pushedAt[id] = nowUs();
        }
        pair.host->pushFrame(pictures[std::size_t(id)], 0);
        ++pushed;
        const qint64 next = qint64(pushed) * 1000 / 30;
        while (t.elapsed() < next) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
        }
    }
    spin(500);
    std::vector<double> latencies;
    int decoded = 0;
    {
        std::lock_guard lock(renderer->mutex);
        latencies = renderer->latenciesMs;
        decoded = renderer->frames;
    }
    const double encodeMs = pair.host->screenTransceiver()->videoBranch()->meanEncodeMs();
    pair.host->removeVideoTrack();

    // 50 MB over the file-transfer channel in 16 KiB chunks, high water 1 MiB.
    const std::size_t total = 50u * 1000u * 1000u;
    const QByteArray chunk(16384, 'x');
    std::size_t sent = 0;
    QElapsedTimer dt;
    dt.start();
    while (sent < total) {
        while (sent < total && pair.host->tossletBufferedAmount() < 1024 * 1024) {
            pair.host->sendTossletBinaryData(chunk);
            sent += std::size_t(chunk.size());
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    std::size_t received = 0;
    waitUntil([&] {
        received = 0;
        for (const auto& b : pair.viewerDelegate->received["tosslet-binary"]) {
            received += std::size_t(b.size());
        }
        return received >= total;
    }, 120000);
    const double transferS = double(dt.nsecsElapsed()) / 1e9;

    std::printf("\n=== WebRTC loopback bench (1920x1080 screen track) ===\n");
    std::printf("offer -> ICE connected (warm): %.0f / %.0f / %.0f ms\n", setups[0], setups[1], setups[2]);
    std::printf("encode time per frame (mean): %.1f ms (%s)\n", encodeMs, pair.host->screenTransceiver()->codecName().c_str());
    std::printf("frames delivered: %d of %d pushed in %d s = %.1f fps\n", decoded, pushed, seconds, double(decoded) / seconds);
    std::printf("push -> decoded: median %.1f ms, p95 %.1f ms (%zu samples)\n", percentile(latencies, 0.5), percentile(latencies, 0.95),
                latencies.size());
    std::printf("data channel: %.1f MB in %.2f s = %.1f MB/s (received %.1f MB)\n", double(total) / 1e6, transferS,
                double(total) / 1e6 / transferS, double(received) / 1e6);
    pair.TearDown();
    lossStepReaction(pair);
    return 0;
}
