#pragma once
// Turns a burst of display-configuration changes into one call, 300 ms after the last change.
// Main thread only.
#include "Platform/Clock.h"

#include <functional>

namespace vornix::capture {

class DisplayCoordinator {
public:
    static constexpr int kDebounceMs = 300;

    explicit DisplayCoordinator(platform::Clock& clock = platform::Clock::system());
    ~DisplayCoordinator() = default; // drops a pending wait without calling anything
    DisplayCoordinator(const DisplayCoordinator&) = delete;
    DisplayCoordinator& operator=(const DisplayCoordinator&) = delete;

    // (Re)starts the 300 ms wait.
    void scheduleRefresh();
    // Drops a pending wait without calling anything.
    void cancel() { m_debounce.cancel(); }
    bool isWaiting() const { return m_debounce.isActive(); }
    std::function<void()> onDisplayConfigChanged;

private:
    platform::Clock& m_clock;
    platform::Timer m_debounce; // main thread only; dies with the coordinator
};

} // namespace vornix::capture
