#pragma once
// Screen grabbing on X11: monitors from RandR, pictures of the root window by MIT-SHM, the
// top-level window stack, and change tracking by DAMAGE. Windows left out of the picture are
// composed out from the other windows' own contents (Composite), or painted over with the
// desktop background where Composite is missing.
//
// One grabber owns one X connection and must be used from one thread at a time (the capture
// queue). Buffers it hands out may be released on any thread.
#include "Platform/ScreenGrabber.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace vornix::platform::x11 {

using platform::GrabbedImage;
using platform::GrabResult;
using platform::MonitorInfo;
using platform::TopLevelWindow;

class X11ScreenGrabber final : public ScreenGrabber {
public:
    // Opens a connection to `displayName` (empty: $DISPLAY). Nothing on failure, with the reason.
    static std::unique_ptr<X11ScreenGrabber> open(const QString& displayName = {}, QString* error = nullptr);
    // A factory opening grabbers on `displayName`.
    static ScreenGrabberFactory factory(const QString& displayName = {});
    ~X11ScreenGrabber() override;
    X11ScreenGrabber(const X11ScreenGrabber&) = delete;
    X11ScreenGrabber& operator=(const X11ScreenGrabber&) = delete;

    bool isLost() const override;
    int screenWidth() const;
    int screenHeight() const;

    std::vector<MonitorInfo> monitors() override;
    // True when a window manager announces itself and its check window is genuine.
    bool windowManagerRunning();
    // The root's children in stacking order, each with the client the window manager lists for
    // it. Includes override-redirect windows (menus, overlays, notification popups).
    std::optional<std::vector<TopLevelWindow>> windows() override;

    void setExcludedWindows(const std::set<uint32_t>& ids) override;
    // Judged on the window stack read, with other clients held, right before each picture.
    void setExclusionRule(ExclusionRule rule) override;
    // Fails closed: when an excluded window is in the rectangle and cannot be left out (no
    // scratch memory to compose in, the window stack unreadable), no picture is given.
    GrabResult grab(int x, int y, int width, int height) override;
    // Always true without DAMAGE.
    bool takeChanges(int x, int y, int width, int height) override;
    bool readNews() override;
    // Watches the connection on the calling thread; nothing without DAMAGE.
    std::shared_ptr<void> watchChanges(std::function<void()> onNews) override;
    bool takeWindowsChanged() override;
    bool takeMonitorsChanged() override;

private:
    struct Impl;
    explicit X11ScreenGrabber(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> d;
};

// One short-lived connection: the monitors of `displayName` (empty: $DISPLAY).
std::optional<std::vector<MonitorInfo>> listMonitors(const QString& displayName = {}, QString* error = nullptr);

} // namespace vornix::platform::x11
