#pragma once
// The host's pointer as one viewer window draws it: the host's position packets and looks (through
// HostCursorFeed) feed an interpolator, and the video view asks it where and how to draw the
// pointer for the moment of each draw. Made with the window and kept for its life; a window that
// moves to a new connection of the same host keeps it, so the pointer does not jump.
//
// Threads: apply() on the main thread; appearance() and interpolate() from whichever thread draws
// (the interpolator holds its own locks; the drawn look is cached under m_lookLock).
#include "VornixCore/collaboration/CursorInterpolator.h"
#include "VornixCore/collaboration/CursorPackets.h"
#include "VornixCore/collaboration/HostCursorFeed.h"
#include "VornixCore/media/video/CursorSource.h"

#include "Platform/Clock.h"

#include <cstdint>
#include <mutex>

namespace vornix::collaboration {

class HostCursorPlayback final : public media::CursorSource {
public:
    explicit HostCursorPlayback(platform::Clock& clock = platform::Clock::system());

    void apply(const CursorPositionPacket& packet);
    void apply(const CursorMessage& message);

    // media::CursorSource
    media::CursorAppearance appearance() const override;
    std::optional<QPointF> interpolate(double localTimeSeconds) const override;

    uint64_t receivedPackets() const { return m_receivedPackets; }

private:
    mutable CursorInterpolator m_interpolator;
    HostCursorFeed m_feed;
    uint64_t m_receivedPackets = 0; // main thread only

    // The look in the drawing form, made again only when the interpolator's version moves on.
    mutable std::mutex m_lookLock; // guards m_look
    mutable media::CursorAppearance m_look;
    mutable bool m_haveLook = false;
};

} // namespace vornix::collaboration
