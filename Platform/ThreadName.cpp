/*
 * Cuts a name to 15 bytes plus terminator, because pthread_setname_np rejects anything longer.
 */
#include "Platform/ThreadName.h"

#include <cstring>
#include <pthread.h>

namespace vornix::platform {

void nameCurrentThread(const char* name)
{
    char kept[16] = {};
    std::strncpy(kept, name, sizeof kept - 1);
    pthread_setname_np(pthread_self(), kept);
}

} // namespace vornix::platform
