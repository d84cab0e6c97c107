#pragma once
// What a viewer does with a sharing host's own pointer (main thread): the window that shows the
// host's screen draws the pointer where the host's packets put it, with the look the host sends.
// Nothing happens without a window for that host.
#include "VornixCore/collaboration/CursorPackets.h"

#include <QString>

namespace vornix::session {

class HostPointerWindows {
public:
    virtual ~HostPointerWindows() = default;

    virtual void hostCursorMoved(const QString& peerId, const collaboration::CursorPositionPacket& packet) = 0;
    virtual void hostCursorLook(const QString& peerId, const collaboration::CursorMessage& message) = 0;
};

} // namespace vornix::session
