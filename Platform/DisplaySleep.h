#pragma once
// Keeping the display awake while the user watches a screen: the desktop's screen saver service
// (org.freedesktop.ScreenSaver on the session bus) takes an inhibition and hands back a cookie that
// ends it. Every call is asynchronous: a service that does not answer never stalls the caller.
//
// Main thread only (replies arrive there).
#include "Platform/DBusService.h"

#include <QDBusConnection>
#include <QString>

#include <functional>
#include <optional>

namespace vornix::platform {

// The seam the session's display-sleep hold is built on.
class DisplaySleepInhibitor {
public:
    // The hold's identifier, or none when it was not taken.
    using Done = std::function<void(std::optional<quint32> id)>;

    virtual ~DisplaySleepInhibitor() = default;
    // Asks for a hold named `reason`; `done` runs once, on a later turn, with its identifier.
    virtual void inhibit(const QString& reason, Done done) = 0;
    // Ends the hold `id` (fire and forget).
    virtual void uninhibit(quint32 id) = 0;
};

class ScreenSaverInhibitor final : public DisplaySleepInhibitor {
public:
    // The session bus, looked up on first use.
    ScreenSaverInhibitor();
    explicit ScreenSaverInhibitor(const QDBusConnection& bus);
    ~ScreenSaverInhibitor() override;
    ScreenSaverInhibitor(const ScreenSaverInhibitor&) = delete;
    ScreenSaverInhibitor& operator=(const ScreenSaverInhibitor&) = delete;

    void inhibit(const QString& reason, Done done) override;
    void uninhibit(quint32 id) override;

    // How long a call may wait for the service's answer before it counts as not answered.
    static constexpr int replyTimeoutMs = 5000;

private:
    explicit ScreenSaverInhibitor(std::optional<QDBusConnection> bus);

    DBusService m_service;
};

} // namespace vornix::platform
