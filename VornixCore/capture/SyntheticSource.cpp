/*
 * Produces frames on a timer and hands them to a delegate, stamped with strictly increasing times.
 * start() builds fresh state for the run, cancels the previous timer and starts a new one on a
 * serial queue that is kept across restarts. Each tick then takes a frame from the provider, or
 * the prepared wallpaper, and delivers it. The tick holds the state, the delegate and the clock
 * but not the source, so the clock must outlive the queue's work.
 */
#include "VornixCore/capture/SyntheticSource.h"

#include "Platform/Log.h"
#include "Platform/SerialQueue.h"
#include "VornixCore/capture/DelegateHandle.h"
#include "VornixCore/capture/RepeatingTimer.h"

#include <algorithm>

namespace vornix::capture {

SyntheticSource::SyntheticSource(platform::Clock& clock, std::shared_ptr<DelegateHandle> delegate)
    : m_clock(clock)
    , m_delegate(std::move(delegate))
{
}

SyntheticSource::~SyntheticSource()
{
    stop();
    m_queue.reset(); // runs what is queued (nothing more ticks), then joins
}

CapturedFrame SyntheticSource::renderWallpaper(int width, int height)
{
    CapturedFrame frame = CapturedFrame::allocate(width, height);
    if (frame.isNull()) {
        platform::Log::print(QStringLiteral("[Capture] Failed to create synthetic pixel buffer — skipping frame"));
        return {};
    }
    // sRGB (0.93, 0.91, 0.89), opaque.
    const uint32_t pixel = 0xFF000000u | (237u << 16) | (232u << 8) | 227u;
    // Filled row by row through the stride, since a row in memory may be longer than width pixels.
    for (int row = 0; row < height; ++row) {
        auto* p = reinterpret_cast<uint32_t*>(frame.data() + static_cast<size_t>(row) * frame.stride());
        std::fill(p, p + width, pixel);
    }
    return frame;
}

void SyntheticSource::start(int width, int height, int fps, std::function<CapturedFrame()> frameProvider)
{
    platform::Log::print(QStringLiteral("[Capture] Starting synthetic capture: %1x%2 @ %3fps (provider: %4)")
                             .arg(width)
                             .arg(height)
                             .arg(fps)
                             .arg(frameProvider ? QStringLiteral("yes") : QStringLiteral("no")));
    // This returns before stop(), so a bad rate leaves a source that is already running untouched.
    if (fps <= 0) {
        return;
    }
    struct State {
        std::function<CapturedFrame()> provider;
        CapturedFrame wallpaper;
        uint64_t counter = 0;
        int64_t lastTs = 0;
    };
    auto state = std::make_shared<State>();
    state->provider = std::move(frameProvider);
    if (!state->provider) {
        state->wallpaper = renderWallpaper(width, height);
    }
    std::shared_ptr<DelegateHandle> delegate = m_delegate;
    platform::Clock* clock = &m_clock;
    auto tick = [state, delegate, clock] {
        if (delegate->get() == nullptr) {
            return;
        }
        CapturedFrame frame = state->provider ? state->provider() : state->wallpaper;
        if (frame.isNull()) {
            return;
        }
        // Two ticks that read the same clock value still get different times: with lastTs at 1000
        // and the clock at 1000, the frame is stamped 1001.
        const int64_t ts = std::max(monotonicNs(*clock), state->lastTs + 1);
        state->lastTs = ts;
        frame.setTimestampNs(ts);
        if (!delegate->deliverFrame(frame, ts)) {
            return;
        }
        state->counter += 1;
        // Logs delivered frames 1, 2, 3, 300, 600 and so on; ticks without a frame or with a
        // refused delivery are not counted.
        if (state->counter <= 3 || state->counter % 300 == 0) {
            platform::Log::print(QStringLiteral("[Capture] Synthetic frame #") + QString::number(state->counter));
        }
    };
    stop();
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_queue) {
        m_queue = std::make_unique<platform::SerialQueue>(QStringLiteral("com.vornix.synthetic"));
    }
    // The first frame at once, then one every 1/fps second exactly.
    m_timer = RepeatingTimer::start(m_clock, m_queue->context(), platform::Duration::zero(),
                                    RepeatingTimer::intervalOf(fps), tick);
    platform::Log::print(QStringLiteral("[Capture] Synthetic timer started"));
}

void SyntheticSource::stop()
{
    // The timer is taken out under the lock but cancelled after it is released, so m_lock is not
    // held while cancel() runs. A second call finds no timer and does nothing.
    std::shared_ptr<RepeatingTimer> timer;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        timer = std::move(m_timer);
    }
    if (timer) {
        timer->cancel();
    }
}

} // namespace vornix::capture
