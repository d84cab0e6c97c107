#pragma once
// The main thread's event loop as a queue: what other threads post here runs on the main thread.
#include <functional>
#include <memory>

namespace vornix::platform {

struct MainQueue {
    static bool isMainThread();
    // Runs fn on the main thread, later (always queued, even from the main thread).
    static void async(std::function<void()> fn);
    // Runs fn now when already on the main thread, else queues it.
    static void runOrPost(std::function<void()> fn);
    // Runs fn on the main thread, later, only if `owner` is still alive when it is its turn there.
    // The owner's handle expires on the main thread, where the check is made, so a post from any
    // thread never reaches an owner that went.
    template <typename Token, typename Fn>
    static void postWhileAlive(std::weak_ptr<Token> owner, Fn fn)
    {
        async([owner = std::move(owner), fn = std::move(fn)]() mutable {
            if (!owner.expired()) {
                fn();
            }
        });
    }
};

} // namespace vornix::platform
