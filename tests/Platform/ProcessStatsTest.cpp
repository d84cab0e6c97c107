#include "Platform/ProcessStats.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ctime>
#include <unistd.h>

using vornix::platform::ProcessStats;

namespace {
void write(const QString& path, const QByteArray& text)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
}

// A stat line with the given command name, CPU ticks (utime, stime) and thread count.
QByteArray statLine(const QByteArray& comm, long utime, long stime, int threads)
{
    QByteArray line = "4242 (" + comm + ") S 1 4242 4242 0 -1 4194560 100 0 0 0 ";
    line += QByteArray::number(utime) + ' ' + QByteArray::number(stime) + " 0 0 20 0 " + QByteArray::number(threads)
            + " 0 12345 100000 50\n";
    return line;
}
} // namespace

TEST(ProcessStats, ParsesProcFilesAndKeepsThePreviousSample)
{
    QTemporaryDir dir;
    const long hz = sysconf(_SC_CLK_TCK);
    const long page = sysconf(_SC_PAGESIZE);
    std::chrono::nanoseconds now{std::chrono::seconds(100)};
    ProcessStats stats(dir.path(), [&] { return now; });

    EXPECT_FALSE(stats.sample()); // nothing to read

    write(dir.filePath(QStringLiteral("statm")), "5000 1000 300 10 0 800 0\n");
    // A command name with blanks and parentheses must not shift the fields.
    write(dir.filePath(QStringLiteral("stat")), statLine("a) (b c", 10, 5, 7));
    auto first = stats.sample();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->memoryBytes, 1000u * static_cast<std::uint64_t>(page));
    EXPECT_EQ(first->threadCount, 7);
    EXPECT_EQ(first->cpuPercent, 0.0); // no previous sample yet
    EXPECT_DOUBLE_EQ(first->memoryMB(), static_cast<double>(1000 * page) / (1024.0 * 1024.0));

    // Two seconds later 1.5 cores' worth of ticks were spent: 150 %.
    now += std::chrono::seconds(2);
    write(dir.filePath(QStringLiteral("stat")), statLine("a) (b c", 10 + 2 * hz, 5 + hz, 9));
    auto second = stats.sample();
    ASSERT_TRUE(second);
    EXPECT_NEAR(second->cpuPercent, 150.0, 1e-9);
    EXPECT_EQ(second->threadCount, 9);

    // An unreadable stat line leaves CPU and threads at 0 but still reports memory.
    write(dir.filePath(QStringLiteral("stat")), "garbage");
    auto third = stats.sample();
    ASSERT_TRUE(third);
    EXPECT_EQ(third->threadCount, 0);
    EXPECT_EQ(third->cpuPercent, 0.0);
    EXPECT_GT(third->memoryBytes, 0u);
}

TEST(ProcessStats, ReadsTheRunningProcess)
{
    auto first = ProcessStats::poll();
    ASSERT_TRUE(first);
    EXPECT_GT(first->memoryBytes, 0u);
    EXPECT_GE(first->threadCount, 1);
    // Spend some CPU time, then the second sample shows use.
    const std::clock_t start = std::clock();
    volatile double sink = 0;
    while (std::clock() - start < CLOCKS_PER_SEC / 5) {
        sink = sink + 1.0;
    }
    auto second = ProcessStats::poll();
    ASSERT_TRUE(second);
    EXPECT_GT(second->cpuPercent, 0.0);
}
