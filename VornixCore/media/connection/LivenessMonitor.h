#pragma once
// Whether a connected peer is still there. The ICE agent here does not notice a peer that
// silently disappears, so any traffic from the peer (RTP, RTCP, DTLS/SCTP) counts as a sign of
// life, and a connected peer silent for longer than the time-out counts as gone until traffic
// comes back.
//
// Threads: noteTraffic() runs on the streaming thread that receives packets; everything else on
// the owner's thread. The clock must be callable from both.
#include "Platform/Clock.h"
#include "VornixCore/media/WebRTCClientProtocol.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>

namespace vornix::media {

class LivenessMonitor {
public:
    using Clock = std::function<std::int64_t()>; // monotonic milliseconds
    // Monotonic milliseconds of `clock` (which must outlive the monitor).
    static Clock clockOf(const platform::Clock& clock);

    LivenessMonitor(Clock clock, int timeoutMs);

    // Streaming thread: one packet from the peer arrived.
    void noteTraffic();
    std::uint64_t receivedPackets() const { return m_packets.load(); }

    // Owner thread: the ICE connection reached connected/completed (the silence clock restarts).
    void connected();
    // Owner thread, once per tick: the new verdict when it changed (false: gone, true: back),
    // none otherwise. Nothing is judged before the first connection, or once ICE failed or closed.
    std::optional<bool> check(IceConnectionState iceState);
    // How long the peer has been silent.
    std::int64_t silentMs() const;

private:
    Clock m_clock;
    const int m_timeoutMs;
    std::atomic<std::int64_t> m_lastTrafficMs{0};
    std::atomic<std::uint64_t> m_packets{0};
    bool m_everConnected = false; // owner thread
    bool m_alive = true;          // owner thread
};

} // namespace vornix::media
