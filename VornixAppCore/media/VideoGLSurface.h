#pragma once
// The video view's OpenGL drawing: a child surface that draws the view's newest frame with shaders
// (YCbCr to RGB, crisp or natural filtering, optional two-pass scaling, the remote cursor), and the
// one-time probe of whether this process can make an OpenGL context at all. Main thread only.
#include <QString>

class QOpenGLWidget;

namespace vornix::media {

class MetalVideoView;

// The surface that draws `view`'s frames, made as its child.
QOpenGLWidget* makeVideoGLSurface(MetalVideoView* view);

struct OpenGLProbe {
    bool available = false;
    QString renderer; // GL_RENDERER of a test context; empty without one
};
// Whether this process can make an OpenGL context, asked once.
const OpenGLProbe& probeOpenGL();

} // namespace vornix::media
