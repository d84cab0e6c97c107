/*
 * Compares each frame count with the last one: counts 10, 10, 10, 10 cover on the fourth check,
 * then 11 and 12 uncover on the second.
 */
#include "VornixAppCore/webcam/RemoteFrameMonitor.h"

namespace vornix::webcam {

RemoteFrameMonitor::Check RemoteFrameMonitor::check(std::uint64_t count, bool showsPlaceholder)
{
    Check out;
    // Zero means no frame has come yet, so it is not taken for a repeat.
    const bool repeated = count != 0 && count == lastCount;
    out.logFrames = !repeated;
    if (repeated) {
        ++m_stalled;
        // A repeat breaks the run of new frames.
        m_resumed = 0;
    } else {
        m_stalled = 0;
    }
    out.stalledChecks = m_stalled;
    if (m_stalled >= stalledChecksToCover && !showsPlaceholder && !stoppedShown) {
        out.cover = true;
        stoppedShown = true;
        lastCount = count; // covering reads the count as it stands
    }
    if (lastCount < count && stoppedShown) {
        ++m_resumed;
        if (m_resumed >= resumedChecksToUncover) {
            out.uncover = true;
            stoppedShown = false;
            m_resumed = 0;
        }
    }
    lastCount = count;
    return out;
}

} // namespace vornix::webcam
