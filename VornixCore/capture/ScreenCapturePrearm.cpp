/*
 * Proves once that the first display can be captured and remembers when that worked. run() opens a
 * grabber, waits for a monitor to appear and takes one picture; only a successful picture writes
 * the date that hasRun() looks for, and reset() removes that date again. run() blocks its calling
 * thread while it sleeps between attempts.
 */
#include "VornixCore/capture/ScreenCapturePrearm.h"

#include "Platform/Clock.h"
#include "Platform/UserDefaults.h"
#include "VornixCore/events/VUru.h"

#include <algorithm>
#include <thread>

namespace vornix::capture {

// A noDisplay error shows the fixed text, so a detail stored with it, such as the grabber's own
// error, is left out here.
QString ScreenCapturePrearm::PrearmError::errorDescription() const
{
    return code == Code::noDisplay ? QStringLiteral("No shareable display was found") : detail;
}

bool ScreenCapturePrearm::hasRun(platform::UserDefaults& defaults)
{
    return defaults.contains(kPrearmedAtKey);
}

void ScreenCapturePrearm::reset(platform::UserDefaults& defaults)
{
    defaults.remove(kPrearmedAtKey);
}

std::optional<ScreenCapturePrearm::PrearmError> ScreenCapturePrearm::run(const platform::ScreenGrabberFactory& grabbers,
                                                                         platform::UserDefaults& defaults,
                                                                         platform::Clock& clock, int attempts)
{
    QString error;
    std::unique_ptr<platform::ScreenGrabber> grabber = grabbers ? grabbers(&error) : nullptr;
    if (!grabber) {
        // No display server to reach: no display to pre-arm.
        return PrearmError{PrearmError::Code::noDisplay,
                           error.isEmpty() ? QStringLiteral("cannot open the display") : error};
    }
    auto monitors = grabber->monitors();
    // Each loop keeps its own count: attempts = 3 allows three monitor queries and then three
    // grabs, with at most 200 ms of sleep. A value of 1 or less still makes one try.
    for (int tried = 1; monitors.empty() && tried < attempts; ++tried) {
        std::this_thread::sleep_for(kRetryGap);
        monitors = grabber->monitors();
    }
    if (monitors.empty()) {
        return PrearmError{PrearmError::Code::noDisplay, {}};
    }
    const platform::MonitorInfo& first = monitors.front();
    VUru::log(QStringLiteral("[E2E] capture_prearm_started"));
    // A monitor smaller than 160x90 is grabbed at its own size, which keeps the area inside it.
    const auto grab = [&] {
        return grabber->grab(first.x, first.y, std::min(kWidth, first.width), std::min(kHeight, first.height));
    };
    platform::GrabResult result = grab();
    for (int tried = 1; result.status != platform::GrabResult::Status::ok && tried < attempts; ++tried) {
        std::this_thread::sleep_for(kRetryGap);
        result = grab();
    }
    if (result.status != platform::GrabResult::Status::ok) {
        VUru::log(QStringLiteral("[Capture] Pre-arm stream stopped: ") + result.reason);
        return PrearmError{PrearmError::Code::platform, result.reason};
    }
    grabber.reset(); // the picture is dropped with it
    defaults.setDate(kPrearmedAtKey, clock.wallNow());
    VUru::log(QStringLiteral("[E2E] capture_prearm_finished"));
    return std::nullopt;
}

} // namespace vornix::capture
