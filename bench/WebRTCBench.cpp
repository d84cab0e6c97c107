// Peer-connection figures on loopback for a 1920x1080 screen track, per screen codec (VP9, the
// policy's lead, then H264): set-up time from offer to ICE connected (after the process's first
// connection), encode time per frame, frames per second delivered, push-to-decoded latency
// (median, 95th percentile), data-channel throughput for a 50 MB binary transfer with flow control
// (every chunk checked: nothing lost, doubled or reordered), and (with coturn installed) how long the network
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
#include <thread>

using namespace vornix::media;
using namespace vornix::media::test;
using vornix::test::spin;
using vornix::test::waitUntil;

namespace {

constexpr int kIdLevels = 25; // frame ids carried as flat luma levels 16, 24, ... 208

std::int64_t nowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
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
    using ClientPairTest::hostDelegate;
    using ClientPairTest::SetUp;
    using ClientPairTest::TearDown;
    using ClientPairTest::viewer;
    using ClientPairTest::viewerDelegate;
};

double connectOnce(Pair& pair, vornix::stats::PreferredCodec codec)
{
    pair.SetUp();
    pair.host->setPreferredCodecValue(codec);
    pair.host->setup(true, {}, false);
    pair.viewer->setup(false, {}, false);
    QElapsedTimer t;
    t.start();
    auto offer = QCoro::waitFor(pair.host->createOffer());
    QCoro::waitFor(pair.viewer->setRemoteDescription(*offer));
    auto answer = QCoro::waitFor(pair.viewer->createAnswer());
    QCoro::waitFor(pair.host->setRemoteDescription(*answer));
    waitUntil(
        [&] {
            return pair.hostDelegate->sawState(IceConnectionState::connected)
                   && pair.viewerDelegate->sawState(IceConnectionState::connected);
        },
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
        std::printf(
            "adaptation (relayed, fluid, 25%% screen loss): scaled to level %d after %.1f s (%d video sections), "
            "encoder target %lld bit/s\n",
            pair.host->qualityEngine().currentScaleLevel(), double(sinceLoss.elapsed()) / 1000.0,
            pair.host->statsPoll().statsPollCount() - sectionsBefore,
            static_cast<long long>(pair.host->screenSender()->encoding().maxBitrate));
    } else {
        std::printf(
            "adaptation: no scale-down within 90 s of the loss step (no receiver report about the screen line?)\n");
    }
    feeder.stop();
    pair.TearDown();
}

struct CodecFigures {
    std::string codec;
    std::vector<double> setups;
    double encodeMs = 0;
    int decoded = 0;
    int pushed = 0;
    int seconds = 0;
    std::vector<double> latencies;
    double transferS = 0;
    std::size_t total = 0;
    std::size_t received = 0;
    bool intact = false;
};

// One codec on the screen line: set-up times, 10 s of 1080p30 push-to-decoded, 50 MB over the
// file-transfer channel.
CodecFigures measure(Pair& pair, vornix::stats::PreferredCodec codec)
{
    CodecFigures f;
    // The process's first connection pays for the certificate; the figures are the next ones.
    static bool warm = false;
    if (!warm) {
        connectOnce(pair, codec);
        pair.TearDown();
        warm = true;
    }
    for (int i = 0; i < 3; ++i) {
        f.setups.push_back(connectOnce(pair, codec));
        if (i < 2) {
            pair.TearDown();
        }
    }
    waitUntil([&] { return pair.host->controlChannelReady() && pair.viewer->controlChannelReady(); }, 10000);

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
    f.seconds = 10;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < f.seconds * 1000) {
        const int id = f.pushed % kIdLevels;
        {
            std::lock_guard lock(renderer->mutex);
            renderer->pushedAt[id] = nowUs();
        }
        pair.host->pushFrame(pictures[std::size_t(id)], 0);
        ++f.pushed;
        const qint64 next = qint64(f.pushed) * 1000 / 30;
        while (t.elapsed() < next) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
        }
    }
    spin(500);
    {
        std::lock_guard lock(renderer->mutex);
        f.latencies = renderer->latenciesMs;
        f.decoded = renderer->frames;
    }
    f.encodeMs = pair.host->screenTransceiver()->videoBranch()->meanEncodeMs();
    f.codec = pair.host->screenTransceiver()->codecName();
    pair.host->removeVideoTrack();

    // 50 MB over the file-transfer channel in 16 KiB chunks, high water 1 MiB; every chunk carries
    // its own index so a lost, doubled or reordered chunk shows.
    f.total = 50u * 1000u * 1000u / 16384u * 16384u;
    std::size_t sent = 0;
    std::uint32_t index = 0;
    QElapsedTimer dt;
    dt.start();
    while (sent < f.total) {
        while (sent < f.total && pair.host->tossletBufferedAmount() < 1024 * 1024) {
            QByteArray chunk(16384, char(index & 0x7f));
            std::memcpy(chunk.data(), &index, sizeof index);
            ++index;
            pair.host->sendTossletBinaryData(chunk);
            sent += std::size_t(chunk.size());
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    auto& got = pair.viewerDelegate->received["tosslet-binary"];
    waitUntil(
        [&] {
            f.received = 0;
            for (const auto& b : got) {
                f.received += std::size_t(b.size());
            }
            return f.received >= f.total;
        },
        120000);
    f.transferS = double(dt.nsecsElapsed()) / 1e9;
    f.intact = f.received == f.total && got.size() == index;
    for (std::uint32_t i = 0; f.intact && i < got.size(); ++i) {
        std::uint32_t carried = 0;
        std::memcpy(&carried, got[i].constData(), sizeof carried);
        f.intact = got[i].size() == 16384 && carried == i && got[i].back() == char(i & 0x7f);
    }
    got.clear();
    pair.TearDown();
    return f;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    MediaEngine::shared().warmUp();
    Pair pair;
    std::vector<CodecFigures> all;
    for (const auto codec : {vornix::stats::PreferredCodec::vp9, vornix::stats::PreferredCodec::h264}) {
        all.push_back(measure(pair, codec));
    }
    std::printf("\n=== WebRTC loopback bench (1920x1080 screen track at 30 fps, %u hardware threads) ===\n",
                std::thread::hardware_concurrency());
    std::printf("targets: push -> decoded median <= 20 ms (screen's first codec), offer -> connected <= 150 ms, data "
                ">= 25 MB/s intact\n");
    for (const auto& f : all) {
        std::vector<double> setups = f.setups;
        std::printf("[%s] offer -> ICE connected (warm): median %.0f ms (%.0f / %.0f / %.0f)\n", f.codec.c_str(),
                    percentile(setups, 0.5), f.setups[0], f.setups[1], f.setups[2]);
        std::printf("[%s] encode time per frame (mean): %.1f ms\n", f.codec.c_str(), f.encodeMs);
        std::printf("[%s] frames delivered: %d of %d pushed in %d s = %.1f fps\n", f.codec.c_str(), f.decoded, f.pushed,
                    f.seconds, double(f.decoded) / f.seconds);
        std::printf("[%s] push -> decoded: median %.1f ms, p95 %.1f ms (%zu samples)\n", f.codec.c_str(),
                    percentile(f.latencies, 0.5), percentile(f.latencies, 0.95), f.latencies.size());
        std::printf("[%s] data channel: %.1f MB in %.2f s = %.1f MB/s, received %.1f MB, %s\n", f.codec.c_str(),
                    double(f.total) / 1e6, f.transferS, double(f.total) / 1e6 / f.transferS, double(f.received) / 1e6,
                    f.intact ? "nothing lost, in order" : "LOST OR DAMAGED");
    }
    lossStepReaction(pair);
    return 0;
}
