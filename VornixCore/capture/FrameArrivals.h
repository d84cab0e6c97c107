#pragma once
// Waits for the capture's next real frame: the capture queue notes each frame as it is handed
// over, and a caller waits until one more came, until its time ran out, or until the capture is
// going away.
#include "Platform/Clock.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

namespace vornix::capture {

class FrameArrivals {
public:
    explicit FrameArrivals(platform::Clock& clock) : m_clock(clock) {}

    // Capture queue: a real frame was handed over.
    void noteFrame();
    // Returns at the next real frame or after `seconds` of the clock, whichever comes first (on
    // the main thread, where no timer can fire meanwhile, after `seconds` of real time). `alive`
    // is the capture's: the time-out does nothing once it is gone.
    void wait(double seconds, const std::weak_ptr<int>& alive);
    // The capture is going away: every wait ends now, and later ones at once.
    void close();

private:
    platform::Clock& m_clock;
    std::mutex m_lock; // a leaf lock: guards the two fields below
    std::condition_variable m_arrived;
    uint64_t m_serial = 0;
    bool m_closed = false;
};

} // namespace vornix::capture
