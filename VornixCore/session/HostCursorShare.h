#pragma once
// The host's own pointer toward everyone watching, for the length of one share: the capture leaves
// the pointer out of the picture, so a tracker over the captured display sends its position (up to
// every 4 ms while it moves) and its look (when it changes) on every peer's "latency" channel, and
// each viewer draws it over the picture. Made when the share's input is set up, kept in the call's
// context and gone when the share stops or the call ends; nothing of it outlives the share.
//
// Main thread only: the tracker polls on the main thread, so its callbacks reach the peers'
// connections there.
#include "VornixCore/callflow/PeerSessionStore.h"
#include "VornixCore/collaboration/CursorTracker.h"

#include "Platform/Clock.h"
#include "Platform/CursorSource.h"

#include <QRect>

#include <cstdint>
#include <memory>

namespace vornix::session {

class HostCursorShare {
public:
    // Over a window the picture leaves out (`privacy`), the look goes out as the plain arrow.
    HostCursorShare(callflow::PeerSessionStore& peers, const QRect& displayFrame,
                    std::unique_ptr<platform::CursorSource> source, const collaboration::PointerPrivacy& privacy,
                    platform::Clock& clock);
    ~HostCursorShare();
    HostCursorShare(const HostCursorShare&) = delete;
    HostCursorShare& operator=(const HostCursorShare&) = delete;

    // What the input simulator silences while it moves the pointer for a remote peer.
    collaboration::CursorTracker& tracker() { return m_tracker; }
    // The captured display moved or changed size.
    void displayChanged(const QRect& frame) { m_tracker.updateDisplayFrame(frame); }

private:
    void broadcast(const QByteArray& data);

    callflow::PeerSessionStore& m_peers;
    collaboration::CursorTracker m_tracker;
    std::uint64_t m_sentPackets = 0;
    std::uint64_t m_sentLooks = 0;
};

} // namespace vornix::session
