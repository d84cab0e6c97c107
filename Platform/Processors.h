#pragma once
// How many processors this process may run on: its CPU affinity, which `taskset` or a container's
// CPU set narrows, not the machine's count that std::thread::hardware_concurrency() gives. Threads
// sized by the machine's count on two allowed processors only wait for each other.
namespace vornix::platform {

// The calling thread's allowed processors; at least 1.
unsigned usableProcessors();

} // namespace vornix::platform
