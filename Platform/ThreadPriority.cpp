#include "Platform/ThreadPriority.h"

#include <cerrno>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vornix::platform {

namespace {
// On Linux a thread's niceness is its own: PRIO_PROCESS with a thread id names just that thread.
id_t currentThreadId()
{
    return static_cast<id_t>(::syscall(SYS_gettid));
}
} // namespace

int currentThreadNiceness()
{
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, currentThreadId());
    return errno == 0 ? nice : 0;
}

bool lowerCurrentThreadPriority()
{
    const int target = currentThreadNiceness() + backgroundNiceness;
    return ::setpriority(PRIO_PROCESS, currentThreadId(), target > 19 ? 19 : target) == 0;
}

} // namespace vornix::platform
