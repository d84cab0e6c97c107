#pragma once
// Awaits a callback-style operation in a coroutine, with a time limit: the coroutine resumes once,
// with the operation's value or, when the limit passes first, with the time-out value. A callback
// that comes after the time-out is ignored. The callback and the clock's timer must both arrive on
// the coroutine's thread (the main thread).
#include "Platform/Clock.h"

#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace vornix::media {

template <typename T>
class TimedCallback {
public:
    using Start = std::function<void(std::function<void(T)> resume)>;

    TimedCallback(Start start, platform::Clock& clock, platform::Duration limit, T onTimeout)
        : m_start(std::move(start))
        , m_clock(clock)
        , m_limit(limit)
        , m_state(std::make_shared<State>())
    {
        m_state->onTimeout = std::move(onTimeout);
    }

    bool await_ready() const noexcept { return false; }
    bool await_suspend(std::coroutine_handle<> handle)
    {
        m_state->handle = handle;
        m_start([state = m_state](T value) { finish(state, std::move(value)); });
        if (m_state->result) {
            return false; // answered before suspending
        }
        std::weak_ptr<State> weak = m_state;
        m_state->timer = m_clock.singleShot(m_limit, [weak] {
            if (auto state = weak.lock()) {
                state->timedOut = true;
                finish(state, state->onTimeout);
            }
        });
        m_state->suspended = true;
        return true;
    }
    T await_resume() { return std::move(*m_state->result); }

    // Whether the value is the time-out's (valid after the await).
    bool timedOut() const { return m_state->timedOut; }

private:
    struct State {
        std::optional<T> result;
        T onTimeout;
        bool suspended = false;
        bool timedOut = false;
        std::coroutine_handle<> handle;
        platform::Timer timer;
    };

    static void finish(const std::shared_ptr<State>& state, T value)
    {
        if (state->result) {
            return; // the first of the answer and the time-out wins
        }
        state->result = std::move(value);
        if (state->suspended) {
            state->handle.resume();
        }
    }

    Start m_start;
    platform::Clock& m_clock;
    platform::Duration m_limit;
    std::shared_ptr<State> m_state;
};

} // namespace vornix::media
