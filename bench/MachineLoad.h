#pragma once
// The machine's load averages over 1, 5 and 15 minutes ("?" where unreadable), printed beside a
// bench's figures: every figure depends on what else runs. Benches print it as they start and as
// they end, and beside each figure where a run takes long.
#include <QByteArray>
#include <QFile>

#include <cstdio>
#include <thread>

namespace vornix::bench {

inline QByteArray loadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? f.readLine().split(' ').mid(0, 3).join(' ') : QByteArray("?");
}

// One line: "machine load (1, 5, 15 min) <a b c> on <n> hardware threads, <moment>".
inline void printLoad(const char* moment)
{
    std::printf("machine load (1, 5, 15 min) %s on %u hardware threads, %s\n", loadAverage().constData(),
                std::thread::hardware_concurrency(), moment);
    std::fflush(stdout);
}

} // namespace vornix::bench

namespace vornix::media::bench {
using vornix::bench::loadAverage;
using vornix::bench::printLoad;
} // namespace vornix::media::bench
