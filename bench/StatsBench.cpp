// Costs of the statistics work that runs on hot paths: the parse of one report (once a second
// per connection) and the barcode check of every decoded frame and paint of every captured one.
#include "MachineLoad.h"
#include "VornixCore/stats/LatencyMeasurement.h"
#include "VornixCore/stats/StatsParser.h"

#include <benchmark/benchmark.h>

#include <vector>

using namespace vornix::stats;

namespace {

// A report of the size a three-line call gives: codecs, candidates, a transport, RTP lines.
StatReport typicalReport()
{
    StatReport r;
    // Twelve entries, C0 to C11, differing only in id. The succeeded candidate pair below names C3
    // as its local end, so that reference resolves inside the report.
    for (int i = 0; i < 12; ++i) {
        r.push_back({QString("C%1").arg(i), "local-candidate", {{"protocol", "udp"}, {"candidateType", "host"}}});
    }
    r.push_back({"COT01", "codec", {{"mimeType", "video/VP9"}}});
    r.push_back({"CIT01", "codec", {{"mimeType", "audio/opus"}, {"clockRate", 48000}, {"channels", 2}}});
    r.push_back({"T01", "transport", {{"bytesSent", 123456789}, {"bytesReceived", 2345678}}});
    r.push_back({"CP1",
                 "candidate-pair",
                 {{"state", "succeeded"}, {"currentRoundTripTime", 0.04}, {"localCandidateId", "C3"}}});
    // Mids 1 and 2 are the video lines; the audio entry at the end is mid 0. The SSRC is 100 +
    // mid, so OT1 and RI1 share 101 while OT2 and RI2 share 102. Remote-inbound entries carry no
    // mid, which leaves the SSRC as their tie to an outbound line.
    for (int mid = 1; mid <= 2; ++mid) {
        r.push_back({QString("OT%1").arg(mid),
                     "outbound-rtp",
                     {{"kind", "video"},
                      {"mid", QString::number(mid)},
                      {"ssrc", 100 + mid},
                      {"codecId", "COT01"},
                      {"framesEncoded", 9000},
                      {"totalEncodeTime", 45.0},
                      {"qpSum", 300000},
                      {"nackCount", 4},
                      {"frameWidth", 1920},
                      {"frameHeight", 1080},
                      {"framesPerSecond", 30.0},
                      {"qualityLimitationReason", "none"},
                      {"encoderImplementation", "libvpx"}}});
        r.push_back({QString("RI%1").arg(mid),
                     "remote-inbound-rtp",
                     {{"kind", "video"}, {"ssrc", 100 + mid}, {"fractionLost", 0.01}}});
    }
    r.push_back({"IT-audio",
                 "inbound-rtp",
                 {{"kind", "audio"},
                  {"mid", "0"},
                  {"codecId", "CIT01"},
                  {"packetsReceived", 50000},
                  {"packetsLost", 12},
                  {"bytesReceived", 4000000},
                  {"jitter", 0.003}}});
    return r;
}

// The report is built before the timed loop, so its construction stays out of the figure. The
// parser and the loss sampler live across iterations and are handed identical counters each time.
void BM_ParseOnePoll(benchmark::State& state)
{
    const StatReport report = typicalReport();
    StatsParser parser;
    parser.screenMid.emplace(QStringLiteral("1"));
    VideoLineLossSampler lineLoss;
    for (auto _ : state) {
        QualitySignals signalsOfPoll;
        // This call has to come first: its result is an argument of the screen pass, and both are
        // given the same signals object, which is new in each iteration.
        const auto remote = parser.collectTransportAndRemoteInbound(report, signalsOfPoll);
        parser.collectScreenStreamSignals(report, remote, signalsOfPoll);
        signalsOfPoll.lineLoss = lineLoss.sample(report);
        benchmark::DoNotOptimize(parser.parseDetailedStats(report));
        benchmark::DoNotOptimize(parser.parseAudioStats(report));
    }
}
BENCHMARK(BM_ParseOnePoll);

// A 1080p frame without a barcode: the common case on the render path.
void BM_CheckUnmarkedFrame(benchmark::State& state)
{
    // 8,294,400 bytes at four per pixel, every one 80, so the picture is flat and holds no light
    // and dark pattern.
    std::vector<std::uint8_t> pixels(1920 * 1080 * 4, 80);
    const FrameView frame{PixelLayout::bgrx, pixels.data(), 1920 * 4, 1920, 1080};
    LatencyMeasurement m;
    for (auto _ : state) {
        benchmark::DoNotOptimize(m.checkFrame(frame));
    }
}
BENCHMARK(BM_CheckUnmarkedFrame);

void BM_PaintWatermark(benchmark::State& state)
{
    // Only the luma plane is allocated, 2,073,600 bytes, without the chroma plane of a full NV12
    // picture, so the paint has to stay within luma.
    std::vector<std::uint8_t> luma(1920 * 1080, 80);
    const FrameView frame{PixelLayout::nv12, luma.data(), 1920, 1920, 1080};
    LatencyMeasurement m;
    // The id rises with each iteration, so no two successive paints into this one buffer carry the
    // same id.
    std::uint32_t id = 1;
    for (auto _ : state) {
        m.setWatermarkTickId(id++);
        benchmark::DoNotOptimize(m.paintWatermark(frame));
    }
}
BENCHMARK(BM_PaintWatermark);

} // namespace

int main(int argc, char** argv)
{
    vornix::bench::printLoad("as the bench starts");
    // Takes the library's own flags out of argv, so it has to run before the benchmarks do.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    vornix::bench::printLoad("as the bench ends");
    return 0;
}
