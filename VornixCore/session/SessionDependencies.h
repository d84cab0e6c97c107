#pragma once
// Everything the session controller is built on. Each member is required: the controller checks
// them all at construction and names the first one missing instead of leaving a feature silently
// dead. The application's assembly gathers the real ones; tests fill them with fakes.
#include "Platform/Clipboard.h"
#include "Platform/Clock.h"
#include "Platform/DisplaySleep.h"
#include "Platform/NotificationCenter.h"
#include "VornixCore/callflow/FirstCallClaimer.h"
#include "VornixCore/events/SessionEventSink.h"
#include "VornixCore/session/AccessibilityGate.h"
#include "VornixCore/session/CallDesk.h"
#include "VornixCore/session/ConnectionEvents.h"
#include "VornixCore/session/ControlDesk.h"
#include "VornixCore/session/FirstCallTrigger.h"
#include "VornixCore/session/HostOverlays.h"
#include "VornixCore/session/HostShare.h"
#include "VornixCore/session/InCallActions.h"
#include "VornixCore/session/KnockDesk.h"
#include "VornixCore/session/RoomDesk.h"
#include "VornixCore/session/SessionSeams.h"
#include "VornixCore/session/TeardownExecutor.h"
#include "VornixCore/session/ViewerConsent.h"
#include "VornixCore/session/ViewerShareStatus.h"
#include "VornixCore/session/WebcamDesk.h"
#include "VornixCore/session/WebcamPanel.h"
#include "VornixCore/transfer/TossletRouter.h"

#include <QList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace vornix::capture {
class AppMask;
}
namespace vornix::media {
class WebcamManager;
}
namespace vornix::transfer {
class TossletViewFactory;
}

namespace vornix::session {

class RingtonePlayer;

struct SessionDependencies {
    // The controller negotiates with its peers itself (real peer connections).
    struct OwnPeerRack {};

    // ---- the outside world ----
    AccountService* account = nullptr;
    SessionMetricsUploader* metricsUploader = nullptr;
    std::shared_ptr<events::SessionEventSink> eventSink;
    SessionLogs* sessionLogs = nullptr; // ended with each call, uploads following the account
    SignalingClientMaker* makeSignalingClient = nullptr;
    platform::Clock* clock = nullptr;
    platform::Clock* signalingClock = nullptr; // the signalling client's keep-alive
    platform::NotificationCenter* center = nullptr;
    std::optional<CallDesk::Automation> automation; // this process's automated-run switches
    bool registerObservers = false;                 // sleep and wake
    // The peer negotiation: the controller's own, or one given.
    std::variant<PeerNegotiation*, OwnPeerRack> negotiation = static_cast<PeerNegotiation*>(nullptr);
    RestoreLoop* restoreLoop = nullptr;
    // Who downloads people's avatars after the contact list is refreshed.
    AvatarPrefetch* avatars = nullptr;
    // The invitation link's maker and where it is copied.
    CallLinkMaker* callLinkCreator = nullptr;
    Pasteboard* pasteboardWriter = nullptr;
    // Whether a connected call was the user's first.
    callflow::FirstCallClaim* firstCallClaim = nullptr;
    MotionPreference* reduceMotion = nullptr;

    // ---- the platform ----
    RingtonePlayer* ringtone = nullptr;
    std::shared_ptr<platform::Clipboard> clipboard;
    // The local camera, asked for on first use (it starts a capture thread of its own).
    LocalCamera* webcam = nullptr;
    // What keeps the display awake while a shared screen shows.
    platform::DisplaySleepInhibitor* displaySleep = nullptr;
    ShareSource* shareSource = nullptr;
    // The applications hidden from the shared picture.
    capture::AppMask* appMask = nullptr;
    CrashNotes* crashNotes = nullptr;
    // The accessibility gate's trust check (the display's own in the application).
    InjectionTrust* injectionTrust = nullptr;

    // ---- the interface module ----
    CallWindows* windows = nullptr;
    ConnectionWindows* connectionWindows = nullptr;
    SharedScreenWindows* sharedScreenWindows = nullptr;
    ViewerControlWindows* viewerWindows = nullptr;
    KnockQueue* knockQueue = nullptr;
    ControlConsent* controlConsent = nullptr;
    HostNotices* hostNotices = nullptr;
    HostOverlays* hostOverlays = nullptr;
    PanelProtection* panelProtection = nullptr;
    // The host's prompt for input control.
    PermissionPrompts* permissionPrompts = nullptr;
    FirstCallCelebration* firstCallCelebration = nullptr;
    // The host's file-transfer prompts, and the transfer manager of the viewer window showing a peer.
    std::shared_ptr<transfer::TossletViewFactory> tossletViews;
    const transfer::ViewerTransfers* viewerTransfers = nullptr;
    WebcamPanelFactory* webcamPanels = nullptr;
    // After a call whose peer connected: the rating panel.
    RatingPanel* ratingPanel = nullptr;

    // Throws std::invalid_argument naming the first member left out.
    void check() const;
};

} // namespace vornix::session
