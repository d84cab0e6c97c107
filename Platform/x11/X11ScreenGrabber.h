#pragma once
// Screen grabbing on X11: monitors from RandR, pictures of the root window by MIT-SHM, the
// top-level window stack, and change tracking by DAMAGE. Windows left out of the picture are
// composed out from the other windows' own contents (Composite), or painted over with the
// desktop background where Composite is missing.
//
// One grabber owns one X connection and must be used from one thread at a time (the capture
// queue). Buffers it hands out may be released on any thread.
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace vornix::platform::x11 {

struct MonitorInfo {
    uint32_t id = 0; // the monitor's name atom: stable while the monitor exists
    QString name;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool primary = false;
};

// One top-level window, bottom to top. `id` is the application's own window (the client) when
// one is known, else the root's child itself; `frameId` is always the root's child that holds it.
struct TopLevelWindow {
    uint32_t id = 0;
    uint32_t frameId = 0;
    QString wmClass;    // WM_CLASS class part (the application id)
    QString wmInstance; // WM_CLASS instance part
    int x = 0;          // outer rectangle in root coordinates, border included
    int y = 0;
    int width = 0;
    int height = 0;
    bool viewable = false;
    bool overrideRedirect = false;
    bool notification = false; // _NET_WM_WINDOW_TYPE_NOTIFICATION
};

// Pixels in memory order B, G, R, A (alpha 255), rows `stride` bytes apart. `owner` keeps the
// memory alive; dropping the last copy returns it to the grabber's pool.
struct GrabbedImage {
    uint8_t* data = nullptr;
    int width = 0;
    int height = 0;
    int stride = 0;
    std::shared_ptr<void> owner;
};

class X11ScreenGrabber {
public:
    // Opens a connection to `displayName` (empty: $DISPLAY). Nothing on failure, with the reason.
    static std::unique_ptr<X11ScreenGrabber> open(const QString& displayName = {}, QString* error = nullptr);
    ~X11ScreenGrabber();
    X11ScreenGrabber(const X11ScreenGrabber&) = delete;
    X11ScreenGrabber& operator=(const X11ScreenGrabber&) = delete;

    bool hasShm() const;
    bool hasComposite() const;
    bool hasDamage() const;
    // The connection broke (the server went away); every call after this does nothing.
    bool isLost() const;
    int screenWidth() const;
    int screenHeight() const;

    std::vector<MonitorInfo> monitors();
    // True when a window manager announces itself and its check window is genuine.
    bool windowManagerRunning();
    // Top-level windows in stacking order, bottom first: the window manager's stacking list when
    // one runs, else the root's children. Includes override-redirect windows (menus, overlays).
    std::vector<TopLevelWindow> windows();

    // Windows (client or frame ids) to leave out of every later grab.
    void setExcludedWindows(const std::set<uint32_t>& ids);
    // False when the excluded windows can only be painted over (no Composite).
    bool composesExcludedWindows() const;

    // The rectangle of the screen as a picture, without the excluded windows.
    std::optional<GrabbedImage> grab(int x, int y, int width, int height);

    // Reads pending events. Returns true when the rectangle may have changed since the last call
    // (always true without DAMAGE, and on the first call).
    bool takeChanges(int x, int y, int width, int height);
    // Whether the window stack or the monitor set changed since the last call.
    bool takeWindowsChanged();
    bool takeMonitorsChanged();

private:
    struct Impl;
    explicit X11ScreenGrabber(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> d;
};

// One short-lived connection: the monitors of `displayName` (empty: $DISPLAY).
std::optional<std::vector<MonitorInfo>> listMonitors(const QString& displayName = {}, QString* error = nullptr);

} // namespace vornix::platform::x11
