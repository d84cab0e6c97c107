#pragma once
// Turns the system's sleep and wake announcements into the notifications "vornixSystemWillSleep"
// and "vornixSystemDidWake" on the default notification centre (main thread, no user info).
// One instance lives as long as the session controller; when it goes, nothing more is posted.
#include <QString>

#include <memory>

namespace vornix::platform {
class SleepWatcher;
}

namespace vornix::signaling {

class SleepWakeManager {
public:
    static inline const QString willSleepNotification = QStringLiteral("vornixSystemWillSleep");
    static inline const QString didWakeNotification = QStringLiteral("vornixSystemDidWake");

    // Relays what the watcher hears (logind's announcements).
    explicit SleepWakeManager(std::unique_ptr<platform::SleepWatcher> watcher);
    ~SleepWakeManager();
    SleepWakeManager(const SleepWakeManager&) = delete;
    SleepWakeManager& operator=(const SleepWakeManager&) = delete;

private:
    std::unique_ptr<platform::SleepWatcher> m_watcher;
};

} // namespace vornix::signaling
