#pragma once
// The one display-sleep hold of the process: taken while this side shows a shared screen (a peer's
// share or its own solo preview), let go when the last of them goes. The platform answers later,
// so a release that comes before the hold was granted ends the hold as soon as it is.
//
// Main thread only.
#include "Platform/DisplaySleep.h"
#include "VornixCore/session/MainTurn.h"

#include <optional>

namespace vornix::session {

// The display-sleep hold as the windows that show a shared screen use it.
class DisplaySleepControl {
public:
    virtual ~DisplaySleepControl() = default;
    virtual void preventDisplaySleep() = 0;
    // Releases the hold; false when none was held.
    virtual bool allowDisplaySleep() = 0;
};

class DisplaySleepHold final : public DisplaySleepControl {
public:
    explicit DisplaySleepHold(platform::DisplaySleepInhibitor& inhibitor);
    // A hold still taken ends with its owner.
    ~DisplaySleepHold();
    DisplaySleepHold(const DisplaySleepHold&) = delete;
    DisplaySleepHold& operator=(const DisplaySleepHold&) = delete;

    // Takes the hold unless it is held or asked for; "[Session] Display sleep prevention enabled"
    // once it is granted. A refused hold is asked for again by the next call.
    void preventDisplaySleep() override;
    // Lets the display sleep again. True when a granted hold was released (the caller announces
    // it); a hold still being asked for is released once granted, and this answers false.
    bool allowDisplaySleep() override;

    bool hasDisplaySleepAssertion() const { return m_held.has_value(); }

    static const QString assertionName;

private:
    void granted(std::optional<quint32> id);

    platform::DisplaySleepInhibitor& m_inhibitor;
    std::optional<quint32> m_held;
    bool m_asking = false;
    bool m_wanted = false; // whether a hold being asked for is still wanted when it comes
    AliveToken m_alive = makeAliveToken();
};

} // namespace vornix::session
