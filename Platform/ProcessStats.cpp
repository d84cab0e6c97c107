/*
 * Turns the text files in a process's /proc folder into numbers. sample() reads statm and stat,
 * parses both, then sets the tick count against the one kept from the sample before to get a CPU
 * rate; that kept pair is the state its calls share, under a lock. The allocator and thread-time
 * functions are static and touch none of it.
 */
#include "Platform/ProcessStats.h"

#include <cstdio>
#include <ctime>

#include <QDir>
#include <QFile>

#include <malloc.h>
#include <map>
#include <unistd.h>

namespace vornix::platform {

namespace {

// A file that cannot be opened gives nothing; an empty one gives an empty array, which both
// parsers below reject.
std::optional<QByteArray> readSmall(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    return f.read(64 * 1024);
}

struct StatFields {
    std::uint64_t cpuTicks = 0; // user + system time of all live and joined threads
    int threads = 0;
};

// The command name stands in parentheses and may itself hold blanks and parentheses, so the
// fields are counted from the last ')'.
std::optional<StatFields> parseStat(const QByteArray& text)
{
    const int close = text.lastIndexOf(')');
    if (close < 0) {
        return std::nullopt;
    }
    // Field n of the file lands at index n - 3, so utime (14) is at 11 and num_threads (20) at 17;
    // hence the minimum of 18 entries.
    const QList<QByteArray> fields = text.mid(close + 1).simplified().split(' ');
    // fields[0] is the state (field 3); utime, stime and num_threads are fields 14, 15 and 20.
    if (fields.size() < 18) {
        return std::nullopt;
    }
    bool okU = false;
    bool okS = false;
    bool okT = false;
    const auto utime = fields[11].toULongLong(&okU);
    const auto stime = fields[12].toULongLong(&okS);
    const auto threads = fields[17].toInt(&okT);
    if (!okU || !okS || !okT) {
        return std::nullopt;
    }
    return StatFields{utime + stime, threads};
}

std::optional<std::uint64_t> parseResidentBytes(const QByteArray& text)
{
    const QList<QByteArray> fields = text.simplified().split(' ');
    if (fields.size() < 2) {
        return std::nullopt;
    }
    bool ok = false;
    const auto pages = fields[1].toULongLong(&ok);
    if (!ok) {
        return std::nullopt;
    }
    // statm counts in pages: 2560 resident pages of 4096 bytes give 10485760 bytes, which
    // memoryMB() returns as 10.
    const long pageSize = sysconf(_SC_PAGESIZE);
    return pages * static_cast<std::uint64_t>(pageSize > 0 ? pageSize : 4096);
}

std::chrono::nanoseconds steadyNow()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch());
}

} // namespace

ProcessStats::ProcessStats(QString procDir, Clock clock)
    : m_procDir(std::move(procDir))
    , m_clock(clock ? std::move(clock) : Clock(steadyNow))
{
}

std::optional<ProcessStats::Snapshot> ProcessStats::sample()
{
    const auto statm = readSmall(m_procDir + QStringLiteral("/statm"));
    const auto stat = readSmall(m_procDir + QStringLiteral("/stat"));
    if (!statm || !stat) {
        return std::nullopt;
    }
    const auto resident = parseResidentBytes(*statm);
    if (!resident) {
        return std::nullopt;
    }
    Snapshot snap;
    snap.memoryBytes = *resident;
    // Descriptors appear as links, and those for sockets or pipes point at no real path; QDir
    // lists such links only with the System filter.
    snap.descriptorCount = int(QDir(m_procDir + QStringLiteral("/fd"))
                                   .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System)
                                   .size());
    const auto fields = parseStat(*stat);
    if (!fields) {
        return snap; // CPU and threads unknown: 0, as when the thread list cannot be had
    }
    snap.threadCount = fields->threads;

    const auto now = m_clock();
    std::lock_guard guard(m_lock);
    // The first sample has no interval to measure, a clock that stood still would divide by zero,
    // and a lower tick count would wrap around as unsigned. In these cases the rate stays 0.
    if (m_previous && now > m_previous->at && fields->cpuTicks >= m_previous->cpuTicks) {
        const long hz = sysconf(_SC_CLK_TCK);
        // 50 ticks at 100 per second are 0.5 s of work; done within 0.25 s that is 200 %, two
        // cores' worth.
        const double cpuSeconds = static_cast<double>(fields->cpuTicks - m_previous->cpuTicks) / (hz > 0 ? hz : 100);
        const double wallSeconds = std::chrono::duration<double>(now - m_previous->at).count();
        snap.cpuPercent = cpuSeconds / wallSeconds * 100.0;
    }
    // Stored even when no rate came out, so that the next call has a baseline.
    m_previous = Previous{fields->cpuTicks, now};
    return snap;
}

void ProcessStats::releaseFreedMemory()
{
    malloc_trim(0);
}

std::uint64_t ProcessStats::heapBytesInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return std::uint64_t(info.uordblks) + std::uint64_t(info.hblkhd);
}

QStringList ProcessStats::threadNames() const
{
    std::map<QString, int> counts;
    const QString tasks = m_procDir + QStringLiteral("/task");
    // A thread can end between the listing and the read; its name is then left out.
    for (const QString& id : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const auto comm = readSmall(tasks + u'/' + id + QStringLiteral("/comm"));
        if (comm) {
            ++counts[QString::fromUtf8(*comm).trimmed()];
        }
    }
    QStringList out;
    for (const auto& [name, count] : counts) {
        out << (count == 1 ? name : QStringLiteral("%1*%2").arg(name).arg(count));
    }
    return out;
}

std::optional<ProcessStats::Snapshot> ProcessStats::poll()
{
    // One baseline for all callers: a rate covers the time since whichever of them sampled last.
    static ProcessStats shared;
    return shared.sample();
}

ProcessStats::ThreadTimes ProcessStats::callingThreadTimes()
{
    ThreadTimes times;
    timespec t{};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t) == 0) {
        times.cpuNs = std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
    }
    if (std::FILE* file = std::fopen("/proc/thread-self/schedstat", "r")) {
        long long run = 0;
        long long queued = -1;
        // The first number is read only to reach the second; a shorter line leaves queuedNs at -1.
        if (std::fscanf(file, "%lld %lld", &run, &queued) == 2) {
            times.queuedNs = queued;
        }
        std::fclose(file);
    }
    return times;
}

} // namespace vornix::platform
