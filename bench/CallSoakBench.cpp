// What many calls in a row leave behind in the same two app processes (each on a private X server,
// against the development service in this process): N calls of call, accept, share, a picture in
// the viewer, and the host ending while sharing. After each call, once both teardowns finished,
// each app's call accounting (VORNIX_CALL_ACCOUNTING) gives its resident memory, the heap in use, threads,
// descriptors and live GStreamer pipelines and webrtcbins. Prints them per call, then the slope
// of each over calls 5..N (least squares, a call) and the change from call 5 to call N.
//
//   build/bench/bench_CallSoakBench [calls]     (default 100)
#include "AppBenchEnvironment.h"
#include "MachineLoad.h"
#include "e2e/CallAccountingLines.h"
#include "e2e/E2EFixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <sys/stat.h>

namespace vornix::test {
namespace {

// Not const: main hands it to startAppBench before the tests run, and Figures then reads it as its
// loop bound.
int g_calls = 100;
constexpr uint32_t kTargetColour = 0xe0109c;
const QRect kTargetRect(160, 120, 480, 320);
constexpr int kFrom = 5; // the slope starts here: the first calls warm caches and pools

// Least-squares slope of y over its own index, using only the entries from `from` on. With y = {9,
// 9, 1, 3, 5} and from = 2, n = 3, sx = 9, sy = 9, sxx = 29 and sxy = 31, so d = 6 and the slope
// is (93 - 81) / 6 = 2. One index step is one call, so the result is per call.
double slope(const std::vector<double>& y, size_t from)
{
    // One point has no slope. Adding to `from` rather than subtracting from size() keeps the
    // unsigned arithmetic from wrapping when y is shorter than `from`.
    if (y.size() < from + 2)
        return 0;
    double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (size_t i = from; i < y.size(); ++i) {
        const double x = double(i);
        n += 1;
        sx += x;
        sy += y[i];
        sxx += x * x;
        sxy += x * y[i];
    }
    const double d = n * sxx - sx * sx;
    return d == 0 ? 0 : (n * sxy - sx * sy) / d;
}

class CallSoakBench : public E2EFixture {
protected:
    // Called as the last step of Figures; a failed ASSERT returns from the test body before it.
    void keepOutputs()
    {
        const QString dir = bench::keepAppOutputs(QStringLiteral("CallSoakBench"), {&a, &b});
        std::printf("(the apps' output: %s)\n", qPrintable(dir));
    }
};

TEST_F(CallSoakBench, Figures)
{
    std::printf("load average at start: %s\n", media::bench::loadAverage().constData());
    // Set before the pair starts, because a child process gets its copy of the environment at
    // launch.
    qputenv("VORNIX_CALL_ACCOUNTING", "1");
    XTestWindow window(display(), kTargetRect, kTargetColour);
    ASSERT_NO_FATAL_FAILURE(startSignedInPair());

    const QString started = QStringLiteral("[E2E] screenShareStarted");
    const QString firstFrame = QStringLiteral("[Render] firstFrame");
    const QString finished = QStringLiteral("[Teardown] clearEndingFlag");
    std::vector<CallAccount> host;
    std::vector<CallAccount> viewer;
    QElapsedTimer clock;
    clock.start();
    std::printf(
        "\n call | host: rss MB heap MB  thr  fds  pipe wrtc | viewer: rss MB heap MB  thr  fds  pipe wrtc | s\n");
    for (int i = 1; i <= g_calls; ++i) {
        // The apps' output keeps growing over the whole run, so each wait below looks for a count
        // above the one taken here. A plain search for the marker would match the previous call's
        // line at once.
        const qsizetype shares = a.output().count(started);
        const qsizetype frames = b.output().count(firstFrame);
        const qsizetype endedA = a.output().count(finished);
        const qsizetype endedB = b.output().count(finished);
        ASSERT_NO_FATAL_FAILURE(connectCall(a, b, QStringLiteral("Ben"))) << "call " << i;
        // The click is tried again until it succeeds or 15 s have passed.
        ASSERT_TRUE(waitUntil([&] { return a.click(QStringLiteral("screenShareButton")); }, 15000))
            << "call " << i << "\n"
            << everything();
        ASSERT_TRUE(waitUntil([&] { return a.output().count(started) > shares; }, 20000)) << "call " << i;
        // Waiting for the viewer's picture before the hang-up makes each call cover the full media
        // path.
        ASSERT_TRUE(waitUntil([&] { return b.output().count(firstFrame) > frames; }, 30000)) << "call " << i;
        ASSERT_TRUE(a.click(QStringLiteral("endCallButton"))) << "call " << i;
        ASSERT_TRUE(waitUntil([&] { return a.output().count(finished) > endedA; }, 30000)) << "call " << i;
        ASSERT_TRUE(waitUntil([&] { return b.output().count(finished) > endedB; }, 30000)) << "call " << i;
        std::vector<CallAccount> seenA;
        std::vector<CallAccount> seenB;
        // Each poll parses the whole output again and keeps the result in seenA, so the list that
        // met the condition is the one read below.
        ASSERT_TRUE(waitUntil([&] { return (seenA = callAccounts(a.output())).size() >= size_t(i); }, 30000))
            << "call " << i;
        ASSERT_TRUE(waitUntil([&] { return (seenB = callAccounts(b.output())).size() >= size_t(i); }, 30000))
            << "call " << i;
        // Picked by call number rather than as the last entry: call 5 reads index 4, whatever
        // follows it.
        host.push_back(seenA[size_t(i) - 1]);
        viewer.push_back(seenB[size_t(i) - 1]);
        const CallAccount& h = host.back();
        const CallAccount& v = viewer.back();
        // The last column is the time since the loop began, not the length of this call.
        std::printf(" %4d | %11.1f %7.1f %4d %4d %4d %4d | %13.1f %7.1f %4d %4d %4d %4d | %.0f\n", i,
                    double(h.rssKB) / 1024.0, double(h.heapKB) / 1024.0, h.threads, h.descriptors, h.pipelines,
                    h.webrtcbins, double(v.rssKB) / 1024.0, double(v.heapKB) / 1024.0, v.threads, v.descriptors,
                    v.pipelines, v.webrtcbins, double(clock.elapsed()) / 1000.0);
        // Shows each row during a long run even when stdout is a pipe or a file.
        std::fflush(stdout);
        ASSERT_TRUE(allAlive());
    }
    qunsetenv("VORNIX_CALL_ACCOUNTING");

    const auto column = [](const std::vector<CallAccount>& calls, auto field) {
        std::vector<double> out;
        for (const auto& c : calls)
            out.push_back(double(field(c)));
        return out;
    };
    // kFrom counts calls from 1 and the vectors from 0, so call 5 is index 4.
    const size_t from = size_t(kFrom) - 1;
    std::printf("\nOver calls %d..%d (slope a call by least squares; change from call %d to the last):\n", kFrom,
                g_calls, kFrom);
    for (const auto& [name, calls] : {std::pair{"host", &host}, std::pair{"viewer", &viewer}}) {
        // Guards the rss[from] reads below, which need at least five calls. With exactly five,
        // slope and change both come out as 0.
        if (calls->size() <= from)
            continue;
        const auto rss = column(*calls, [](const CallAccount& c) { return double(c.rssKB) / 1024.0; });
        const auto heap = column(*calls, [](const CallAccount& c) { return double(c.heapKB) / 1024.0; });
        const auto threads = column(*calls, [](const CallAccount& c) { return c.threads; });
        const auto fds = column(*calls, [](const CallAccount& c) { return c.descriptors; });
        const auto pipes = column(*calls, [](const CallAccount& c) { return c.pipelines + c.webrtcbins; });
        // Resident memory given back by the trim. Its mean is taken over all calls, including the
        // first four that the slopes leave out.
        const auto trimmed =
            column(*calls, [](const CallAccount& c) { return double(c.rssBeforeTrimKB - c.rssKB) / 1024.0; });
        // The change compares just two calls, so one odd last reading shifts it fully, while the
        // slope weighs every call from the fifth on.
        std::printf("  %-6s resident %+7.2f MB/call (%+.1f MB)   heap in use %+7.2f MB/call (%+.1f MB)   threads "
                    "%+5.2f/call (%+.0f)   descriptors %+5.2f/call "
                    "(%+.0f)   pipelines+webrtcbins at the end %.0f   trimmed a call: mean %.1f MB\n",
                    name, slope(rss, from), rss.back() - rss[from], slope(heap, from), heap.back() - heap[from],
                    slope(threads, from), threads.back() - threads[from], slope(fds, from), fds.back() - fds[from],
                    pipes.back(), std::accumulate(trimmed.begin(), trimmed.end(), 0.0) / double(trimmed.size()));
    }
    std::printf("load average at the end: %s\n", media::bench::loadAverage().constData());
    keepOutputs();
}

} // namespace
} // namespace vornix::test

int main(int argc, char** argv)
{
    vornix::bench::startAppBench(argc, argv, vornix::test::g_calls, VORNIX_TEST_BINARY_DIR, VORNIX_BENCH_SOURCE_DIR);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
