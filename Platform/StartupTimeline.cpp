/*
 * Turns start-up steps into log lines: now() samples the process's age and the calling thread's
 * scheduler times into a Mark, log() formats a Mark, and print() sends the line through Log::print
 * or to the app log alone, by one process-wide atomic flag.
 */
#include "Platform/StartupTimeline.h"

#include "Platform/AppLogLine.h"
#include "Platform/Log.h"
#include "Platform/ProcessInfo.h"
#include "Platform/ProcessStats.h"

#include <QString>

#include <atomic>

#include <link.h>

namespace vornix::platform::startup {

namespace {
std::atomic<bool> shownOnTerminal{false};
} // namespace

void setShownOnTerminal(bool shown)
{
    shownOnTerminal.store(shown);
}

void print(const QString& line)
{
    if (shownOnTerminal.load())
        Log::print(line);
    else
        printToAppLogOnly(line);
}

Mark now()
{
    const auto times = ProcessStats::callingThreadTimes();
    // Nanoseconds become milliseconds (2500000 gives 2.5); a queued time of zero or below reads as
    // 0.
    return {ProcessInfo::millisecondsSinceStart(), double(times.cpuNs) / 1e6,
            times.queuedNs > 0 ? double(times.queuedNs) / 1e6 : 0.0};
}

int loadedObjects()
{
    int count = 0;
    dl_iterate_phdr(
        [](dl_phdr_info*, size_t, void* data) {
            // The 0 returned below keeps the walk going; any other value would end it at the first
            // object.
            ++*static_cast<int*>(data);
            return 0;
        },
        &count);
    return count;
}

void log(const char* step, const Mark& mark)
{
    print(QStringLiteral("[Startup] %1 at %2 ms (%3 ms on a processor, %4 ms waiting for one)")
              .arg(QLatin1String(step))
              .arg(mark.atMs, 0, 'f', 0)
              .arg(mark.onProcessorMs, 0, 'f', 0)
              .arg(mark.waitingMs, 0, 'f', 0));
}

void log(const char* step)
{
    log(step, now());
}

} // namespace vornix::platform::startup
