#pragma once
// co_await ClockSleep(clock, seconds): resumes the coroutine on the thread that awaited, after the
// given time on the app's one clock (virtual in tests).
#include "Platform/Clock.h"

#include <coroutine>

namespace vornix::session {

class ClockSleep {
public:
    ClockSleep(platform::Clock& clock, double seconds) : m_clock(clock), m_seconds(seconds) {}

    bool await_ready() const noexcept { return false; }
    // No handle is kept: a suspended coroutine's frame lives until it resumes.
    void await_suspend(std::coroutine_handle<> handle)
    {
        m_clock.post(platform::fromSeconds(m_seconds), [handle] { handle.resume(); });
    }
    void await_resume() const noexcept {}

private:
    platform::Clock& m_clock;
    double m_seconds;
};

} // namespace vornix::session
