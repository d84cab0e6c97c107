#pragma once
// Tells ThreadSanitizer about the ordering our queues get from Qt's event loop. Qt and GLib are
// not instrumented, so without this every hop through a queued call reads as a race between the
// poster and the work it posted. Outside a ThreadSanitizer build these are empty.

#if defined(__SANITIZE_THREAD__)
#define VORNIX_HAPPENS_BEFORE_ANNOTATED 1
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

#include <utility>

namespace vornix::platform {

// Everything the calling thread did before this call...
inline void publishTo([[maybe_unused]] const void* token)
{
#if defined(VORNIX_HAPPENS_BEFORE_ANNOTATED)
    __tsan_release(const_cast<void*>(token));
#endif
}

// ...is seen by the thread that calls this with the same token.
inline void receiveFrom([[maybe_unused]] const void* token)
{
#if defined(VORNIX_HAPPENS_BEFORE_ANNOTATED)
    __tsan_acquire(const_cast<void*>(token));
#endif
}

// Work handed to Qt for another thread. Qt builds its own holder around it (on the posting thread)
// and runs and frees that holder elsewhere; the annotations here, made from inside the holder,
// order its construction before the run and the run before the free, on whichever thread each
// happens. Outside a ThreadSanitizer build this is a plain wrapper.
template <typename Fn>
class OrderedHop {
public:
    explicit OrderedHop(Fn fn) : m_fn(std::move(fn)) { publishTo(this); }
    OrderedHop(OrderedHop&& other) noexcept : m_fn(std::move(other.m_fn)) { publishTo(this); }
    OrderedHop(const OrderedHop&) = delete;
    OrderedHop& operator=(const OrderedHop&) = delete;
    OrderedHop& operator=(OrderedHop&&) = delete;
    ~OrderedHop() { receiveFrom(this); }

    void operator()()
    {
        receiveFrom(this);
        m_fn();
        publishTo(this);
    }

private:
    Fn m_fn;
};

} // namespace vornix::platform
