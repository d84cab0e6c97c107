#pragma once
// How the process's allocator keeps memory.

namespace vornix::platform::Allocator {

// At start-up, before the first threads: the allocator keeps few arenas. Each streaming thread of a
// call otherwise gets an arena of its own, and what a call freed in one stays there, scattered
// between blocks still in use, so that even trimming gives little back and every call left the
// process tens of MB bigger. A MALLOC_ARENA_MAX in the environment is left to hold.
void keepFewArenas();

} // namespace vornix::platform::Allocator
