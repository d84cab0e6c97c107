#pragma once
// A sample of the process's own CPU use, resident memory, thread and descriptor counts, read from
// /proc.
// CPU use needs two samples: each sampler keeps its previous one, and its first sample reports 0 %.
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

namespace vornix::platform {

class ProcessStats {
public:
    struct Snapshot {
        double cpuPercent = 0;         // per cent of one core, summed over threads; may exceed 100
        std::uint64_t memoryBytes = 0; // resident size
        int threadCount = 0;
        int descriptorCount = 0; // open file descriptors; 0 when the list cannot be read
        double memoryMB() const { return static_cast<double>(memoryBytes) / (1024.0 * 1024.0); }
    };

    using Clock = std::function<std::chrono::nanoseconds()>;

    // procDir is the process's folder ("/proc/self"); clock gives monotonic time.
    explicit ProcessStats(QString procDir = QStringLiteral("/proc/self"), Clock clock = {});

    // Safe from any thread. Nothing when the process's files cannot be read.
    std::optional<Snapshot> sample();

    // The process-wide sampler (the in-call log and the settings tab share its previous sample).
    static std::optional<Snapshot> poll();

    // The process's threads by name, "name" or "name*count", sorted: which ones a count is made of.
    QStringList threadNames() const;

    // The calling thread's processor time so far, and its time spent waiting for a processor (the
    // scheduler's count; -1 where the kernel does not keep it), in nanoseconds.
    struct ThreadTimes {
        std::int64_t cpuNs = 0;
        std::int64_t queuedNs = -1;
    };
    static ThreadTimes callingThreadTimes();

    // Hands memory the allocator holds free (in every arena, and free pages amid used ones) back to
    // the system. Freed memory otherwise stays resident: a call's worth of streaming threads
    // leaves each of their arenas with free pages nothing else reuses soon.
    static void releaseFreedMemory();
    // Bytes the allocator has handed out and not had back (every arena and its large blocks): what
    // the process's own data holds, apart from what freed memory still keeps resident.
    static std::uint64_t heapBytesInUse();

private:
    struct Previous {
        std::uint64_t cpuTicks = 0;
        std::chrono::nanoseconds at{0};
    };
    QString m_procDir;
    Clock m_clock;
    std::mutex m_lock; // guards m_previous
    std::optional<Previous> m_previous;
};

} // namespace vornix::platform
