#pragma once
// What a viewer window uses of the call around it.
#include "VornixCore/callflow/ControlStanding.h"
#include "VornixCore/collaboration/ClickMessage.h"
#include "VornixCore/collaboration/RemoteControlPolicy.h"
#include "VornixCore/events/SessionEventSink.h"
#include "VornixCore/media/WebRTCClientProtocol.h"

#include "Platform/Clock.h"
#include "Platform/NotificationCenter.h"
#include "Platform/UserDefaults.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace vornix::viewer {

// What a viewer window uses of the call around it; the application fills it from the session
// controller, tests from fakes. Empty members do nothing.
struct ViewerSession {
    // The viewer's control phase toward the peer; none without a session for it.
    std::function<std::optional<callflow::ViewerControlPhase>(const QString& peerId)> controlPhase;
    std::function<void(const collaboration::ViewerControlEvent&, const QString& peerId)> applyViewerControl;
    // The client of the peer's session now (a restart makes a new one).
    std::function<media::WebRTCClientPtr(const QString& peerId)> sessionClient;
    std::function<bool()> isMuted;
    std::function<void()> toggleMute;
    std::function<void(const QString& reason)> endSession;
    std::function<void(const collaboration::ClickMessage&, const QString& peerId)> sendClick;
    std::function<void(const QString& peerId)> sendViewerClipboardToHost;
    std::function<void(const QString& peerId)> requestHostClipboard;
    std::function<std::optional<QString>(const QString& peerId)> contactName;
    std::function<void(int bit)> markFeature;
    std::function<bool()> isCallConnected;
    std::function<std::optional<QString>()> currentUserName;
    std::function<void()> toggleWebcam;
    // Switches the local camera's background blur; none while the camera is off, else blur's new state.
    std::function<std::optional<bool>()> toggleBlur;
    std::shared_ptr<events::SessionEventSink> eventSink;
    bool automated = false;
    platform::Clock* clock = nullptr;               // none: the system clock
    platform::NotificationCenter* center = nullptr; // none: the default centre
    platform::UserDefaults* defaults = nullptr;     // none: the standard defaults (the window's frame)
};

} // namespace vornix::viewer
