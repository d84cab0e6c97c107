#pragma once
// GStreamer's one-time start-up as the rest of the app sees it, without GStreamer's types. Loading
// the registry takes seconds on a busy machine, so it runs on a worker from launch and nothing on
// the main thread waits for it: users that need it before it is ready wait on their own threads.

namespace vornix::media::gst {

// Whether GStreamer's start-up has finished (well or not); never waits.
bool isInitialized();

// Automated runs only: start-up waits until releaseInitialization(), on whichever thread asks
// first, so a test can show the app's windows come up and answer while it has not finished.
void holdInitialization();
void releaseInitialization();

} // namespace vornix::media::gst
