/*
 * Counts the processors in the calling thread's affinity mask, or the machine's when the mask
 * cannot be read, or 1 when neither is known.
 */
#include "Platform/Processors.h"

#include <sched.h>
#include <thread>

namespace vornix::platform {

unsigned usableProcessors()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        if (const int count = CPU_COUNT(&allowed); count > 0) {
            return unsigned(count);
        }
    }
    const unsigned all = std::thread::hardware_concurrency();
    return all > 0 ? all : 1;
}

} // namespace vornix::platform
