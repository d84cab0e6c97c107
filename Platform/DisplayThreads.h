#pragma once
// The display server's client library is used from several threads here (the capture's queue, the
// pool that reads the monitors, the main thread): it must be told so before its first call, or two
// connections opened or closed at once share its unguarded state and corrupt the heap.
namespace vornix::platform {

// First thing in main, before any other thread or display call.
void allowDisplayCallsFromEveryThread();

} // namespace vornix::platform
