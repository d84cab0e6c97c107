/*
 * Edits a grabbed picture in place so that the windows left out vanish from it and what lies
 * beneath them shows. leaveOutExcluded() is the way in: it picks the regions to rebuild, and
 * composeRegion() paints each with the desktop background and then the remaining windows from
 * their own off-screen pictures. Every read goes through one shared-memory scratch segment, which
 * must be taken before composing. The background colour is sampled before anything is painted, and
 * the places of the windows left out are remembered afterwards for the next picture's sampling.
 */
#include "Platform/x11/X11ExclusionComposer.h"

#include "Platform/x11/X11Errors.h"
#include "Platform/x11/X11GrabConnection.h"
#include "Platform/x11/X11Pixels.h"
#include "Platform/x11/X11ShmPool.h"
#include "Platform/x11/X11TopLevelWindows.h"
#include "Platform/x11/X11WindowExclusion.h"

#include <QByteArray>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/shape.h>

#include <map>

namespace vornix::platform::x11 {

ExclusionComposer::ExclusionComposer(GrabConnection& connection, std::shared_ptr<ShmPool> pool,
                                     const TopLevelWindows& windows, const WindowExclusion& exclusion)
    : m_connection(connection)
    , m_dpy(connection.display())
    , m_pool(std::move(pool))
    , m_windows(windows)
    , m_exclusion(exclusion)
{
    m_rootPmap = XInternAtom(m_dpy, "_XROOTPMAP_ID", False);
    m_esetroot = XInternAtom(m_dpy, "ESETROOT_PMAP_ID", False);
    // The selection is named per screen: on screen 0 it is _NET_WM_CM_S0. A compositing manager
    // owns it while it runs, which compositorRunning() relies on.
    const QByteArray selection = "_NET_WM_CM_S" + QByteArray::number(DefaultScreen(m_dpy));
    m_compositorSelection = XInternAtom(m_dpy, selection.constData(), False);
    int eventBase = 0, errorBase = 0;
    m_hasShape = XShapeQueryExtension(m_dpy, &eventBase, &errorBase) != 0;
}

bool ExclusionComposer::compositorRunning()
{
    return XGetSelectionOwner(m_dpy, m_compositorSelection) != None;
}

std::optional<QString> ExclusionComposer::takeScratch(const Rect& area)
{
    // Four bytes a pixel: 1920x1080 needs 8294400 bytes. Widening the first factor keeps the
    // product out of int. Only a segment of exactly this size is kept, and each piece read later
    // lies within `area`, so it fits.
    const size_t bytes = static_cast<size_t>(area.w) * area.h * 4;
    if (!m_scratch || m_scratch->size != bytes) {
        m_scratch.reset();
        m_scratch = m_connection.hasShm() ? m_pool->take(bytes) : nullptr;
        if (!m_scratch) {
            return QStringLiteral("no shared memory to compose the picture in");
        }
    }
    return std::nullopt;
}

ExclusionComposer::~ExclusionComposer() = default;

// Has the server keep each top-level window's picture off screen, which is what lets
// composeRegion() read a window hidden under another. Calling it again after success does nothing.
void ExclusionComposer::redirect()
{
    if (!m_connection.hasComposite() || m_redirected || m_connection.lost()) {
        return;
    }
    ErrorTrap trap(m_dpy);
    XCompositeRedirectSubwindows(m_dpy, m_connection.root(), CompositeRedirectAutomatic);
    trap.sync();
    m_redirected = !trap.failed();
    // A compositing manager that redirected the windows itself still lets us name their pictures.
    if (!m_redirected && !compositorRunning()) {
        // With nobody redirecting, the windows have no pictures of their own to name, so composing
        // is limited to the background.
        m_connection.loseComposite();
    }
}

// Reads `area` (drawable coordinates) of `drawable` into the scratch segment; returns the stride,
// or 0 on failure.
int ExclusionComposer::readPiece(Drawable drawable, Visual* visual, int depth, const Rect& area)
{
    if (!m_scratch) {
        return 0;
    }
    XImage* img = XShmCreateImage(m_dpy, visual, static_cast<unsigned>(depth), ZPixmap, nullptr, &m_scratch->info,
                                  static_cast<unsigned>(area.w), static_cast<unsigned>(area.h));
    if (img == nullptr) {
        return 0;
    }
    // The server writes whole rows into the segment, so the rows must fit it. 32 bits a pixel is
    // required because the callers step and copy four bytes at a time.
    if (static_cast<size_t>(img->bytes_per_line) * area.h > m_scratch->size || img->bits_per_pixel != 32) {
        XDestroyImage(img);
        return 0;
    }
    img->data = m_scratch->info.shmaddr;
    ErrorTrap trap(m_dpy);
    // A request with a reply: its error, if any, has arrived when it returns.
    const Bool ok = XShmGetImage(m_dpy, drawable, img, area.x, area.y, AllPlanes);
    const int stride = img->bytes_per_line;
    // The pixels belong to the scratch segment, not to the image header, so they are detached
    // before the header is destroyed. The stride is saved first, as it goes with the header.
    img->data = nullptr;
    XDestroyImage(img);
    return (ok != 0 && !trap.failed()) ? stride : 0;
}

// Looks for the wallpaper's pixmap under two root properties and takes the first that holds one,
// or 0. Another client set the property, so the pixmap it names may already be freed; the caller
// has to trap errors when using it.
Pixmap ExclusionComposer::rootPixmap()
{
    for (Atom a : {m_rootPmap, m_esetroot}) {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(m_dpy, m_connection.root(), a, 0, 1, False, XA_PIXMAP, &type, &format, &count, &after,
                               &data)
                == Success
            && data != nullptr) {
            // Xlib returns 32-bit property items as unsigned longs, even where those are 8 bytes
            // wide, so the id is read as one.
            Pixmap p =
                (type == XA_PIXMAP && format == 32 && count == 1) ? reinterpret_cast<unsigned long*>(data)[0] : 0;
            XFree(data);
            if (p != 0) {
                return p;
            }
        }
    }
    return 0;
}

// The desktop's own colour where no window covers it (a solid root background), sampled from the
// grabbed picture: the colour most of the uncovered points show. Points where a window left out is
// or was at the last picture are not asked, since a compositor's lagging picture may still show
// it there. The previous sample when every point is covered.
void ExclusionComposer::sampleBackground(const uint8_t* data, int stride, const Rect& area)
{
    const auto inside = [](const Rect& r, int px, int py) {
        return px >= r.x && px < r.x + r.w && py >= r.y && py < r.y + r.h;
    };
    std::map<uint32_t, int> votes;
    for (int gy = 0; gy < 8; ++gy) {
        for (int gx = 0; gx < 8; ++gx) {
            // An 8x8 grid that reaches both edges: with a width of 1920 at x 0, gx 1 gives 274 and
            // gx 7 gives 1919, the last column. The same holds for rows.
            const int px = area.x + (area.w - 1) * gx / 7;
            const int py = area.y + (area.h - 1) * gy / 7;
            bool covered = false;
            for (const CachedWindow& cw : m_windows.windows()) {
                const TopLevelWindow& t = cw.info;
                if ((t.viewable || m_exclusion.isExcluded(t)) && inside(Rect{t.x, t.y, t.width, t.height}, px, py)) {
                    covered = true;
                    break;
                }
            }
            for (size_t i = 0; i < m_lastExcluded.size() && !covered; ++i) {
                covered = inside(m_lastExcluded[i], px, py);
            }
            if (!covered) {
                // The top byte is forced to opaque so that pixels differing only there vote
                // together: 0x00204060 and 0xFF204060 both count for 0xFF204060.
                ++votes[reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(py - area.y) * stride)[px - area.x]
                        | 0xFF000000u];
            }
        }
    }
    // Starting at 0 leaves the previous colour alone when there are no votes. On a tie the lower
    // colour value wins, as the map is walked in ascending order and a later one needs strictly
    // more votes.
    int best = 0;
    for (const auto& [colour, count] : votes) {
        if (count > best) {
            best = count;
            m_lastBackground = colour;
        }
    }
}

// Must come after sampleBackground(), which still needs the places from the picture before this
// one.
void ExclusionComposer::rememberExcluded()
{
    m_lastExcluded.clear();
    for (const CachedWindow& cw : m_windows.windows()) {
        if (cw.info.viewable && m_exclusion.isExcluded(cw.info)) {
            m_lastExcluded.push_back(Rect{cw.info.x, cw.info.y, cw.info.width, cw.info.height});
        }
    }
}

// Fills `r` from the wallpaper pixmap if it can, else with the sampled colour. Both `r` and
// `grabArea` are in root coordinates; the pixmap is read at those same coordinates.
void ExclusionComposer::paintBackground(uint8_t* data, int stride, const Rect& grabArea, const Rect& r)
{
    uint8_t* dst = data + static_cast<size_t>(r.y - grabArea.y) * stride + static_cast<size_t>(r.x - grabArea.x) * 4;
    if (Pixmap p = rootPixmap(); p != 0) {
        Window gr = 0;
        int gx = 0, gy = 0;
        unsigned int gw = 0, gh = 0, gb = 0, gd = 0;
        ErrorTrap trap(m_dpy);
        if (XGetGeometry(m_dpy, p, &gr, &gx, &gy, &gw, &gh, &gb, &gd) != 0 && (gd == 24 || gd == 32)) {
            const Rect piece = r.intersected(Rect{0, 0, static_cast<int>(gw), static_cast<int>(gh)});
            // The pixmap is used only if it covers `r` completely. With a pixmap 1920 wide, a
            // region 100 wide starting at x 1900 is cut to 20, so the solid colour is painted
            // instead.
            if (piece.w == r.w && piece.h == r.h) {
                if (int s = readPiece(p, m_connection.rootVisual(), static_cast<int>(gd), piece); s > 0) {
                    blit(reinterpret_cast<uint8_t*>(m_scratch->info.shmaddr), s, dst, stride, r.w, r.h);
                    return;
                }
            }
        }
    }
    fill(dst, stride, r.w, r.h, m_lastBackground);
}

// The parts of the screen `cw` covers, in root coordinates. A shaped window (rounded corners)
// covers only its shape: outside it its own picture still holds what lay beneath when the picture
// was made, which may be a window left out. Nothing when the window is gone.
std::vector<Rect> ExclusionComposer::coveredBy(const CachedWindow& cw)
{
    const TopLevelWindow& t = cw.info;
    const Rect outer{t.x, t.y, t.width, t.height};
    if (!m_hasShape) {
        return {outer};
    }
    ErrorTrap trap(m_dpy);
    int count = 0, ordering = 0;
    // A window that was never shaped comes back as its full rectangle, so it needs no case of its
    // own.
    XRectangle* rects = XShapeGetRectangles(m_dpy, t.frameId, ShapeBounding, &count, &ordering);
    std::vector<Rect> out;
    // The shape is relative to the window's inside corner, within its border.
    for (int i = 0; i < count && rects != nullptr; ++i) {
        // The window's x and y are its outer corner. With x 100 and a border of 2, a shape
        // rectangle at -2 lands on 100, the outer edge. Cutting to the outer rectangle drops any
        // shape that reaches beyond the window.
        const Rect r = outer.intersected(
            Rect{t.x + cw.border + rects[i].x, t.y + cw.border + rects[i].y, rects[i].width, rects[i].height});
        if (!r.empty()) {
            out.push_back(r);
        }
    }
    if (rects != nullptr) {
        XFree(rects);
    }
    trap.sync();
    return trap.failed() ? std::vector<Rect>{} : out;
}

// Rebuilds `r` from the desktop and the windows that are not left out, bottom to top.
void ExclusionComposer::composeRegion(uint8_t* data, int stride, const Rect& grabArea, const Rect& r)
{
    paintBackground(data, stride, grabArea, r);
    if (!m_connection.hasComposite()) {
        return;
    }
    for (const CachedWindow& cw : m_windows.windows()) {
        const TopLevelWindow& t = cw.info;
        // Windows of other depths are skipped, as their pixels are not the four-byte kind that is
        // copied here; the background or lower windows show in their place.
        if (!t.viewable || m_exclusion.isExcluded(t) || (cw.depth != 24 && cw.depth != 32)) {
            continue;
        }
        const Rect piece = r.intersected(Rect{t.x, t.y, t.width, t.height});
        if (piece.empty()) {
            continue;
        }
        const std::vector<Rect> covered = coveredBy(cw);
        if (covered.empty()) {
            continue;
        }
        ErrorTrap trap(m_dpy);
        // The id is picked on the client's side, so it is non-zero even when the server refuses
        // the request. Only the sync brings the error, for example for a window unmapped since the
        // list was made.
        const Pixmap pix = XCompositeNameWindowPixmap(m_dpy, t.frameId);
        trap.sync();
        if (trap.failed() || pix == 0) {
            continue;
        }
        // From root to window coordinates: for a window at 300,200, a piece at 350,220 starts at
        // 50,20 in its picture.
        const Rect local{piece.x - t.x, piece.y - t.y, piece.w, piece.h};
        // This overwrites what the scratch held, which is fine because the background and each
        // lower window were already copied into `data`.
        if (int s = readPiece(pix, cw.visual, cw.depth, local); s > 0) {
            const auto* read = reinterpret_cast<const uint8_t*>(m_scratch->info.shmaddr);
            for (const Rect& part : covered) {
                const Rect shown = piece.intersected(part);
                if (shown.empty()) {
                    continue;
                }
                uint8_t* dst = data + static_cast<size_t>(shown.y - grabArea.y) * stride
                               + static_cast<size_t>(shown.x - grabArea.x) * 4;
                // The scratch holds only `piece`, with its first pixel at the start, so source
                // offsets count from the piece's corner while destination offsets count from the
                // grabbed area's.
                const uint8_t* src =
                    read + static_cast<size_t>(shown.y - piece.y) * s + static_cast<size_t>(shown.x - piece.x) * 4;
                blit(src, s, dst, stride, shown.w, shown.h);
            }
        }
        XFreePixmap(m_dpy, pix);
    }
}

// Returns nothing on success, or the reason why no scratch memory could be had; in that case the
// picture has not been touched. Without a compositor or the composite extension, `leaving` makes
// no difference and only the rectangles of windows left out are rebuilt.
std::optional<QString> ExclusionComposer::leaveOutExcluded(uint8_t* data, int stride, const Rect& area, bool leaving)
{
    if (leaving && m_connection.hasComposite() && compositorRunning()) {
        // Whatever the compositor last painted, even a window it has not yet taken away: the
        // whole picture comes from the windows themselves.
        if (auto why = takeScratch(area)) {
            return why;
        }
        // Has to precede composing, which overwrites the grabbed pixels it samples.
        sampleBackground(data, stride, area);
        composeRegion(data, stride, area, area);
        rememberExcluded();
        return std::nullopt;
    }
    if (!m_exclusion.leavesOutAny()) {
        m_lastExcluded.clear();
        return std::nullopt;
    }
    bool any = false;
    for (const CachedWindow& cw : m_windows.windows()) {
        if (cw.info.viewable && m_exclusion.isExcluded(cw.info)
            && !area.intersected(Rect{cw.info.x, cw.info.y, cw.info.width, cw.info.height}).empty()) {
            any = true;
            break;
        }
    }
    if (!any) {
        // No window left out is in this picture, so the next sampling has no old places to avoid.
        m_lastExcluded.clear();
        return std::nullopt;
    }
    if (auto why = takeScratch(area)) {
        return why;
    }
    sampleBackground(data, stride, area);
    for (const CachedWindow& cw : m_windows.windows()) {
        const TopLevelWindow& t = cw.info;
        if (!t.viewable || !m_exclusion.isExcluded(t)) {
            continue;
        }
        const Rect r = area.intersected(Rect{t.x, t.y, t.width, t.height});
        if (!r.empty()) {
            // Where two windows left out overlap, the shared part is rebuilt twice with the same
            // sources, since composeRegion() skips both; their order does not matter.
            composeRegion(data, stride, area, r);
        }
    }
    rememberExcluded();
    return std::nullopt;
}

} // namespace vornix::platform::x11
