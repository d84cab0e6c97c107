/*
 * Turns a forgotten dependency into one early failure: the controller's set of parts is walked
 * once, in a fixed order, and each entry pairs a member's name with whether it was supplied.
 * Pointers are tested directly, while the two members that are not plain pointers need their own
 * conditions. Nothing is changed or created here, so the check can be repeated.
 */
#include "VornixCore/session/SessionDependencies.h"

#include "Platform/RequiredParts.h"

namespace vornix::session {

void SessionDependencies::check() const
{
    // Null when the variant holds OwnPeerRack, which passes because the controller then negotiates
    // itself. The default, a null PeerNegotiation pointer, gives a non-null `given` whose target
    // is null, and that counts as missing.
    const auto* given = std::get_if<PeerNegotiation*>(&negotiation);
    // With several members missing, this order decides which is named. `automation` only has to be
    // set, whatever its switches say; `registerObservers` is absent because false is a valid
    // choice.
    platform::RequiredParts("SessionController")
        .need("account", account)
        .need("metricsUploader", metricsUploader)
        .need("eventSink", eventSink)
        .need("sessionLogs", sessionLogs)
        .need("makeSignalingClient", makeSignalingClient)
        .need("clock", clock)
        .need("signalingClock", signalingClock)
        .need("center", center)
        .need("automation", automation.has_value())
        .need("negotiation", !given || *given != nullptr)
        .need("restoreLoop", restoreLoop)
        .need("avatars", avatars)
        .need("callLinkCreator", callLinkCreator)
        .need("pasteboardWriter", pasteboardWriter)
        .need("firstCallClaim", firstCallClaim)
        .need("reduceMotion", reduceMotion)
        .need("ringtone", ringtone)
        .need("clipboard", clipboard)
        .need("webcam", webcam)
        .need("displaySleep", displaySleep)
        .need("shareSource", shareSource)
        .need("appMask", appMask)
        .need("crashNotes", crashNotes)
        .need("injectionTrust", injectionTrust)
        .need("windows", windows)
        .need("connectionWindows", connectionWindows)
        .need("sharedScreenWindows", sharedScreenWindows)
        .need("viewerWindows", viewerWindows)
        .need("knockQueue", knockQueue)
        .need("controlConsent", controlConsent)
        .need("hostNotices", hostNotices)
        .need("hostOverlays", hostOverlays)
        .need("panelProtection", panelProtection)
        .need("permissionPrompts", permissionPrompts)
        .need("firstCallCelebration", firstCallCelebration)
        .need("tossletViews", tossletViews)
        .need("viewerTransfers", viewerTransfers)
        .need("webcamPanels", webcamPanels)
        .need("ratingPanel", ratingPanel);
}

} // namespace vornix::session
