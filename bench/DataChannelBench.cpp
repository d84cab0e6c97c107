// Data-channel throughput on loopback: a binary transfer over the file-transfer ("tosslet")
// channel between two clients in this process, 16 KiB chunks with the sender holding at most
// 1 MiB buffered, as a file transfer does. Every chunk carries its index and a fill byte, so a
// lost, doubled, reordered or damaged chunk shows. Three runs; prints each and the median, with
// the machine's load beside them. Prints figures; asserts nothing.
//
//   build/bench/bench_DataChannelBench [megabytes per run]   (default 50)
#include "MachineLoad.h"
#include "WebRTCBenchPair.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <thread>

using namespace vornix::media;
using namespace vornix::media::bench;
using vornix::test::waitUntil;

namespace {

struct Run {
    double seconds = 0;
    std::size_t total = 0;
    std::size_t received = 0;
    bool intact = false;
};

Run transfer(Pair& pair, std::size_t megabytes)
{
    constexpr std::size_t chunkSize = 16384;
    constexpr std::size_t highWater = 1024 * 1024;
    Run run;
    connectOnce(pair, vornix::stats::PreferredCodec::vp9);
    waitUntil([&] { return pair.host->controlChannelReady() && pair.viewer->controlChannelReady(); }, 10000);
    run.total = megabytes * 1000u * 1000u / chunkSize * chunkSize;
    std::size_t sent = 0;
    std::uint32_t index = 0;
    QElapsedTimer t;
    t.start();
    while (sent < run.total) {
        while (sent < run.total && pair.host->tossletBufferedAmount() < highWater) {
            QByteArray chunk(int(chunkSize), char(index & 0x7f));
            std::memcpy(chunk.data(), &index, sizeof index);
            ++index;
            pair.host->sendTossletBinaryData(chunk);
            sent += chunkSize;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    auto& got = pair.viewerDelegate->received["tosslet-binary"];
    waitUntil(
        [&] {
            run.received = 0;
            for (const auto& b : got) {
                run.received += std::size_t(b.size());
            }
            return run.received >= run.total;
        },
        120000);
    run.seconds = double(t.nsecsElapsed()) / 1e9;
    run.intact = run.received == run.total && got.size() == index;
    for (std::uint32_t i = 0; run.intact && i < got.size(); ++i) {
        std::uint32_t carried = 0;
        std::memcpy(&carried, got[i].constData(), sizeof carried);
        run.intact = std::size_t(got[i].size()) == chunkSize && carried == i && got[i].back() == char(i & 0x7f);
    }
    got.clear();
    pair.TearDown();
    return run;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    vornix::bench::printLoad("as the bench starts");
    const std::size_t megabytes = argc > 1 ? std::size_t(std::max(1, std::atoi(argv[1]))) : 50u;
    MediaEngine::shared().warmUp();
    Pair pair;
    const QByteArray loadBefore = loadAverage();
    std::vector<Run> runs;
    for (int i = 0; i < 3; ++i) {
        runs.push_back(transfer(pair, megabytes));
    }
    std::printf("\n=== Data channel throughput (tosslet, 16 KiB chunks, 1 MiB high water, %u hardware threads, load %s "
                "before, %s after) ===\n",
                std::thread::hardware_concurrency(), loadBefore.constData(), loadAverage().constData());
    std::printf("target: >= 25 MB/s with nothing lost\n");
    std::vector<double> rates;
    bool allIntact = true;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const Run& r = runs[i];
        const double rate = double(r.received) / 1e6 / r.seconds;
        rates.push_back(rate);
        allIntact = allIntact && r.intact;
        std::printf("run %zu: %.1f MB in %.2f s = %.1f MB/s, received %.1f MB, %s\n", i + 1, double(r.total) / 1e6,
                    r.seconds, rate, double(r.received) / 1e6, r.intact ? "nothing lost, in order" : "LOST OR DAMAGED");
    }
    std::printf("median %.1f MB/s; %s\n", percentile(rates, 0.5),
                allIntact ? "every chunk arrived once, in order, unchanged" : "SOME RUN LOST OR DAMAGED CHUNKS");
    vornix::bench::printLoad("as the bench ends");
    return 0;
}
