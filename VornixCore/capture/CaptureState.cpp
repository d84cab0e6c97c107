/*
 * Holds the bookkeeping that lets a start, a resize and a stop on different threads agree on which
 * loop is live. A caller reads the generation first, does its slow work without the lock, and
 * passes that number back to storeLoopIfCurrent, setLiveOutput or abandonStart, which do nothing
 * if a stop has raised it since. No grab loop is called from here: methods hand out a shared
 * pointer, and the caller acts on the loop once the lock is released.
 */
#include "VornixCore/capture/CaptureState.h"

namespace vornix::capture {

CaptureState::Snapshot CaptureState::snapshot() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Read under the lock although it is atomic, so that the number belongs to the same moment as
    // the loop and display beside it.
    return Snapshot{m_generation.load(), m_liveLoop, m_monitor, m_scaleFactor, m_maxFps};
}

std::shared_ptr<GrabLoop> CaptureState::liveLoop() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_liveLoop;
}

void CaptureState::beginStart(const DisplayInfo& monitor, const CapturedDisplayInfo& info, double scaleFactor,
                              int maxFps)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_capturedDisplay = info;
    m_monitor = monitor;
    m_scaleFactor = scaleFactor;
    m_maxFps = maxFps;
}

void CaptureState::abandonStart(uint64_t generation)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // A live loop means the display is in use by a running capture, and a changed generation means
    // a stop has already cleared it; either way it is left alone.
    if (m_generation.load() == generation && !m_liveLoop) {
        m_monitor.reset();
    }
}

bool CaptureState::storeLoopIfCurrent(uint64_t generation, std::shared_ptr<GrabLoop> loop,
                                      std::shared_ptr<GrabLoop>* replaced)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // On this path `replaced` is not written and the live loop stays as it is; the caller still
    // has to end the loop it launched.
    if (m_generation.load() != generation) {
        return false;
    }
    std::shared_ptr<GrabLoop> old = std::exchange(m_liveLoop, std::move(loop));
    if (replaced != nullptr) {
        *replaced = std::move(old);
    }
    return true;
}

std::shared_ptr<GrabLoop> CaptureState::stop()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_generation.fetch_add(1);
    m_monitor.reset();
    // Moving out leaves m_liveLoop empty, so a second stop returns null, though it still raises
    // the generation.
    return std::move(m_liveLoop);
}

bool CaptureState::stopIfLive(const std::shared_ptr<GrabLoop>& loop)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // A loop that was already replaced may report its end late; comparing pointers keeps it from
    // stopping its successor.
    if (!loop || m_liveLoop != loop) {
        return false;
    }
    m_generation.fetch_add(1);
    m_liveLoop.reset();
    m_monitor.reset();
    return true;
}

void CaptureState::setActiveConfig(const StreamConfig& config)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_activeConfig = config;
}

std::shared_ptr<GrabLoop> CaptureState::setLiveFps(int fps)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // The configuration outlives a stop, so its presence alone does not show that a capture runs.
    if (!m_liveLoop || !m_activeConfig) {
        return nullptr;
    }
    m_activeConfig->fps = fps;
    return m_liveLoop;
}

std::shared_ptr<GrabLoop> CaptureState::setLiveOutput(uint64_t generation, QSize output, bool* unchanged)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_generation.load() != generation || !m_liveLoop || !m_activeConfig) {
        return nullptr;
    }
    if (m_activeConfig->width == output.width() && m_activeConfig->height == output.height()) {
        // Only ever set to true, so the caller must initialise it to false to tell this null from
        // the one above.
        if (unchanged) {
            *unchanged = true;
        }
        return nullptr;
    }
    m_activeConfig->width = output.width();
    m_activeConfig->height = output.height();
    return m_liveLoop;
}

std::optional<CapturedDisplayInfo> CaptureState::capturedDisplay() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_capturedDisplay;
}

void CaptureState::setCapturedDisplay(const CapturedDisplayInfo& info)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_capturedDisplay = info;
}

} // namespace vornix::capture
