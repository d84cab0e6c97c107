#pragma once
// The screen as the capture sees it: monitors, top-level windows, pictures of a rectangle with
// chosen windows left out, and change tracking. The X11 grabber is the real one; the capture's
// logic takes any grabber through a factory, so it can run without a display server.
//
// A grabber is used from one thread at a time (the capture queue). Images it hands out may be
// released on any thread.
#include "Platform/WindowIdentity.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace vornix::platform {

struct MonitorInfo {
    uint32_t id = 0; // stable while the monitor exists
    QString name;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool primary = false; // exactly one monitor of a list is primary (the first when none is marked)
    bool operator==(const MonitorInfo&) const = default;
};

// One top-level window, bottom to top. `id` is the application's own window (the client) when
// one is known, else the top-level window itself; `frameId` is always the top-level window.
struct TopLevelWindow {
    uint32_t id = 0;
    uint32_t frameId = 0;
    QString wmClass;       // WM_CLASS class part (the application id)
    QString wmInstance;    // WM_CLASS instance part
    QString applicationId; // desktop-file id the window announces, else its WM_CLASS (WindowIdentity)
    int x = 0;             // outer rectangle in root coordinates, border included
    int y = 0;
    int width = 0;
    int height = 0;
    bool viewable = false;
    bool overrideRedirect = false;
    bool notification = false;     // a notification banner (by its window type)
    bool neverCaptured = false;    // its owner marked it as never part of any capture
    std::vector<WindowLink> links; // the other applications X ties it to
};

// The property a window carries (any type, any value) while it must never be part of any capture:
// viewers of a shared screen, camera pictures, toasts and the like. Read on the window itself
// and on the top-level window holding it.
inline constexpr const char* kNeverCapturedProperty = "_VORNIX_CAPTURE_NONE";

// Which windows a grab leaves out, judged on the window stack read in the same moment as the
// picture.
using ExclusionRule = std::function<bool(const TopLevelWindow&)>;

// Pixels in memory order B, G, R and a fourth byte as the server gave it (undefined at depth 24:
// read it as 255), rows `stride` bytes apart. `owner` keeps the memory alive.
struct GrabbedImage {
    uint8_t* data = nullptr;
    int width = 0;
    int height = 0;
    int stride = 0;
    std::shared_ptr<void> owner;
};

struct GrabResult {
    enum class Status {
        ok,
        failed,          // no picture this time (try again later)
        exclusionFailed, // a picture was taken but the excluded windows could not be left out of it
    };
    Status status = Status::failed;
    GrabbedImage image; // ok only
    QString reason;     // failed, exclusionFailed
    // ok only: the windows (client and top-level ids) the picture leaves out.
    std::set<uint32_t> leftOut;

    static GrabResult ok(GrabbedImage image, std::set<uint32_t> leftOut = {})
    {
        return {Status::ok, std::move(image), {}, std::move(leftOut)};
    }
    static GrabResult failed(const QString& why) { return {Status::failed, {}, why, {}}; }
    static GrabResult exclusionFailed(const QString& why) { return {Status::exclusionFailed, {}, why, {}}; }
};

class ScreenGrabber {
public:
    virtual ~ScreenGrabber() = default;

    // The connection broke (the server went away); every call after this does nothing.
    virtual bool isLost() const = 0;
    virtual std::vector<MonitorInfo> monitors() = 0;
    // Top-level windows in stacking order, bottom first; nothing when the list could not be read
    // reliably.
    virtual std::optional<std::vector<TopLevelWindow>> windows() = 0;
    // Windows (client or top-level ids) to leave out of every later grab.
    virtual void setExcludedWindows(const std::set<uint32_t>& ids) = 0;
    // Besides those ids, every later grab leaves out the windows `rule` names on the window stack
    // as it is when the picture is taken (nothing moves between the two reads). An empty rule
    // leaves out only the ids.
    virtual void setExclusionRule(ExclusionRule rule) = 0;
    // The rectangle of the screen as a picture, without the excluded windows.
    virtual GrabResult grab(int x, int y, int width, int height) = 0;
    // Reads pending events. True when the rectangle may have changed since the last call (always
    // true on the first call).
    virtual bool takeChanges(int x, int y, int width, int height) = 0;
    // Whether the window stack or the monitor set changed since the last call.
    virtual bool takeWindowsChanged() = 0;
    virtual bool takeMonitorsChanged() = 0;
    // Reads what the server sent so far without taking it: true when any of it may change the next
    // picture (the take...() calls still report it). False where the grabber cannot tell.
    virtual bool readNews() { return false; }
    // Calls `onNews` on the calling thread (which runs an event loop) whenever something may have
    // changed that the take...() calls report, or the connection broke, until the returned handle
    // is dropped on that thread. Nothing when the grabber cannot tell: then the caller asks
    // takeChanges() at every frame.
    virtual std::shared_ptr<void> watchChanges(std::function<void()> onNews)
    {
        (void)onNews;
        return nullptr;
    }
};

// Opens a grabber; nothing, with the reason, when the display cannot be reached.
using ScreenGrabberFactory = std::function<std::unique_ptr<ScreenGrabber>(QString* error)>;

// The system's grabbers, on the display `displayName` (empty: the session's own).
ScreenGrabberFactory systemScreenGrabber(const QString& displayName = {});
// The system's monitors, read over a short-lived connection; nothing, with the reason, when the
// display cannot be reached.
std::optional<std::vector<MonitorInfo>> systemMonitors(const QString& displayName = {}, QString* error = nullptr);

// The first monitor becomes primary when none is marked (many servers mark none).
void markPrimaryMonitor(std::vector<MonitorInfo>& monitors);

} // namespace vornix::platform
