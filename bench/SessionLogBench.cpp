// What recording and writing a call's event log costs: the caller's side of log(), and the
// flush of a long session (encode + pretty print + atomic write + index update).
#include "MachineLoad.h"
#include "VornixCore/events/SessionEventCoding.h"
#include "VornixCore/events/SessionEventLogger.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace vornix::events;

namespace {

// Stands for second i of a session: its time, its offset and its running totals all follow from i.
// For i = 10 that gives 600 encoded frames and 10 s without a quality limit.
SessionEvent snapshotEvent(const QDateTime& start, int i)
{
    QualitySnapshotData q;
    q.rttMs = 31.5;
    q.packetLoss = 0.2;
    q.fps = 59.9;
    q.resolution = QStringLiteral("2560x1440");
    q.bitrateBps = 6000000;
    q.codec = QStringLiteral("H264");
    q.encodeMs = 4.2;
    q.framesEncoded = i * 60;
    q.qualityLimitationDurations = std::map<QString, double>{{QStringLiteral("none"), i * 1.0}};
    return {start.addSecs(i), static_cast<double>(i), kinds::QualitySnapshot{q}, QStringLiteral("peer-1")};
}

// Only the calls to log() are timed. The session is begun before the loop, and the wait for the
// logger's remaining work comes after it, outside the measured time.
void BM_LogCallerSide(benchmark::State& state)
{
    // Declared before the logger, so it is destroyed after it: the directory outlasts the object
    // that was given its path.
    QTemporaryDir tmp;
    SessionEventLogger::Options o;
    o.directory = tmp.path();
    o.queueLabel = QStringLiteral("bench.sessionEventLogger");
    SessionEventLogger logger(o);
    logger.beginSession(QStringLiteral("host"), QStringLiteral("u"), QStringLiteral("U"), std::nullopt, std::nullopt,
                        std::nullopt);
    for (auto _ : state) {
        logger.log(kinds::LatencyMeasurement{12.5}, QStringLiteral("peer-1"));
    }
    logger.waitUntilIdle();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogCallerSide);

// One flush of a session of N one-second quality snapshots.
void BM_FlushSession(benchmark::State& state)
{
    QTemporaryDir tmp;
    SessionLogStore store(tmp.path());
    const QDateTime start = QDateTime::currentDateTimeUtc();
    // The events are built once, outside the timed loop, so the figure covers write() alone.
    std::vector<SessionEvent> events;
    for (int i = 0; i < state.range(0); ++i) {
        events.push_back(snapshotEvent(start, i));
    }
    SessionLogMetadata m;
    // One name serves all iterations, so each write after the first meets the log left by the one
    // before it.
    m.filename = SessionLogStore::generateFilename(start, QStringLiteral("Bob"));
    m.startDate = start;
    m.role = QStringLiteral("host");
    for (auto _ : state) {
        store.write(m, events);
    }
    // Items are events, not flushes: ten iterations at 600 count as 6000, which makes the rates of
    // the two lengths comparable.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
// At one snapshot a second these are sessions of ten minutes and of an hour; comparing them shows
// how the cost grows with length.
BENCHMARK(BM_FlushSession)->Arg(600)->Arg(3600)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    vornix::bench::printLoad("as the bench starts");
    // Takes the library's own flags out of argc and argv, and has to come before the run so that
    // filters and output options apply.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    vornix::bench::printLoad("as the bench ends");
    return 0;
}
