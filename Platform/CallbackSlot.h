#pragma once
// The one hand-off from other threads into an owner: a callback the owner sets and clears on its
// own thread, called from any thread without a lock held. Clearing (or replacing) it waits until
// the calls of the former callback running on other threads have returned, so once set() returns
// the former callback and whatever it captured are done with; they are released on the owner's
// thread. Called from inside the callback itself, set() does not wait for its own call (that would
// never end) nor for another thread doing the same from inside its call (the two would wait for one
// another); calls on every other thread are still waited for.
//
// What the callback does on the owner's thread it posts there with a weak handle, checked on that
// thread (MainQueue::postWhileAlive), never through a QPointer read off its thread.
#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace vornix::platform {

template <typename... Args>
class CallbackSlot {
public:
    using Callback = std::function<void(Args...)>;

    CallbackSlot() = default;
    explicit CallbackSlot(Callback callback) { set(std::move(callback)); }
    ~CallbackSlot() { set({}); }
    CallbackSlot(const CallbackSlot&) = delete;
    CallbackSlot& operator=(const CallbackSlot&) = delete;

    void set(Callback callback)
    {
        auto fresh = callback ? std::make_shared<const Callback>(std::move(callback)) : nullptr;
        std::shared_ptr<const Callback> former;
        {
            std::unique_lock lock(m_lock);
            former = std::exchange(m_callback, std::move(fresh));
            const std::uint64_t generation = ++m_generation;
            const auto self = std::this_thread::get_id();
            const bool insideACall =
                std::any_of(m_inFlight.begin(), m_inFlight.end(), [&](const Entry& e) { return e.thread == self; });
            if (insideACall) {
                // Other threads' calls are still waited for; only a thread that is itself replacing
                // the callback from inside a call is not (it would wait for this one in turn).
                m_replacingInside.push_back(self);
                m_idle.notify_all();
            }
            m_idle.wait(lock, [&] {
                return std::none_of(m_inFlight.begin(), m_inFlight.end(), [&](const Entry& e) {
                    return e.generation < generation && e.thread != self
                           && std::find(m_replacingInside.begin(), m_replacingInside.end(), e.thread)
                                  == m_replacingInside.end();
                });
            });
            if (insideACall) {
                m_replacingInside.erase(std::find(m_replacingInside.begin(), m_replacingInside.end(), self));
            }
        }
        former.reset(); // outside the lock: its captures may take locks of their own
    }
    void reset() { set({}); }

    // A copy of the callback's target when it is a `Target` (a named function object): what an
    // owner set can be told from the slot itself, with no second record to keep in step with it.
    template <typename Target>
    std::optional<Target> target() const
    {
        std::lock_guard lock(m_lock);
        const Target* held = m_callback ? m_callback->template target<Target>() : nullptr;
        return held ? std::optional<Target>(*held) : std::nullopt;
    }

    // Any thread. False when no callback is set.
    template <typename... CallArgs>
    bool operator()(CallArgs&&... args)
    {
        std::shared_ptr<const Callback> fn;
        Entry entry{std::this_thread::get_id(), 0};
        {
            std::lock_guard lock(m_lock);
            if (!m_callback) {
                return false;
            }
            fn = m_callback;
            entry.generation = m_generation;
            m_inFlight.push_back(entry);
        }
        struct Leave {
            CallbackSlot& slot;
            Entry entry;
            std::shared_ptr<const Callback>& fn;
            ~Leave()
            {
                fn.reset(); // the owner's set() releases the last reference, on its thread
                {
                    std::lock_guard lock(slot.m_lock);
                    const auto it = std::find(slot.m_inFlight.begin(), slot.m_inFlight.end(), entry);
                    if (it != slot.m_inFlight.end()) {
                        slot.m_inFlight.erase(it);
                    }
                }
                slot.m_idle.notify_all();
            }
        } leave{*this, entry, fn};
        (*fn)(std::forward<CallArgs>(args)...);
        return true;
    }

private:
    struct Entry {
        std::thread::id thread;
        std::uint64_t generation;
        bool operator==(const Entry&) const = default;
    };

    // A leaf lock: never held during a call or while taking another lock.
    mutable std::mutex m_lock;
    std::condition_variable m_idle;
    std::shared_ptr<const Callback> m_callback;
    std::uint64_t m_generation = 0;
    std::vector<Entry> m_inFlight;
    std::vector<std::thread::id> m_replacingInside; // threads in set() from inside a call of theirs
};

} // namespace vornix::platform
