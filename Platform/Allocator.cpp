/*
 * Caps glibc's malloc at two arenas through mallopt, unless MALLOC_ARENA_MAX is set, even to
 * nothing.
 */
#include "Platform/Allocator.h"

#include <cstdlib>
#include <malloc.h>

namespace vornix::platform::Allocator {

namespace {
constexpr int kArenas = 2;
}

void keepFewArenas()
{
    if (std::getenv("MALLOC_ARENA_MAX") == nullptr) {
        mallopt(M_ARENA_MAX, kArenas);
    }
}

} // namespace vornix::platform::Allocator
