#pragma once
// Termination requests from outside (SIGTERM, SIGINT, SIGHUP) become an ordinary quit of the Qt
// application on the main thread, so they take the same orderly quit path as the menu's Quit.
namespace vornix::platform {

// Call once, on the main thread, after the application object exists.
void routeQuitSignalsToApplication();

} // namespace vornix::platform
