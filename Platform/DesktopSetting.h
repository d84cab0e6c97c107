#pragma once
// Keys of GNOME's interface settings (org.gnome.desktop.interface through GSettings), read and
// watched. Asking GSettings for a schema or key that is not installed aborts the process, so every
// use checks first; a desktop without them simply has no such setting.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vornix::platform::DesktopSetting {

// Whether the schema and `key` are installed.
bool exists(const char* key);
// The key's value; none where it is not installed.
std::optional<std::string> text(const char* key);
std::optional<bool> flag(const char* key);

// Calls `changed` when one of `keys` changes. GSettings tells through the GLib main context, which
// the main thread's Qt event loop runs. Nothing where the first key is not installed.
class Watch {
public:
    Watch(std::vector<std::string> keys, std::function<void()> changed);
    ~Watch();
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace vornix::platform::DesktopSetting
