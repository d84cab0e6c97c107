#pragma once
// Work for a later turn of the main thread, on the app's one clock, dropped once its owner is gone.
#include "Platform/Clock.h"

#include <functional>
#include <memory>

namespace vornix::session {

// The owner keeps the token; work posted with a weak copy runs only while the token lives.
using AliveToken = std::shared_ptr<int>;
inline AliveToken makeAliveToken()
{
    return std::make_shared<int>(0);
}

inline void later(platform::Clock& clock, const AliveToken& owner, std::function<void()> work)
{
    std::weak_ptr<int> alive = owner;
    clock.post(platform::Duration::zero(), [alive, work = std::move(work)] {
        if (!alive.expired()) {
            work();
        }
    });
}

} // namespace vornix::session
