/*
 * Makes a new controller on each request; the caller owns it, while all share one call role and
 * avatar source.
 */
#include "VornixAppCore/webcam/WebcamPanels.h"

#include "VornixAppCore/webcam/WebcamWindowController.h"

namespace vornix::webcam {

std::unique_ptr<session::WebcamPanel> WebcamPanels::makePanel()
{
    WebcamWindowController::Settings settings;
    settings.automated = m_automated;
    return std::make_unique<WebcamWindowController>(m_link, m_avatars, settings);
}

} // namespace vornix::webcam
