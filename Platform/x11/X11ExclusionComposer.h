#pragma once
// Leaves excluded windows out of a picture: each of their rectangles is rebuilt from the desktop
// background and the windows that are not left out, bottom to top, from each window's own contents
// (Composite), or painted over with the desktop background where Composite is missing.
//
// Under a compositing manager the screen is the compositor's last painted picture, which lags the
// window stack: a window that moved, closed or was unmapped may still show where the stack no
// longer has it. There, while anything may be left out, the whole picture is rebuilt from the
// windows' own contents, so no lag of the compositor can show.
// Used on the grabber's thread.
#include "Platform/x11/X11Rect.h"
#include "Platform/x11/X11TopLevelWindows.h"

#include <QString>
#include <X11/Xlib.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace vornix::platform::x11 {

class GrabConnection;
class ShmPool;
class WindowExclusion;
struct ShmSegment;

class ExclusionComposer {
public:
    ExclusionComposer(GrabConnection& connection, std::shared_ptr<ShmPool> pool, const TopLevelWindows& windows,
                      const WindowExclusion& exclusion);
    ~ExclusionComposer();
    ExclusionComposer(const ExclusionComposer&) = delete;
    ExclusionComposer& operator=(const ExclusionComposer&) = delete;

    // Automatic redirection keeps the screen as it is and gives each top-level window its own
    // picture, which is what lets us show what lies behind a window we leave out.
    void redirect();
    // Leaves the excluded windows out of the picture of `area` in `data`; the reason when that
    // could not be done. `leaving`: the grabber leaves windows out of its pictures at all.
    std::optional<QString> leaveOutExcluded(uint8_t* data, int stride, const Rect& area, bool leaving);
    // Whether a compositing manager paints the screen (it owns the screen's _NET_WM_CM_Sn).
    bool compositorRunning();

private:
    int readPiece(Drawable drawable, Visual* visual, int depth, const Rect& area);
    Pixmap rootPixmap();
    void sampleBackground(const uint8_t* data, int stride, const Rect& area);
    void paintBackground(uint8_t* data, int stride, const Rect& grabArea, const Rect& r);
    std::vector<Rect> coveredBy(const CachedWindow& cw);
    void composeRegion(uint8_t* data, int stride, const Rect& grabArea, const Rect& r);
    std::optional<QString> takeScratch(const Rect& area);
    void rememberExcluded();

    GrabConnection& m_connection;
    Display* m_dpy;
    std::shared_ptr<ShmPool> m_pool;
    const TopLevelWindows& m_windows;
    const WindowExclusion& m_exclusion;
    std::shared_ptr<ShmSegment> m_scratch; // window and background pieces land here
    bool m_redirected = false;
    bool m_hasShape = false;
    uint32_t m_lastBackground = 0xFF000000u;
    std::vector<Rect> m_lastExcluded; // where windows left out of the last picture were
    Atom m_rootPmap = 0, m_esetroot = 0, m_compositorSelection = 0;
};

} // namespace vornix::platform::x11
