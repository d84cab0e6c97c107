#pragma once
// Generated frames at a fixed rate on their own queue "com.vornix.synthetic", handed to the
// delegate like real ones: a provider's frames, or one light wallpaper drawn once.
#include "VornixCore/capture/CapturedFrame.h"

#include <functional>
#include <memory>
#include <mutex>

namespace vornix::platform {
class Clock;
class SerialQueue;
} // namespace vornix::platform

namespace vornix::capture {

class DelegateHandle;
class RepeatingTimer;

class SyntheticSource {
public:
    SyntheticSource(platform::Clock& clock, std::shared_ptr<DelegateHandle> delegate);
    ~SyntheticSource();

    // Replaces a running source. `fps` must be positive.
    void start(int width, int height, int fps, std::function<CapturedFrame()> frameProvider);
    void stop();

    static CapturedFrame renderWallpaper(int width, int height);

private:
    platform::Clock& m_clock;
    std::shared_ptr<DelegateHandle> m_delegate;
    std::mutex m_lock; // a leaf lock: guards m_timer and the queue's creation
    std::shared_ptr<RepeatingTimer> m_timer;
    std::unique_ptr<platform::SerialQueue> m_queue; // declared last: torn down first
};

} // namespace vornix::capture
