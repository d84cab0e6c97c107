#include "VornixAppCore/webcam/WebcamPanels.h"

#include "VornixAppCore/webcam/WebcamWindowController.h"
#include "VornixCore/events/TestModeConfig.h"

namespace vornix::webcam {

std::unique_ptr<session::WebcamPanel> WebcamPanels::makePanel()
{
    WebcamWindowController::Settings settings;
    settings.automated = events::TestModeConfig::shared().isAutomated();
    return std::make_unique<WebcamWindowController>(m_link, settings);
}

} // namespace vornix::webcam
