#include "VornixAppCore/application/SessionAssembly.h"

#include "Platform/Log.h"
#include "VornixAppCore/calls/CallAlerts.h"
#include "VornixAppCore/collaboration/RemoteControlPermissionPanel.h"
#include "VornixAppCore/feedback/PostCallRatingPanel.h"
#include "VornixAppCore/overlays/HostOverlayManager.h"
#include "VornixAppCore/sharing/HostSharing.h"
#include "VornixAppCore/shell/BuildVariant.h"
#include "VornixAppCore/viewer/ViewerWindows.h"
#include "VornixAppCore/webcam/WebcamPanels.h"
#include "VornixCore/session/SessionController.h"

namespace vornix::application {

void SessionAssembly::installInterface(bool alertAtLaunch)
{
    calls::CallAlerts::install(alertAtLaunch);
    sharing::HostSharing::install();
    viewer::ViewerWindows::install();
    overlays::HostOverlayManager::install(shell::DevBuild::appDisplayName());
    webcam::installWebcamPanels();
    session::SessionController::provideRatingPanel(
        [](const session::RatingContext& call) { feedback::PostCallRatingPanel::shared().present(call); });
    // Kept for the process, like the controller that shows it.
    static auto* permissionPanel = new collaboration::RemoteControlPermissionPanel(shell::DevBuild::appDisplayName());
    session::SessionController::provideAccessibilityPrompt(
        [](const session::PermissionModelPtr& model) { permissionPanel->show(model); },
        [] { permissionPanel->tearDown(); });
}

QStringList SessionAssembly::missingParts()
{
    return session::SessionController::missingInterfaceParts(session::SessionController::interfaceDependencies());
}

session::SessionController& SessionAssembly::assemble(bool alertAtLaunch)
{
    installInterface(alertAtLaunch);
    if (const auto missing = missingParts(); !missing.isEmpty()) {
        const QString line =
            QStringLiteral("[App] the session controller lacks: ") + missing.join(QStringLiteral(", "));
        platform::Log::print(line);
        qFatal("%s", qPrintable(line));
    }
    return session::SessionController::shared();
}

} // namespace vornix::application
