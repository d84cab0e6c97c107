// The pointer by XQueryPointer and the cursor picture by XFixes, on a connection of the source's
// own (Xlib connections are not shared between threads here).
#include "Platform/CursorSource.h"

#include "Platform/DesktopSession.h"
#include "Platform/x11/X11Errors.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

namespace vornix::platform {

namespace {

class X11CursorSource final : public CursorSource {
public:
    X11CursorSource(Display* dpy, bool hasFixes) : m_dpy(dpy), m_root(DefaultRootWindow(dpy)), m_hasFixes(hasFixes) {}
    ~X11CursorSource() override { x11::closeDisplay(m_dpy); }
    X11CursorSource(const X11CursorSource&) = delete;
    X11CursorSource& operator=(const X11CursorSource&) = delete;

    bool isLost() const override { return x11::connectionLost(m_dpy); }
    bool readsPictures() const override { return m_hasFixes; }

    std::optional<PointerLocation> pointer() override
    {
        if (isLost()) {
            return std::nullopt;
        }
        Window root = 0;
        Window child = 0;
        int rootX = 0;
        int rootY = 0;
        int winX = 0;
        int winY = 0;
        unsigned int mask = 0;
        x11::ErrorTrap trap(m_dpy);
        if (!XQueryPointer(m_dpy, m_root, &root, &child, &rootX, &rootY, &winX, &winY, &mask) || trap.failed()) {
            return std::nullopt;
        }
        return PointerLocation{rootX, rootY, static_cast<uint32_t>(child)};
    }

    std::optional<CursorPicture> cursor(int maxSide) override
    {
        XFixesCursorImage* image = fetch();
        if (image == nullptr) {
            return std::nullopt;
        }
        CursorPicture picture;
        picture.serial = image->cursor_serial;
        picture.width = image->width;
        picture.height = image->height;
        picture.hotX = image->xhot;
        picture.hotY = image->yhot;
        if (picture.width <= maxSide && picture.height <= maxSide) {
            // Xlib hands each pixel out as an unsigned long (8 bytes here) holding 32 bits of ARGB.
            const size_t count = size_t(image->width) * size_t(image->height);
            picture.argb.resize(count);
            for (size_t i = 0; i < count; ++i) {
                picture.argb[i] = static_cast<uint32_t>(image->pixels[i] & 0xffffffffUL);
            }
        }
        XFree(image);
        return picture;
    }

private:
    XFixesCursorImage* fetch()
    {
        if (!m_hasFixes || isLost()) {
            return nullptr;
        }
        x11::ErrorTrap trap(m_dpy);
        XFixesCursorImage* image = XFixesGetCursorImage(m_dpy);
        if (trap.failed() && image != nullptr) {
            XFree(image);
            return nullptr;
        }
        return image;
    }

    Display* m_dpy;
    Window m_root;
    bool m_hasFixes;
};

} // namespace

CursorSourceFactory systemCursorSource(const QString& displayName)
{
    if (isWaylandSession()) {
        // XWayland sees the pointer only over its own windows (over the others it reports where the
        // pointer last left them): the compositor draws the pointer into the screen cast instead.
        return [](QString* error) -> std::unique_ptr<CursorSource> {
            if (error != nullptr) {
                *error = QStringLiteral("on a Wayland desktop the pointer is drawn into the shared picture");
            }
            return nullptr;
        };
    }
    return [displayName](QString* error) -> std::unique_ptr<CursorSource> {
        auto* dpy = static_cast<Display*>(x11::openWatchedDisplay(displayName, error));
        if (dpy == nullptr) {
            return nullptr;
        }
        int eventBase = 0;
        int errorBase = 0;
        const bool hasFixes = XFixesQueryExtension(dpy, &eventBase, &errorBase) != 0;
        if (!hasFixes && error != nullptr) {
            *error = QStringLiteral("the X server has no XFixes: the cursor picture cannot be read");
        }
        return std::make_unique<X11CursorSource>(dpy, hasFixes);
    };
}

} // namespace vornix::platform
