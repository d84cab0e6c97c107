#pragma once
// The video view's OpenGL drawing: a child surface that draws the view's newest frame with shaders
// (YCbCr to RGB, crisp or natural filtering, optional two-pass scaling, the remote cursor), and the
// one-time probe of whether this process can make an OpenGL context at all. Main thread only, but
// for the probe, which may also run on its own thread.
#include <QString>

#include <optional>
#include <thread>

class QOpenGLWidget;

namespace vornix::media {

class MetalVideoView;

// The surface that draws `view`'s frames, made as its child.
QOpenGLWidget* makeVideoGLSurface(MetalVideoView* view);

struct OpenGLProbe {
    bool available = false;
    QString renderer; // GL_RENDERER of a test context; empty without one
};
// Whether this process can make an OpenGL context, asked once (waits for a run already started).
const OpenGLProbe& probeOpenGL();
// The probe's answer if it has one, without waiting; nullopt while a probe run is still going. With
// no run started, asks on the calling thread (as probeOpenGL).
std::optional<OpenGLProbe> settledOpenGLProbe();

// Asks the probe on its own thread: loading the driver can take seconds on a busy machine, and a
// viewer window built during a call must not wait for it. On X11 the thread asks the display through
// a connection of its own; elsewhere, on a platform without threaded OpenGL it does nothing and the
// first viewer window asks instead. Joins on destruction.
class OpenGLProbeRun {
public:
    OpenGLProbeRun();
    ~OpenGLProbeRun();
    OpenGLProbeRun(const OpenGLProbeRun&) = delete;
    OpenGLProbeRun& operator=(const OpenGLProbeRun&) = delete;

private:
    std::thread m_thread;
};

} // namespace vornix::media
