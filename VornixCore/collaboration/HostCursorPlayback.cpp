/*
 * Passes the host's packets and messages on to the feed, which drives the interpolator, and
 * answers the drawing thread from that interpolator. Positions are computed for each call, while
 * the picture is converted to packed BGRA bytes once per version and then served from the cached
 * look.
 */
#include "VornixCore/collaboration/HostCursorPlayback.h"

#include "VornixCore/events/VUru.h"

#include <QImage>

#include <cstring>
#include <memory>
#include <vector>

namespace vornix::collaboration {

// Members are built in declaration order, so m_interpolator must stay declared before m_feed,
// which keeps a reference to it.
HostCursorPlayback::HostCursorPlayback(platform::Clock& clock) : m_interpolator(clock), m_feed(m_interpolator) {}

void HostCursorPlayback::apply(const CursorPositionPacket& packet)
{
    // Counts arrivals, including packets the feed then drops for a value that is not finite.
    ++m_receivedPackets;
    m_feed.apply(packet);
}

void HostCursorPlayback::apply(const CursorMessage& message)
{
    m_feed.apply(message);
}

media::CursorAppearance HostCursorPlayback::appearance() const
{
    // Fetched before m_lookLock is taken, so the interpolator's own locks are not nested inside
    // it.
    const auto look = m_interpolator.appearance();
    std::lock_guard guard(m_lookLock);
    // m_haveLook keeps the first call from matching the version of a default-made m_look that was
    // never filled.
    if (m_haveLook && m_look.version == look.version) {
        m_look.hidden = look.hidden; // hiding keeps the picture and its version
        return m_look;
    }
    media::CursorAppearance out;
    out.version = look.version;
    out.hidden = look.hidden;
    out.hotspot = look.hotspot;
    out.size = look.size;
    if (!look.image.isNull()) {
        const QImage argb = look.image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        const int w = argb.width();
        const int h = argb.height();
        // Rows are packed without padding, four bytes a pixel: a 32x32 picture takes 4096 bytes
        // and its row 2 starts at byte 256. Copying row by row keeps this independent of QImage's
        // own stride.
        auto bytes = std::make_shared<std::vector<std::uint8_t>>(size_t(w) * size_t(h) * 4);
        for (int y = 0; y < h; ++y) {
            // 0xAARRGGBB words are B, G, R, A bytes in memory on this (little-endian) machine.
            std::memcpy(bytes->data() + size_t(y) * size_t(w) * 4, argb.constScanLine(y), size_t(w) * 4);
        }
        out.bgra = std::move(bytes);
        out.pixelWidth = w;
        out.pixelHeight = h;
    }
    m_look = out;
    m_haveLook = true;
    return out;
}

std::optional<QPointF> HostCursorPlayback::interpolate(double localTimeSeconds) const
{
    const auto p = m_interpolator.interpolate(localTimeSeconds);
    if (!p) {
        return std::nullopt;
    }
    return QPointF(p->x, p->y);
}

} // namespace vornix::collaboration
