#pragma once
// The application's webcam panels: each one the session asks for is a WebcamWindowController whose
// buttons reach the process's session controller.
#include "VornixCore/session/WebcamPanel.h"

namespace vornix::webcam {

// The panel maker the application's assembly hands to the process's session controller.
session::WebcamPanelFactory webcamPanelFactory();

} // namespace vornix::webcam
