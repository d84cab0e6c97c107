/*
 * Builds the windows and panels of a session, hands each one what it calls, and ties three of them
 * into a column of prompts. The capture exclusion is shared: the sharing controls, the viewers,
 * the host overlays and the knock panel are each given it. The column lives in callbacks, through
 * which a panel asks for the frames above it and has those below placed again.
 */
#include "VornixAppCore/application/SessionWindows.h"

#include "Platform/DesktopNotifications.h"
#include "Platform/DesktopSession.h"
#include "VornixAppCore/application/ControllerRoles.h"
#include "VornixAppCore/calls/CallAlerts.h"
#include "VornixAppCore/collaboration/RemoteControlPermissionPanel.h"
#include "VornixAppCore/feedback/PostCallRatingPanel.h"
#include "VornixAppCore/overlays/DesktopHostNotices.h"
#include "VornixAppCore/overlays/HostOverlayManager.h"
#include "VornixAppCore/privacy/CaptureExclusion.h"
#include "VornixAppCore/sharing/HostSharing.h"
#include "VornixAppCore/viewer/ViewerWindows.h"
#include "VornixCore/feedback/FeedbackService.h"

#include <vector>

namespace vornix::application {

namespace {

// The callbacks hold the exclusion by reference, so it must outlive the overlay manager. `reveal`
// is only passed on: when an overlay shows is left to the exclusion.
overlays::HostOverlayManager::Options hostOverlayOptions(const QString& appName, privacy::CaptureExclusion& exclusion)
{
    overlays::HostOverlayManager::Options options;
    options.appName = appName;
    options.makeSharingOverlay = overlays::HostOverlayManager::makeSharingGlow;
    options.protect = [&exclusion](uint32_t id, std::function<void()> reveal) {
        exclusion.protect(id, std::move(reveal));
    };
    options.unprotect = [&exclusion](uint32_t id) { exclusion.unprotect(id); };
    return options;
}

} // namespace

// Members are built in the order the header declares them, not the order written here.
// m_hostNotices dereferences m_desktopNotifications and m_hostOverlays, so both must stay declared
// above it. Destruction runs the other way, which keeps m_exclusion alive until the last panel has
// gone.
SessionWindows::SessionWindows(ControllerRoles& roles, Process process)
    // First: the panels below are kept out of a share from the moment they exist.
    : m_exclusion(std::make_unique<privacy::CaptureExclusion>(roles))
    , m_callAlerts(std::make_unique<calls::CallAlerts>(roles, process.sounds, process.api, process.avatars,
                                                       process.alertAtLaunch))
    , m_sharing(std::make_unique<sharing::HostSharing>(*m_exclusion, process.desktopIcons))
    , m_viewers(std::make_unique<viewer::ViewerWindows>(
          roles, process.avatars,
          viewer::ViewerSettings{.eventSink = process.eventSink, .automated = process.automated}, m_callAlerts.get(),
          m_exclusion.get()))
    , m_hostOverlays(std::make_unique<overlays::HostOverlayManager>(hostOverlayOptions(process.appName, *m_exclusion),
                                                                    platform::Clock::system()))
    , m_desktopNotifications(std::make_unique<platform::DesktopNotifications>())
    // The host's notices go to the desktop's notification service, and to a toast where none
    // takes them.
    , m_hostNotices(
          std::make_unique<overlays::DesktopHostNotices>(process.appName, *m_desktopNotifications, *m_hostOverlays))
    , m_permissionPanel(
          std::make_unique<collaboration::RemoteControlPermissionPanel>(process.appName, platform::isWaylandSession()))
    , m_ratingPanel(std::make_unique<feedback::PostCallRatingPanel>(feedback::PostCallRatingPanel::Dependencies{
          feedback::FeedbackService::account(process.api), feedback::AppFacts::current(), nullptr}))
{
    // CallAlerts gets no exclusion in its constructor, so its knock panel is handed it here.
    m_callAlerts->knockPanel().setExclusion(m_exclusion.get());
    placePromptColumn();
}

SessionWindows::~SessionWindows() = default;

void SessionWindows::placePromptColumn()
{
    // Each panel that appears, changes size or goes places the ones below it again.
    auto& consent = m_sharing->consentPanel();
    auto& permission = *m_permissionPanel;
    auto& knocks = m_callAlerts->knockPanel();
    // The permission prompt goes first because the knock panel's position depends on the prompt's
    // frame. The captured names are references to the panels themselves, so the callbacks stay
    // usable after this function returns.
    consent.setPlaceBelow([&permission, &knocks] {
        permission.place();
        knocks.place();
    });
    permission.setFrameAbove([&consent] { return consent.occupiedFrame(); });
    permission.setPlaceBelow([&knocks] { knocks.place(); });
    knocks.setFramesAbove([&consent, &permission] {
        std::vector<QRectF> frames;
        // Topmost first; a panel without a frame is skipped, so with only the permission prompt
        // showing the list holds one entry.
        for (const auto& frame : {consent.occupiedFrame(), permission.frame()}) {
            if (frame) {
                frames.emplace_back(*frame);
            }
        }
        return frames;
    });
}

} // namespace vornix::application
