/*
 * Asks an X display which OpenGL renderer it has, without showing anything on screen. A connection
 * opened for this one question is checked for GLX and a framebuffer config is picked. A context is
 * then made current first on a pbuffer and, if that gives no answer, on an unmapped window.
 * Nullopt means that no context became current, while an empty string means that one did but gave
 * no name.
 */
#include "Platform/OpenGLRenderer.h"
#include "Platform/x11/X11Errors.h"

#include <QString>

#include <GL/gl.h>
#include <GL/glx.h>
#include <X11/Xlib.h>

namespace vornix::platform {
namespace {

// The renderer of a context made current on `drawable`; nullopt when it cannot be made current.
std::optional<QString> rendererOn(Display* display, GLXFBConfig config, GLXDrawable drawable)
{
    GLXContext context = glXCreateNewContext(display, config, GLX_RGBA_TYPE, nullptr, True);
    if (!context) {
        return std::nullopt;
    }
    std::optional<QString> renderer;
    if (glXMakeContextCurrent(display, drawable, drawable, context)) {
        const auto* name = glGetString(GL_RENDERER);
        renderer = name ? QString::fromLatin1(reinterpret_cast<const char*>(name)) : QString();
        // The name is already copied into the QString. The context is unbound first because GLX
        // puts off destroying one that is still current.
        glXMakeContextCurrent(display, None, None, nullptr);
    }
    glXDestroyContext(display, context);
    return renderer;
}

std::optional<QString> askDisplay(Display* display)
{
    int errorBase = 0;
    int eventBase = 0;
    if (!glXQueryExtension(display, &errorBase, &eventBase)) {
        return std::nullopt;
    }
    // Both drawable bits are required because the same config serves the pbuffer and the window
    // tried after it.
    const int attributes[] = {GLX_DRAWABLE_TYPE,
                              GLX_PBUFFER_BIT | GLX_WINDOW_BIT,
                              GLX_RENDER_TYPE,
                              GLX_RGBA_BIT,
                              GLX_RED_SIZE,
                              8,
                              GLX_GREEN_SIZE,
                              8,
                              GLX_BLUE_SIZE,
                              8,
                              None};
    int count = 0;
    GLXFBConfig* configs = glXChooseFBConfig(display, DefaultScreen(display), attributes, &count);
    if (!configs || count < 1) {
        if (configs) {
            XFree(configs);
        }
        return std::nullopt;
    }
    const GLXFBConfig config = configs[0];
    // Only the array is freed; the config handle copied from it stays usable.
    XFree(configs);

    std::optional<QString> renderer;
    {
        // A small pbuffer first; a server without them gets an unmapped window, which nobody sees.
        x11::ErrorTrap trap(display);
        const int size[] = {GLX_PBUFFER_WIDTH, 16, GLX_PBUFFER_HEIGHT, 16, None};
        const GLXPbuffer pbuffer = glXCreatePbuffer(display, config, size);
        // Xlib hands out the id before the server has answered, so a refused pbuffer can still
        // have a nonzero one. The error shows only after the sync.
        trap.sync();
        if (pbuffer && !trap.failed()) {
            renderer = rendererOn(display, config, pbuffer);
        }
        if (pbuffer) {
            glXDestroyPbuffer(display, pbuffer);
        }
        trap.sync();
    }
    // Also reached when the pbuffer was made but no context became current on it.
    if (!renderer) {
        x11::ErrorTrap trap(display);
        if (XVisualInfo* visual = glXGetVisualFromFBConfig(display, config)) {
            const Window root = RootWindow(display, visual->screen);
            XSetWindowAttributes attrs{};
            // The visual may differ from the root's. A window inheriting the root's colormap and
            // border would then fail with BadMatch, so both are set explicitly.
            attrs.colormap = XCreateColormap(display, root, visual->visual, AllocNone);
            attrs.border_pixel = 0;
            const Window window = XCreateWindow(display, root, 0, 0, 16, 16, 0, visual->depth, InputOutput,
                                                visual->visual, CWColormap | CWBorderPixel, &attrs);
            trap.sync();
            if (window && !trap.failed()) {
                renderer = rendererOn(display, config, window);
                XDestroyWindow(display, window);
            }
            XFreeColormap(display, attrs.colormap);
            XFree(visual);
            // Errors from the cleanup requests arrive while the trap is still in place.
            trap.sync();
        }
    }
    return renderer;
}

} // namespace

std::optional<QString> offscreenOpenGLRenderer()
{
    auto* display = static_cast<Display*>(x11::openWatchedDisplay(QString(), nullptr));
    if (!display) {
        return std::nullopt;
    }
    std::optional<QString> renderer = x11::connectionLost(display) ? std::nullopt : askDisplay(display);
    x11::closeDisplay(display);
    return renderer;
}

} // namespace vornix::platform
