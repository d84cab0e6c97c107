#pragma once
// Threads off the path from a click to the picture (log writing, event records, the mask's list,
// thumbnails, disposals) run at a lower priority, so that a build beside the app takes its time
// from them first and not from capture, encoding or the main thread.
namespace vornix::platform {

// The calling thread's niceness is raised by this much (it never goes below what it was).
inline constexpr int backgroundNiceness = 10;

// Lowers the calling thread's priority; false when the system refused (the thread runs on as it was).
bool lowerCurrentThreadPriority();
// The calling thread's niceness (0 for a normal thread).
int currentThreadNiceness();

} // namespace vornix::platform
