#pragma once
// Whether the desktop asks applications for a dark look. The interface's theme reads it at start
// and follows a change while the app runs.
#include <functional>
#include <memory>

namespace vornix::platform::DesktopAppearance {

// VORNIX_APPEARANCE, when set ("dark" or "light"), overrides; else GNOME's
// org.gnome.desktop.interface color-scheme ("prefer-dark") through GSettings, else a GTK theme whose
// name ends in "-dark"; else light.
bool prefersDark();

// Calls `changed` when the desktop's setting changes. GSettings tells through the GLib main
// context, which the main thread's Qt event loop runs. Nothing where the schema is not installed.
class Watch {
public:
    explicit Watch(std::function<void()> changed);
    ~Watch();
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace vornix::platform::DesktopAppearance
