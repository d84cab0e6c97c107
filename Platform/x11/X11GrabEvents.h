#pragma once
// The events of the grabber's connection: read without waiting into what changed (the screen, the
// window stack, the monitors), and watched on the thread that asks for changes. Used on the
// grabber's thread.
#include <functional>
#include <memory>

namespace vornix::platform::x11 {

class ChangeWatch;
class DamageTracker;
class GrabConnection;
class TopLevelWindows;

class GrabEvents {
public:
    GrabEvents(GrabConnection& connection, DamageTracker& damage, TopLevelWindows& windows);
    ~GrabEvents();
    GrabEvents(const GrabEvents&) = delete;
    GrabEvents& operator=(const GrabEvents&) = delete;

    // Reads every event the connection holds, without waiting. True when any of them may have
    // changed the screen, the window stack or the monitors.
    bool read();
    // Watches the connection on the calling thread; nothing without DAMAGE.
    std::shared_ptr<void> watch(std::function<void()> onNews);
    bool takeWindowsChanged();
    bool takeMonitorsChanged();

    // Requests with a reply read the events sent before it into the client's queue, where the
    // connection's descriptor no longer shows them: the watchers look there after each call.
    class Recheck {
    public:
        explicit Recheck(GrabEvents& events) : m_events(events) {}
        ~Recheck();
        Recheck(const Recheck&) = delete;
        Recheck& operator=(const Recheck&) = delete;

    private:
        GrabEvents& m_events;
    };

private:
    bool hasQueued() const;

    GrabConnection& m_connection;
    DamageTracker& m_damage;
    TopLevelWindows& m_windows;
    std::unique_ptr<ChangeWatch> m_watch; // made when the first watcher comes
    bool m_windowsChanged = false;
    bool m_monitorsChanged = false;
};

} // namespace vornix::platform::x11
