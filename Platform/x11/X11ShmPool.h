#pragma once
// Shared memory segments the X server writes pictures into, kept for reuse.
#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

#include <memory>
#include <mutex>
#include <vector>

namespace vornix::platform::x11 {

// Shared memory segments the server writes pictures into. Segments outlive the grabber when a
// frame still holds one; they are then only detached from this process.
struct ShmSegment {
    XShmSegmentInfo info{};
    size_t size = 0;
};

class ShmPool : public std::enable_shared_from_this<ShmPool> {
public:
    explicit ShmPool(Display* display) : m_display(display) {}

    // A segment of at least `bytes`, attached to the server. Must be called on the grabber's thread.
    std::shared_ptr<ShmSegment> take(size_t bytes);
    void shutDown();

private:
    ShmSegment* attach(size_t bytes);
    void giveBack(ShmSegment* s);

    std::mutex m_lock;
    Display* m_display;              // guarded by m_lock for shutDown; used on the grabber's thread
    std::vector<ShmSegment*> m_free; // guarded by m_lock
};

} // namespace vornix::platform::x11
