/*
 * Takes a picture of a rectangle of the root window and returns it with its size, stride, pixels
 * and an owner that keeps those pixels alive. read() picks the way once from what the connection
 * offers: the server writes into a segment from the pool, or the reply is copied into a buffer of
 * its own. Either way the picture is accepted only with 32 bits per pixel, red under mask 0xFF0000
 * and blue under 0xFF.
 */
#include "Platform/x11/X11FrameReader.h"

#include "Platform/x11/X11Errors.h"
#include "Platform/x11/X11GrabConnection.h"
#include "Platform/x11/X11ShmPool.h"

#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

#include <cstring>

namespace vornix::platform::x11 {

FrameReader::FrameReader(GrabConnection& connection, std::shared_ptr<ShmPool> pool)
    : m_connection(connection)
    , m_pool(std::move(pool))
{
}

namespace {
// Writes through `failure` unchecked, so callers must pass a valid string even if they ignore the
// reason.
std::nullopt_t fail(QString* failure, const QString& why)
{
    *failure = why;
    return std::nullopt;
}
} // namespace

std::optional<GrabbedImage> FrameReader::read(const Rect& area, QString* failure)
{
    // The fourth bytes stay as the server gave them: every reader takes the colours only, and a
    // pass over the whole picture to set them would cost as much as the conversion that follows.
    return (m_connection.hasShm() && m_connection.rootDepth() >= 24) ? readShared(area, failure)
                                                                     : readCopied(area, failure);
}

// A failure here ends the read: it is not tried again by copying.
std::optional<GrabbedImage> FrameReader::readShared(const Rect& area, QString* failure)
{
    Display* dpy = m_connection.display();
    // The width is widened first so the product is not computed in int; 1920 by 1080 needs 8294400
    // bytes.
    const size_t bytes = static_cast<size_t>(area.w) * area.h * 4;
    auto seg = m_pool->take(bytes);
    if (!seg) {
        return fail(failure, QStringLiteral("no shared memory for the picture"));
    }
    XImage* img =
        XShmCreateImage(dpy, m_connection.rootVisual(), static_cast<unsigned>(m_connection.rootDepth()), ZPixmap,
                        nullptr, &seg->info, static_cast<unsigned>(area.w), static_cast<unsigned>(area.h));
    if (img == nullptr) {
        return fail(failure, QStringLiteral("the picture could not be made"));
    }
    img->data = seg->info.shmaddr;
    ErrorTrap trap(dpy);
    const Bool ok = XShmGetImage(dpy, m_connection.root(), img, area.x, area.y, AllPlanes);
    // Noted now because the header is destroyed before the result is judged.
    const bool layoutOk = img->bits_per_pixel == 32 && img->red_mask == 0xFF0000 && img->blue_mask == 0xFF;
    GrabbedImage out;
    out.width = area.w;
    out.height = area.h;
    out.stride = img->bytes_per_line;
    // Detaches the segment first, so destroying the header leaves alone the pixels that the
    // picture goes on using.
    img->data = nullptr;
    XDestroyImage(img);
    if (ok == 0 || trap.failed() || !layoutOk) {
        return fail(failure, QStringLiteral("the server gave no picture"));
    }
    out.data = reinterpret_cast<uint8_t*>(seg->info.shmaddr);
    // Sharing ownership keeps the segment from going away while the picture is still held.
    out.owner = seg;
    return out;
}

std::optional<GrabbedImage> FrameReader::readCopied(const Rect& area, QString* failure)
{
    Display* dpy = m_connection.display();
    ErrorTrap trap(dpy);
    XImage* img = XGetImage(dpy, m_connection.root(), area.x, area.y, static_cast<unsigned>(area.w),
                            static_cast<unsigned>(area.h), AllPlanes, ZPixmap);
    trap.sync();
    if (img == nullptr) {
        return fail(failure, QStringLiteral("the server gave no picture"));
    }
    if (img->bits_per_pixel != 32 || img->red_mask != 0xFF0000 || img->blue_mask != 0xFF) {
        XDestroyImage(img);
        return fail(failure, QStringLiteral("the picture has an unexpected pixel layout"));
    }
    auto buffer = std::shared_ptr<uint8_t[]>(new uint8_t[static_cast<size_t>(area.w) * area.h * 4]);
    for (int row = 0; row < area.h; ++row) {
        // The image steps by its own bytes_per_line while the buffer is packed: at width 100, row
        // 3 starts at byte 1200 of the buffer.
        std::memcpy(buffer.get() + static_cast<size_t>(row) * area.w * 4,
                    img->data + static_cast<size_t>(row) * img->bytes_per_line, static_cast<size_t>(area.w) * 4);
    }
    XDestroyImage(img);
    GrabbedImage out;
    out.width = area.w;
    out.height = area.h;
    out.stride = area.w * 4;
    out.data = buffer.get();
    out.owner = buffer;
    return out;
}

} // namespace vornix::platform::x11
