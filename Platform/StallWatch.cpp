#include "Platform/StallWatch.h"

#include "Platform/Log.h"
#include "Platform/SignalSafeText.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <execinfo.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vornix::platform {

namespace {

// What the signal handler reads is plain memory set before the signal is sent.
pthread_t g_mainThread;
std::atomic<long long> g_stalledMs{0};
// A stall is real time by nature: the manual clock of tests never stalls.
std::atomic<long long> g_lastTurnMs{0};
// The longest gap between two ticks less the tick, since it was last taken.
std::atomic<long long> g_longestTurnMs{0};
// Short enough that the longest turn says something about a frame (33 ms).
constexpr long long kTickMs = 10;

long long steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int stackSignal()
{
    return SIGRTMIN + 5;
}

void writeStackTo(int fd, const char* number, void* const* frames, int count)
{
    signalsafe::writeText(fd, "[Stall] main thread has not turned for ");
    signalsafe::writeText(fd, number);
    signalsafe::writeText(fd, " ms; its stack:\n");
    ::backtrace_symbols_fd(frames, count, fd);
    signalsafe::writeText(fd, "[Stall] end of stack\n");
}

// Runs on the stalled main thread: its own stack, with no allocation or lock. Standard error is
// joined to the app's log file once the log opens; standard output is what a test that started the
// app reads, so the stack goes to both.
void writeStack(int)
{
    char number[24];
    signalsafe::formatNumber(number, static_cast<unsigned long long>(g_stalledMs.load()));
    void* frames[48];
    const int count = ::backtrace(frames, 48);
    writeStackTo(STDERR_FILENO, number, frames, count);
    struct stat err {
    }, out{};
    const bool same = ::fstat(STDERR_FILENO, &err) == 0 && ::fstat(STDOUT_FILENO, &out) == 0 && err.st_dev == out.st_dev
                      && err.st_ino == out.st_ino;
    if (!same) {
        writeStackTo(STDOUT_FILENO, number, frames, count);
    }
}

} // namespace

std::chrono::milliseconds StallWatch::limitFromEnvironment()
{
    const char* text = std::getenv("VORNIX_STALL_WATCH_MS");
    if (!text)
        return std::chrono::milliseconds::zero();
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value <= 0)
        return std::chrono::milliseconds::zero();
    return std::chrono::milliseconds(value);
}

std::chrono::milliseconds StallWatch::takeLongestTurn()
{
    return std::chrono::milliseconds(g_longestTurnMs.exchange(0));
}

StallWatch::StallWatch(std::chrono::milliseconds limit) : m_limit(limit)
{
    g_mainThread = pthread_self();
    g_lastTurnMs.store(steadyMs());
    // Loads the unwinder now: its first use may allocate, which the handler must not.
    void* warm[1];
    ::backtrace(warm, 1);
    struct sigaction action {};
    action.sa_handler = writeStack;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(stackSignal(), &action, nullptr);

    g_longestTurnMs.store(0);
    m_turns.setTimerType(Qt::PreciseTimer);
    m_turns.setInterval(static_cast<int>(kTickMs));
    QObject::connect(&m_turns, &QTimer::timeout, [] {
        const long long now = steadyMs();
        const long long turn = now - g_lastTurnMs.exchange(now) - kTickMs;
        long long longest = g_longestTurnMs.load();
        while (turn > longest && !g_longestTurnMs.compare_exchange_weak(longest, turn)) {
        }
    });
    m_turns.start();
    m_thread = std::thread([this] { watch(); });
}

StallWatch::~StallWatch()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    m_thread.join();
    m_turns.stop();
}

void StallWatch::watch()
{
    const auto period = std::chrono::milliseconds(std::max<long long>(20, m_limit.count() / 4));
    std::unique_lock lock(m_mutex);
    long long reportedAt = -1; // the last turn before the stall that was reported
    while (!m_wake.wait_for(lock, period, [this] { return m_stopping; })) {
        const long long last = g_lastTurnMs.load();
        const long long idle = steadyMs() - last;
        if (reportedAt < 0 && idle >= m_limit.count()) {
            reportedAt = last;
            g_stalledMs.store(idle);
            pthread_kill(g_mainThread, stackSignal());
        } else if (reportedAt >= 0 && last != reportedAt) {
            Log::print(QStringLiteral("[Stall] main thread turned again after %1 ms").arg(last - reportedAt));
            reportedAt = -1;
        }
    }
}

} // namespace vornix::platform
