#pragma once
// Which OpenGL renderer this process gets on its display, asked through a connection of its own:
// any thread may ask, and the GUI toolkit's connection and contexts are not touched. Loading the
// driver is the slow part (seconds on a busy machine), which is why it is asked off the GUI thread.
#include <QString>

#include <optional>

namespace vornix::platform {

// GL_RENDERER of a context made current on an off-screen drawable; nullopt when the display has no
// OpenGL or none can be made (also outside an X11 session).
std::optional<QString> offscreenOpenGLRenderer();

} // namespace vornix::platform
