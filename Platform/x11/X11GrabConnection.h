#pragma once
// The grabber's own connection to the X server: the display, its root window and the extensions
// the grabber can use. Closing it is the last thing a grabber does.
#include <QString>
#include <X11/Xlib.h>

#include <memory>

namespace vornix::platform::x11 {

class GrabConnection {
public:
    // Opens `displayName` (empty: $DISPLAY) and asks for the extensions; nothing on failure, with
    // the reason.
    static std::unique_ptr<GrabConnection> open(const QString& displayName, QString* error);
    ~GrabConnection();
    GrabConnection(const GrabConnection&) = delete;
    GrabConnection& operator=(const GrabConnection&) = delete;

    // Asks for the root's structure, property and monitor events, and waits until the server has
    // every request made so far.
    void selectEvents();
    bool lost() const;
    int screenWidth() const;
    int screenHeight() const;
    // Automatic redirection failed: the excluded windows can only be painted over from now on.
    void loseComposite() { m_composite = false; }

    Display* display() const { return m_dpy; }
    Window root() const { return m_root; }
    Visual* rootVisual() const { return m_rootVisual; }
    int rootDepth() const { return m_rootDepth; }
    bool hasShm() const { return m_shm; }
    bool hasComposite() const { return m_composite; }
    // XFixes and DAMAGE are both there; whether damage records can be made is the tracker's.
    bool hasDamageExtension() const { return m_damageExtension; }
    int damageEventBase() const { return m_damageEventBase; }
    bool hasRandr() const { return m_randr; }
    int randrEventBase() const { return m_randrEventBase; }

private:
    explicit GrabConnection(Display* dpy);

    Display* m_dpy;
    int m_screen = 0;
    Window m_root = 0;
    Visual* m_rootVisual = nullptr;
    int m_rootDepth = 0;
    bool m_shm = false;
    bool m_composite = false;
    bool m_damageExtension = false;
    int m_damageEventBase = 0;
    bool m_randr = false;
    int m_randrEventBase = 0;
};

} // namespace vornix::platform::x11
