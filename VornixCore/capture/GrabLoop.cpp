#include "VornixCore/capture/GrabLoop.h"

#include "Platform/ScreenGrabber.h"
#include "Platform/SerialQueue.h"
#include "VornixCore/capture/RepeatingTimer.h"

#include <algorithm>
#include <utility>

namespace vornix::capture {

namespace {

// The filter judged again on the window stack of each picture, so that a window moving, raising
// or appearing between the list read here and the picture is still left out.
platform::ExclusionRule ruleOf(const CaptureFilter& filter)
{
    return [filter](const platform::TopLevelWindow& w) { return filter.excludes(captureWindowOf(w)); };
}

} // namespace

GrabLoop::GrabLoop(platform::Clock& clock, platform::SerialQueue& queue,
                   std::shared_ptr<platform::ScreenGrabber> grabber, uint32_t monitorId, QRect rect, QSize output,
                   int fps, CaptureFilter filter, Sink sink, std::shared_ptr<LeftOutWindows> leftOut)
    : m_clock(clock)
    , m_queue(queue)
    , m_grabber(std::move(grabber))
    , m_monitorId(monitorId)
    , m_rect(rect)
    , m_output(output)
    , m_fps(std::max(1, fps))
    , m_filter(std::move(filter))
    , m_sink(std::move(sink))
    , m_leftOut(std::make_shared<const std::set<QString>>(m_filter.excludedApplications))
    , m_leftOutWindows(std::move(leftOut))
{
}

void GrabLoop::start()
{
    m_running = true;
    m_grabber->setExclusionRule(ruleOf(m_filter));
    std::weak_ptr<GrabLoop> weak = weak_from_this();
    m_watch = m_grabber->watchChanges([weak] {
        if (auto loop = weak.lock()) {
            loop->requestRound();
        }
    });
    schedule();
}

void GrabLoop::schedule()
{
    std::weak_ptr<GrabLoop> weak = weak_from_this();
    if (m_watch) {
        // The first picture at once, then rounds on news; the monitor's place once a second.
        requestRound();
        m_timer =
            RepeatingTimer::start(m_clock, m_queue.context(), std::chrono::seconds(1), std::chrono::seconds(1), [weak] {
                if (auto loop = weak.lock()) {
                    loop->m_followDue = true;
                    loop->requestRound();
                }
            });
        return;
    }
    // The first picture at once, then one per frame interval.
    m_timer = RepeatingTimer::start(m_clock, m_queue.context(), platform::Duration::zero(),
                                    RepeatingTimer::intervalOf(m_fps), [weak] {
                                        if (auto loop = weak.lock()) {
                                            loop->tick();
                                        }
                                    });
}

void GrabLoop::requestRound()
{
    if (!m_running || m_roundOwed) {
        return;
    }
    m_roundOwed = true;
    platform::Duration wait = platform::Duration::zero();
    if (m_lastRound) {
        const platform::MonotonicTime slot = *m_lastRound + RepeatingTimer::intervalOf(m_fps);
        wait = std::max(slot - m_clock.monotonicNow(), platform::Duration::zero());
    }
    std::weak_ptr<GrabLoop> weak = weak_from_this();
    m_round = m_clock.singleShot(
        wait,
        [weak] {
            if (auto loop = weak.lock()) {
                loop->runRound();
            }
        },
        m_queue.context());
}

void GrabLoop::runRound()
{
    m_roundOwed = false;
    if (!m_running) {
        return;
    }
    m_lastRound = m_clock.monotonicNow();
    tick();
    if (m_running && m_forceNext) {
        // No picture this round (it failed, or what to leave out was unknown): again at the next slot.
        requestRound();
    }
}

bool GrabLoop::lastPictureCurrent()
{
    if (!m_running) {
        return false;
    }
    const bool news = m_grabber->readNews();
    if (news && m_watch) {
        requestRound();
    }
    return !news && !m_roundOwed && !m_forceNext && !m_filterDirty;
}

void GrabLoop::halt()
{
    m_running = false;
    if (m_timer) {
        m_timer->cancel();
        m_timer.reset();
    }
    m_round.cancel();
    m_roundOwed = false;
    m_watch.reset();
}

void GrabLoop::setFps(int fps)
{
    if (!m_running) {
        return;
    }
    m_fps = std::max(1, fps);
    if (m_watch) {
        if (m_roundOwed) {
            // The owed round moves to the new rate's slot.
            m_round.cancel();
            m_roundOwed = false;
            requestRound();
        }
        return;
    }
    m_timer->cancel();
    schedule();
}

void GrabLoop::setFilter(CaptureFilter filter)
{
    m_filter = std::move(filter);
    m_grabber->setExclusionRule(ruleOf(m_filter));
    m_leftOut = std::make_shared<const std::set<QString>>(m_filter.excludedApplications);
    m_filterDirty = true;
    m_forceNext = true;
    if (m_watch) {
        requestRound();
    }
}

void GrabLoop::requestPicture()
{
    if (!m_running) {
        return;
    }
    m_forceNext = true;
    if (m_watch) {
        requestRound();
    }
}

void GrabLoop::setOutput(QSize output)
{
    if (!m_running || output == m_output) {
        return;
    }
    m_output = output;
    // A repeat of the last picture would still have the old size.
    m_forceNext = true;
    if (m_watch) {
        requestRound();
    }
}

bool GrabLoop::followMonitor(bool* changed)
{
    std::optional<platform::MonitorInfo> monitor;
    for (const platform::MonitorInfo& m : m_grabber->monitors()) {
        if (m.id == m_monitorId) {
            monitor = m;
        }
    }
    if (!monitor || m_grabber->isLost()) {
        return false;
    }
    const QRect now(monitor->x, monitor->y, monitor->width, monitor->height);
    if (now != m_rect) {
        // Moved or resized: grab where it is now; the output size stays until the owner changes it.
        m_rect = now;
        *changed = true;
    }
    return true;
}

bool GrabLoop::applyFilter()
{
    std::set<uint32_t> excluded;
    if (!m_filter.isEmpty()) {
        const auto windows = m_grabber->windows();
        if (!windows) {
            return false;
        }
        std::vector<CaptureWindow> list;
        list.reserve(windows->size());
        for (const platform::TopLevelWindow& w : *windows) {
            list.push_back(captureWindowOf(w));
        }
        excluded = m_filter.excludedWindows(list);
    }
    m_grabber->setExcludedWindows(excluded);
    return true;
}

void GrabLoop::tick()
{
    if (!m_running) {
        return;
    }
    if (m_grabber->isLost()) {
        halt();
        m_sink.ended(QStringLiteral("the connection to the display server was lost"));
        return;
    }
    bool changed = m_grabber->takeChanges(m_rect.x(), m_rect.y(), m_rect.width(), m_rect.height());
    m_ticks += 1;
    // The monitor's place is read once a second, and at once when the monitor set changed.
    const bool followDue = m_watch ? std::exchange(m_followDue, false) : (m_ticks - 1) % m_fps == 0;
    if (m_grabber->takeMonitorsChanged() || followDue) {
        if (!followMonitor(&changed)) {
            halt();
            m_sink.ended(QStringLiteral("The display %1 was disconnected").arg(m_monitorId));
            return;
        }
    }
    if (m_grabber->takeWindowsChanged() && !m_filter.isEmpty()) {
        m_filterDirty = true;
    }
    if (m_filterDirty) {
        if (!applyFilter()) {
            // Which windows to leave out is unknown: no picture until it is known again.
            m_forceNext = true;
            m_sink.exclusionFailed(QStringLiteral("the window list could not be read"));
            return;
        }
        m_filterDirty = false;
        changed = true;
    }
    if (!changed && !m_forceNext) {
        return;
    }
    platform::GrabResult result = m_grabber->grab(m_rect.x(), m_rect.y(), m_rect.width(), m_rect.height());
    if (result.status != platform::GrabResult::Status::ok) {
        m_forceNext = true; // try again at the next tick
        if (result.status == platform::GrabResult::Status::exclusionFailed) {
            m_sink.exclusionFailed(result.reason);
        }
        return;
    }
    m_forceNext = false;
    m_leftOutWindows->set(result.leftOut);
    const platform::GrabbedImage& image = result.image;
    CapturedFrame frame = CapturedFrame::wrap(image.data, image.width, image.height, image.stride, image.owner);
    if (frame.width() != m_output.width() || frame.height() != m_output.height()) {
        frame = frame.scaled(m_output.width(), m_output.height());
    }
    frame.setLeftOutApplications(m_leftOut);
    m_sink.frame(std::move(frame));
}

} // namespace vornix::capture
