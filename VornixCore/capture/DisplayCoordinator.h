#pragma once
// Turns a burst of display-configuration changes into one call, 300 ms after the last change,
// and hands a viewer's screen size on to whoever adapts the capture size. Main thread only.
#include <functional>
#include <memory>

class QTimer;

namespace vornix::capture {

class DisplayCoordinator {
public:
    static constexpr int kDebounceMs = 300;

    DisplayCoordinator();
    ~DisplayCoordinator(); // drops a pending wait without calling anything
    DisplayCoordinator(const DisplayCoordinator&) = delete;
    DisplayCoordinator& operator=(const DisplayCoordinator&) = delete;

    // (Re)starts the 300 ms wait.
    void scheduleRefresh();
    // Drops a pending wait without calling anything.
    void cancel();
    bool isWaiting() const { return m_debounceTimer != nullptr; }
    // The size of the viewer's screen from its "viewer-screen-info" message. A peer sends it, so
    // sizes that are no screen (a side below 2 or absurdly large) are dropped with a log line.
    void handleViewerScreenInfo(int width, int height);

    std::function<void()> onDisplayConfigChanged;
    std::function<void(int width, int height)> onResolutionChangeNeeded;

private:
    std::unique_ptr<QTimer> m_debounceTimer; // main thread only
};

} // namespace vornix::capture
