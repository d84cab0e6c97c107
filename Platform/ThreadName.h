#pragma once
// Names the calling thread as the system shows it (top, /proc/<pid>/task/<tid>/comm), for telling a
// process's threads apart when measuring. Threads the named one starts later inherit the name. At
// most 15 bytes are kept.
namespace vornix::platform {

void nameCurrentThread(const char* name);

} // namespace vornix::platform
