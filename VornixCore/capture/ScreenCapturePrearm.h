#pragma once
// Takes one small picture of the first display, once, so that whatever the system asks before a
// first capture is settled during onboarding, and records when that completed. On X11 nothing is
// asked; the run still proves the display can be captured and records the date.
#include "Platform/ScreenGrabber.h"

#include <QString>

#include <chrono>
#include <optional>

namespace vornix::platform {
class Clock;
class UserDefaults;
} // namespace vornix::platform

namespace vornix::capture {

class ScreenCapturePrearm {
public:
    struct PrearmError {
        enum class Code { noDisplay, platform };
        Code code = Code::platform;
        QString detail;
        QString errorDescription() const;
        bool operator==(const PrearmError&) const = default;
    };

    inline static const QString kPrearmedAtKey = QStringLiteral("vornix.capture.prearmedAt");

    static bool hasRun(platform::UserDefaults& defaults);
    // Runs off the main thread; nothing on success (the date is stored), else why it failed (the
    // date stays as it was). A source that has no picture yet (a desktop's stream sends its first
    // one a moment after it starts) is asked again, kRetryGap apart, `attempts` times in all.
    static std::optional<PrearmError> run(const platform::ScreenGrabberFactory& grabbers,
                                          platform::UserDefaults& defaults, platform::Clock& clock, int attempts = 1);
    static void reset(platform::UserDefaults& defaults);

    static constexpr std::chrono::milliseconds kRetryGap{50};
    static constexpr int kWidth = 160;
    static constexpr int kHeight = 90;
};

} // namespace vornix::capture
