#pragma once
// Writes log lines on its own thread to a destination that may stall (a pipe whose reader has
// stopped, a slow disk), so the thread that logs never waits for the destination.
// Lines wait in a bounded queue. Drop policy: when a new line would take the queue past its limits,
// the oldest waiting lines are dropped; when the writer gets going again it first writes one
// "[Log] N log lines dropped" line at the place where they were lost. Lines that are written keep
// their order and their exact bytes.
#include <QByteArray>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace vornix::platform {

class LogFile;

// One line's bytes and the files it goes to (none for standard output).
struct LogChunk {
    QByteArray bytes;
    std::shared_ptr<LogFile> appFile;
    std::shared_ptr<LogFile> textFile;
};

class LogWriter {
public:
    using Destination = std::function<void(const LogChunk&)>;
    struct Limits {
        std::size_t lines = 10000;
        qint64 bytes = 4LL * 1024 * 1024;
    };

    // `destination` runs on the writer's thread only. SIGPIPE is blocked on that thread, so a
    // closed pipe makes a write fail with EPIPE instead of ending the process.
    LogWriter(const char* threadName, Destination destination, Limits limits);
    // Writes what is queued, then joins the thread: the destination must not stall for good by then.
    ~LogWriter();
    LogWriter(const LogWriter&) = delete;
    LogWriter& operator=(const LogWriter&) = delete;

    // Queues the line; never waits for the destination.
    void post(LogChunk chunk);
    // Waits until every line posted before the call has been written or dropped, for at most
    // `limit`. Returns whether they all were.
    bool flush(std::chrono::milliseconds limit);

    static QByteArray droppedLine(std::uint64_t count);

private:
    struct Entry {
        LogChunk chunk;
        std::uint64_t sequence = 0;
    };
    void run();
    bool doneThroughLocked(std::uint64_t sequence) const;

    const Destination m_destination;
    const Limits m_limits;

    mutable std::mutex m_lock;      // guards the members below; never held while the destination runs
    std::condition_variable m_wake; // the writer waits on it for lines or the stop
    std::condition_variable m_done; // flush waits on it for lines written or dropped
    std::deque<Entry> m_queue;
    qint64 m_queuedBytes = 0;
    std::uint64_t m_posted = 0;
    std::uint64_t m_inFlight = 0;     // sequence of the line being written, 0 when none
    std::uint64_t m_pendingDrops = 0; // dropped since the last line the writer took
    LogChunk m_dropTargets;           // the files of the latest dropped line, for the note
    std::uint64_t m_dropped = 0;
    bool m_stop = false;

    std::thread m_thread; // last: starts once the members above exist
};

} // namespace vornix::platform
