#pragma once
// Whether the desktop asks applications for less motion. The celebration reads it each time it
// starts; the onboarding demonstration also follows a change while it shows.
#include "Platform/DesktopSetting.h"

#include <functional>

namespace vornix::platform::ReduceMotion {

// VORNIX_REDUCE_MOTION, when set ("1" on, "0" off), overrides; else GNOME's
// org.gnome.desktop.interface enable-animations through GSettings (animations off means reduce),
// when that schema is installed; else off.
bool isOn();

// Calls `changed` when the desktop's setting changes. GSettings tells through the GLib main
// context, which the main thread's Qt event loop runs. Nothing where the schema is not installed.
class Watch : public DesktopSetting::Watch {
public:
    explicit Watch(std::function<void()> changed);
};

} // namespace vornix::platform::ReduceMotion
