#include "Platform/LogWriter.h"

#include "Platform/ThreadPriority.h"

#include <pthread.h>
#include <signal.h>
#include <utility>

namespace vornix::platform {

LogWriter::LogWriter(const char* threadName, Destination destination, Limits limits)
    : m_destination(std::move(destination))
    , m_limits(limits)
{
    // Made with SIGPIPE blocked so the thread inherits the mask; the caller's mask is restored.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &pipe, &previous);
    m_thread = std::thread([this] { run(); });
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    pthread_setname_np(m_thread.native_handle(), threadName);
}

LogWriter::~LogWriter()
{
    {
        std::lock_guard guard(m_lock);
        m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

QByteArray LogWriter::droppedLine(std::uint64_t count)
{
    return "[Log] " + QByteArray::number(static_cast<qulonglong>(count)) + " log lines dropped\n";
}

void LogWriter::post(LogChunk chunk)
{
    bool dropped = false;
    {
        std::lock_guard guard(m_lock);
        m_queuedBytes += chunk.bytes.size();
        m_queue.push_back(Entry{std::move(chunk), ++m_posted});
        // The newest line is always kept, even when it alone passes the byte limit.
        while (m_queue.size() > m_limits.lines || (m_queuedBytes > m_limits.bytes && m_queue.size() > 1)) {
            Entry& oldest = m_queue.front();
            m_queuedBytes -= oldest.chunk.bytes.size();
            if (oldest.chunk.appFile) {
                m_dropTargets.appFile = oldest.chunk.appFile;
            }
            if (oldest.chunk.textFile) {
                m_dropTargets.textFile = oldest.chunk.textFile;
            }
            m_queue.pop_front();
            ++m_pendingDrops;
            ++m_dropped;
            dropped = true;
        }
    }
    m_wake.notify_one();
    if (dropped) {
        m_done.notify_all();
    }
}

bool LogWriter::doneThroughLocked(std::uint64_t sequence) const
{
    // The queue is in posting order, and the line in flight is older than every queued one.
    const bool queued = !m_queue.empty() && m_queue.front().sequence <= sequence;
    const bool writing = m_inFlight != 0 && m_inFlight <= sequence;
    return !queued && !writing;
}

bool LogWriter::flush(std::chrono::milliseconds limit)
{
    std::unique_lock lock(m_lock);
    const std::uint64_t through = m_posted;
    return m_done.wait_for(lock, limit, [&] { return doneThroughLocked(through); });
}

void LogWriter::run()
{
    lowerCurrentThreadPriority(); // the log waits; capture and the main thread do not
    std::unique_lock lock(m_lock);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stop || !m_queue.empty(); });
        if (m_queue.empty()) {
            return; // stopped, and everything queued is written
        }
        Entry entry = std::move(m_queue.front());
        m_queue.pop_front();
        m_queuedBytes -= entry.chunk.bytes.size();
        m_inFlight = entry.sequence;
        const std::uint64_t drops = std::exchange(m_pendingDrops, 0);
        LogChunk note;
        if (drops > 0) {
            note = std::exchange(m_dropTargets, LogChunk{});
            note.bytes = droppedLine(drops);
        }
        lock.unlock();
        if (drops > 0) {
            m_destination(note);
        }
        m_destination(entry.chunk);
        entry = Entry{}; // the files it holds are released before the lock is taken again
        lock.lock();
        m_inFlight = 0;
        m_done.notify_all();
    }
}

} // namespace vornix::platform
