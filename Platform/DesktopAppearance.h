#pragma once
// Whether the desktop asks applications for a dark look. The interface's theme reads it at start
// and follows a change while the app runs.
#include "Platform/DesktopSetting.h"

#include <functional>

namespace vornix::platform::DesktopAppearance {

// VORNIX_APPEARANCE, when set ("dark" or "light"), overrides; else GNOME's
// org.gnome.desktop.interface color-scheme ("prefer-dark") through GSettings, else a GTK theme whose
// name ends in "-dark"; else light.
bool prefersDark();

// Calls `changed` when the desktop's setting changes. GSettings tells through the GLib main
// context, which the main thread's Qt event loop runs. Nothing where the schema is not installed.
class Watch : public DesktopSetting::Watch {
public:
    explicit Watch(std::function<void()> changed);
};

} // namespace vornix::platform::DesktopAppearance
