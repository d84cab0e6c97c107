#pragma once
// The media stack's shared libraries (GStreamer and what they bring, some twenty objects), loaded
// on first use rather than by every start: the panel needs none of them. The project's libraries
// are linked without them and bind each of their functions at its first call, so nothing may call
// into GStreamer before load() has answered true: its callers ask first. Any thread; the first
// caller loads, the others wait for it. They stay loaded for the rest of the process.
namespace vornix::platform::MediaLibraries {

// Loads them once for the process, where the project's libraries find them; false (said once in
// the log) when one cannot be loaded, and the media stays off.
bool load();

// Whether they are loaded; never waits, never loads.
bool loaded();

// Loads them and starts GStreamer (a no-op once it runs); false when either cannot be done.
bool startGStreamer();

} // namespace vornix::platform::MediaLibraries
