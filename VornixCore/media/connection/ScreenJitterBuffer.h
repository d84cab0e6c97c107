#pragma once
// The shared screen's jitter buffer, as the connection tunes it: set up for the screen when the
// stream's first packet names its line (a streaming thread), then given once a second (main
// thread) the wait RetransmissionWait works out from the buffer's own counters and the path's
// round trip, and how late its packets came after their pictures' time (read where the buffer
// passes them on). A stream that starts again gets a new buffer, which starts from the short wait.
#include "VornixCore/media/stats/RetransmissionWait.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

typedef struct _GstElement GstElement;

namespace vornix::media {

class ScreenJitterBuffer {
public:
    ScreenJitterBuffer();
    ~ScreenJitterBuffer();
    ScreenJitterBuffer(const ScreenJitterBuffer&) = delete;
    ScreenJitterBuffer& operator=(const ScreenJitterBuffer&) = delete;

    // Streaming thread: takes `jitterBuffer` (not owned; watched weakly) as the screen's, with the
    // short wait, lost packets told downstream, and retransmission asked for when the line
    // negotiated it (`retransmission`).
    void adopt(GstElement* jitterBuffer, bool retransmission);
    // Main thread, once a second: the path's round trip as this side measured it (seconds; none
    // when unknown).
    void tune(std::optional<double> pathRoundTrip);
    // Main thread: the buffer's counters as tune() last read them (none before it read the
    // screen's buffer, and for a new buffer until then).
    const std::optional<JitterBufferFigures>& figures() const { return m_figures; }

private:
    struct Watched;
    struct Lateness;
    std::unique_ptr<Watched> m_watched;   // guarded by m_mutex
    std::shared_ptr<Lateness> m_lateness; // guarded by m_mutex: the watched buffer's; its probe holds it too
    mutable std::mutex m_mutex;
    std::uint64_t m_adoptions = 0;                // guarded by m_mutex: which buffer m_watched holds
    std::uint64_t m_tuned = 0;                    // main thread only: the buffer m_wait follows
    RetransmissionWait m_wait;                    // main thread only
    RetransmissionAsks m_asks;                    // main thread only: as last set on the buffer
    std::optional<JitterBufferFigures> m_figures; // main thread only
};

} // namespace vornix::media
