#pragma once
// The main thread's event loop as a queue: what other threads post here runs on the main thread.
#include <functional>

namespace vornix::platform {

struct MainQueue {
    static bool isMainThread();
    // Runs fn on the main thread, later (always queued, even from the main thread).
    static void async(std::function<void()> fn);
    // Runs fn now when already on the main thread, else queues it.
    static void runOrPost(std::function<void()> fn);
};

} // namespace vornix::platform
