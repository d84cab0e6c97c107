// Screen video from push to decoded picture on loopback, per screen codec (VP9, the policy's lead,
// then H264): a 1920x1080 screen-like picture pushed at 30 fps into the host's screen track for
// some seconds; each picture carries its id, the viewer's renderer reads it back, and the time from
// the push to the decoded picture is kept. Prints the encode time per frame, the frames delivered,
// and push-to-decoded median and 95th percentile, with the machine's load beside them (the figures
// move with it). Prints figures; asserts nothing.
//
//   build/bench/bench_VideoLatencyBench [seconds per codec]   (default 10)
#include "MachineLoad.h"
#include "WebRTCBenchPair.h"

#include "VornixCore/media/stats/FrameProbe.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <thread>

using namespace vornix::media;
using namespace vornix::media::bench;
using vornix::test::spin;
using vornix::test::waitUntil;

namespace {

struct Figures {
    std::string codec;
    double encodeMs = 0;
    int decoded = 0;
    int pushed = 0;
    std::vector<double> latencies;
};

Figures measure(Pair& pair, vornix::stats::PreferredCodec codec, int seconds)
{
    Figures f;
    connectOnce(pair, codec);
    waitUntil([&] { return pair.host->controlChannelReady() && pair.viewer->controlChannelReady(); }, 10000);
    pair.host->addVideoTrack();
    pair.viewer->deliverRemoteScreenTrack();
    waitUntil([&] { return !pair.viewerDelegate->screenTracks.empty(); });
    auto renderer = std::make_shared<LatencyRenderer>();
    if (pair.viewerDelegate->screenTracks.empty()) {
        pair.TearDown();
        return f;
    }
    pair.viewer->addRenderer(renderer, pair.viewerDelegate->screenTracks.front());
    std::vector<std::shared_ptr<const PixelBuffer>> pictures;
    for (int id = 0; id < kIdLevels; ++id) {
        pictures.push_back(markedPicture(id));
    }
    // Until the first key frame is through.
    for (int i = 0; i < 60 && renderer->frames == 0; ++i) {
        pair.host->pushFrame(pictures[0], 0);
        spin(33);
    }
    {
        std::lock_guard lock(renderer->mutex);
        renderer->latenciesMs.clear();
        renderer->frames = 0;
    }
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < qint64(seconds) * 1000) {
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
    // The encoder's figures, as the connection's statistics carry them.
    const FrameFigures encoder = pair.host->screenTransceiver()->videoBranch()->frameFigures().value_or(FrameFigures{});
    f.encodeMs = encoder.framesOut > 0 ? encoder.totalProcessingTime / double(encoder.framesOut) * 1000.0 : 0.0;
    f.codec = pair.host->screenTransceiver()->codecName();
    pair.host->removeVideoTrack();
    pair.TearDown();
    return f;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    vornix::bench::printLoad("as the bench starts");
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    MediaEngine::shared().warmUp();
    Pair pair;
    // The process's first connection pays for the certificate.
    connectOnce(pair, vornix::stats::PreferredCodec::vp9);
    pair.TearDown();
    const QByteArray loadBefore = loadAverage();
    std::vector<Figures> all;
    for (const auto codec : {vornix::stats::PreferredCodec::vp9, vornix::stats::PreferredCodec::h264}) {
        all.push_back(measure(pair, codec, seconds));
    }
    std::printf("\n=== Screen video push -> decoded (1920x1080 at 30 fps, %d s per codec, %u hardware threads, load "
                "%s before, %s after) ===\n",
                seconds, std::thread::hardware_concurrency(), loadBefore.constData(), loadAverage().constData());
    std::printf("target: median <= 20 ms for the screen's first codec\n");
    for (const auto& f : all) {
        if (f.codec.empty()) {
            std::printf("a codec was not measured: the viewer never got the screen track\n");
            continue;
        }
        std::printf("[%s] encode time per frame (mean): %.1f ms\n", f.codec.c_str(), f.encodeMs);
        std::printf("[%s] frames delivered: %d of %d pushed = %.1f fps\n", f.codec.c_str(), f.decoded, f.pushed,
                    double(f.decoded) / seconds);
        std::printf("[%s] push -> decoded: median %.1f ms, p95 %.1f ms (%zu samples)\n", f.codec.c_str(),
                    percentile(f.latencies, 0.5), percentile(f.latencies, 0.95), f.latencies.size());
    }
    vornix::bench::printLoad("as the bench ends");
    return 0;
}
