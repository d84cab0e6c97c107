#pragma once
// A process activity: "this process must stay responsive" for as long as the handle lives.
//
// Elsewhere such an activity also keeps the machine from idle-sleeping. On Linux the nearest
// counterpart is a logind "idle" block inhibitor, which we deliberately do not take: held for the
// whole signed-in time it would keep laptops awake with nobody in a call. Linux does not throttle
// a background process's timers or sockets, so holding the activity only records its reason.
#include <QString>

#include <memory>

namespace vornix::platform {

class ProcessActivity {
public:
    enum Option : quint64 {
        suddenTerminationDisabled = 0x4000,
        idleSystemSleepDisabled = 0x100000,
    };

    // Begins an activity; it ends when the returned handle is destroyed.
    static std::unique_ptr<ProcessActivity> begin(quint64 options, const QString& reason);
    ~ProcessActivity();
    ProcessActivity(const ProcessActivity&) = delete;
    ProcessActivity& operator=(const ProcessActivity&) = delete;

    quint64 options() const { return m_options; }
    const QString& reason() const { return m_reason; }

private:
    ProcessActivity(quint64 options, QString reason);
    quint64 m_options;
    QString m_reason;
};

} // namespace vornix::platform
