#pragma once
// Waits for the media engine's worker to have run every pipeline teardown handed to it before
// this call: the worker runs its jobs in order, so a job handed now runs after all of them. True
// when it did within `timeoutMs`.
#include "VornixCore/media/MediaEngine.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace vornix::test {

inline bool waitForMediaTeardowns(int timeoutMs)
{
    struct Reached {
        std::mutex lock;
        std::condition_variable cv;
        bool reached = false; // guarded by lock
    };
    auto reached = std::make_shared<Reached>();
    media::MediaEngine::shared().runTeardown([reached] {
        std::lock_guard guard(reached->lock);
        reached->reached = true;
        reached->cv.notify_all();
    });
    std::unique_lock guard(reached->lock);
    return reached->cv.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return reached->reached; });
}

} // namespace vornix::test
