#pragma once
// The host's share across display changes: once the arrangement has settled (300 ms after the
// last change), the captured display is looked up again. Still there: the injected input follows
// its frame, and the change is printed and recorded. Gone: the viewers are told and the call ends
// with "display_disconnected" (its teardown ends the share).
//
// Main thread only.
#include "Platform/Clock.h"
#include "VornixCore/capture/DisplayCoordinator.h"
#include "VornixCore/events/SessionEventSink.h"
#include "VornixCore/session/SessionRoles.h"
#include "VornixCore/session/ShareCapture.h"

#include <memory>

namespace vornix::session {

// What the watch tells (the wiring answers it over the call's injected input, the overlays, the
// display count and the viewer windows).
class DisplayWatchFollowUps {
public:
    virtual ~DisplayWatchFollowUps() = default;

    // The captured display as it is now (its frame in root coordinates).
    virtual void capturedDisplayChanged(const capture::CapturedDisplayInfo& display) = 0;
    virtual int screenCount() = 0;
    virtual void showViewerToast(const QString& text, double seconds) = 0;
};

class ShareDisplayWatch {
public:
    static inline const QString disconnectedToast = QStringLiteral("Display disconnected");
    static inline const QString disconnectedReason = QStringLiteral("display_disconnected");

    ShareDisplayWatch(const ShareState& share, CallEnder& ender, std::shared_ptr<events::SessionEventSink> eventSink,
                      const ShareCaptureSource& captures, DisplayWatchFollowUps& followUps,
                      platform::Clock& clock = platform::Clock::system());

    // The display arrangement changed (any number of times in a burst).
    void displayConfigurationChanged() { m_coordinator.scheduleRefresh(); }
    // The settled change.
    void handleDisplayConfigChange();
    // The share's capture stopped by itself: when its display is gone, the viewers are told and
    // the call ends at once (true), without waiting for the settled change.
    bool captureStoppedByItself();

private:
    void displayGone();

    const ShareState& m_share;
    CallEnder& m_ender;
    std::shared_ptr<events::SessionEventSink> m_eventSink;
    capture::DisplayCoordinator m_coordinator;
    const ShareCaptureSource& m_captures;
    DisplayWatchFollowUps& m_followUps;
};

} // namespace vornix::session
