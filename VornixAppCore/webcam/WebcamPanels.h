#pragma once
// The application's webcam panels: each one the session asks for is a WebcamWindowController whose
// buttons reach the process's session controller.
namespace vornix::webcam {

// Gives the process's session controller its panel maker (before the controller is first used).
void installWebcamPanels();

} // namespace vornix::webcam
