#pragma once
// The viewer's pointer toward the host as cursor packets: every packet sent cancels the pending rest
// packet, and 30 ms after the last of a burst one more packet repeats its position and flags, so
// the host sees where the pointer stopped even when the last packet of the burst was lost. No timer
// runs while the pointer is still. Main thread only.
#include "Platform/Clock.h"

#include <cstdint>
#include <functional>

namespace vornix::viewer {

class CursorPacer {
public:
    using Send = std::function<void(double x, double y, uint8_t flags)>;
    static constexpr double restDelay = 0.03; // seconds

    CursorPacer(Send send, platform::Clock& clock) : m_send(std::move(send)), m_clock(clock) {}

    void send(double x, double y, uint8_t flags)
    {
        m_send(x, y, flags);
        restAfter(x, y, flags);
    }
    // A packet of this position went out another way: only the rest packet is due.
    void restAfter(double x, double y, uint8_t flags)
    {
        m_rest = m_clock.singleShot(platform::fromSeconds(restDelay), [this, x, y, flags] { m_send(x, y, flags); });
    }
    void cancel() { m_rest.cancel(); }

private:
    Send m_send;
    platform::Clock& m_clock;
    platform::Timer m_rest; // dies with the pacer
};

} // namespace vornix::viewer
