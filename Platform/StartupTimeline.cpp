#include "Platform/StartupTimeline.h"

#include "Platform/Log.h"
#include "Platform/ProcessInfo.h"

#include <QString>

#include <cstdio>
#include <ctime>
#include <link.h>

namespace vornix::platform::startup {

Mark now()
{
    Mark mark;
    mark.atMs = ProcessInfo::millisecondsSinceStart();
    // The thread's own statistics: nanoseconds on a processor, then nanoseconds runnable but
    // waiting in a run queue.
    if (std::FILE* file = std::fopen("/proc/thread-self/schedstat", "re")) {
        unsigned long long running = 0;
        unsigned long long waiting = 0;
        if (std::fscanf(file, "%llu %llu", &running, &waiting) == 2) {
            mark.onProcessorMs = double(running) / 1e6;
            mark.waitingMs = double(waiting) / 1e6;
        }
        std::fclose(file);
        if (mark.onProcessorMs > 0)
            return mark;
    }
    timespec used{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
    mark.onProcessorMs = double(used.tv_sec) * 1000.0 + double(used.tv_nsec) / 1e6;
    return mark;
}

int loadedObjects()
{
    int count = 0;
    dl_iterate_phdr(
        [](dl_phdr_info*, size_t, void* data) {
            ++*static_cast<int*>(data);
            return 0;
        },
        &count);
    return count;
}

void log(const char* step, const Mark& mark)
{
    Log::print(QStringLiteral("[Startup] %1 at %2 ms (%3 ms on a processor, %4 ms waiting for one)")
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
