#pragma once
// The computer's power supplies, as the kernel lists them, and the desktop's power-saver profile.
#include <QDBusConnection>
#include <QString>

#include <memory>
#include <optional>

class QObject;

namespace vornix::platform {

// Whether the computer has a battery of its own (a laptop): a supply of type "Battery" whose scope
// is not "Device" (the batteries of mice and keyboards are). `sysfsRoot` is the supplies' folder.
bool hasInternalBattery(const QString& sysfsRoot = QStringLiteral("/sys/class/power_supply"));

// Whether the computer draws power from the mains: a mains (or USB) supply that is online, or no
// battery of its own (a desktop). Unknown when the supplies' folder cannot be read.
std::optional<bool> onMainsPower(const QString& sysfsRoot = QStringLiteral("/sys/class/power_supply"));

// The power-saver profile of the desktop's power-profiles service (net.hadess.PowerProfiles on the
// system bus). Asking never waits: the answer comes in on a later turn and the last one is kept,
// so `isOn()` reads what was known at the last refresh (off until the service has answered, and
// off where no such service runs).
//
// Main thread only (replies arrive there).
class PowerSaverMode {
public:
    // The system bus, looked up on first use.
    PowerSaverMode();
    explicit PowerSaverMode(const QDBusConnection& bus);
    ~PowerSaverMode();
    PowerSaverMode(const PowerSaverMode&) = delete;
    PowerSaverMode& operator=(const PowerSaverMode&) = delete;

    bool isOn() const { return m_on; }
    // Asks the service for its active profile; `isOn()` follows once it answers.
    void refresh();
    // How many answers (or failures) came in: lets a caller wait for a refresh.
    int answers() const { return m_answers; }

    static constexpr int replyTimeoutMs = 5000;

private:
    QDBusConnection& bus();

    std::optional<QDBusConnection> m_bus;
    std::unique_ptr<QObject> m_context; // parent of the pending calls
    bool m_on = false;
    int m_answers = 0;
    bool m_loggedFailure = false;
};

} // namespace vornix::platform
