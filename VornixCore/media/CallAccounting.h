#pragma once
// What a call leaves behind. At each call's end, once the engine's worker has torn down the
// call's pipelines and the voice path has disposed of its generation, the allocator gives back
// the memory they freed; with the call accounting switch on (VORNIX_CALL_ACCOUNTING=1) one line
// then says what the process still holds:
//   "[Accounting] call 3 ended: pipelines=0 webrtcbins=0 elements=0 threads=24 descriptors=51 rssKB=301234
//    ... heapKB=180345 ... live=[] loose=[] threadNames=[...]"
// (elements: every GStreamer element still alive; loose: those in no bin, by factory and name; heap:
// what the allocator has handed out, so a resident size that grows while it holds still is freed
// memory kept, not data).
// End-to-end tests and the soak benchmark read it.
#include <cstdint>

namespace vornix::media::CallAccounting {

bool enabled();

// Main thread, when call `generation` has ended and its connections were closed. Never waits:
// the work runs on the engine's worker, after the call's teardowns.
void callEnded(std::uint64_t generation);

} // namespace vornix::media::CallAccounting
