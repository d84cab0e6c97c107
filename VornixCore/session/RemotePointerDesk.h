#pragma once
// The remote participants' pointer on the host's shared display, for the length of one share: the
// marker is made when the share's input is set up, named after the call's first peer, shown
// through the host's overlays, fed by the input simulator's remote moves and by the viewers'
// cursor packets, and taken down when the share stops or the call ends. Packets that arrive while
// no share runs are dropped.
//
// Main thread only (the simulator reports its moves on the thread that hands it input, the main
// thread here).
#include "Platform/Clock.h"
#include "VornixCore/callflow/CallFlowMachine.h"
#include "VornixCore/callflow/ContactNames.h"
#include "VornixCore/callflow/PeerSessionStore.h"
#include "VornixCore/capture/CaptureTypes.h"
#include "VornixCore/collaboration/CursorPackets.h"
#include "VornixCore/collaboration/RemotePointerMarker.h"
#include "VornixCore/session/ChannelNotices.h"

#include <functional>
#include <memory>
#include <optional>

namespace vornix::collaboration {
class InputSimulator;
}

namespace vornix::session {

class HostOverlays;

class RemotePointerDesk final : public ViewerCursorNotices {
public:
    // `overlays` may be null: the marker is still kept and fed, nothing is drawn.
    RemotePointerDesk(callflow::PeerSessionStore& peerStore, const callflow::CallFlowMachine& callFlow,
                      const callflow::ContactNames& contacts, HostOverlays* overlays,
                      platform::Clock& clock = platform::Clock::system());
    ~RemotePointerDesk();
    RemotePointerDesk(const RemotePointerDesk&) = delete;
    RemotePointerDesk& operator=(const RemotePointerDesk&) = delete;

    // The share's input is set up: a fresh marker over `display` (the assumed 1920x1080 frame
    // when unknown), fed by `simulator`'s remote moves when there is one.
    void shareStarted(const std::optional<capture::CapturedDisplayInfo>& display,
                      collaboration::InputSimulator* simulator);
    // The share stopped or the call ended: the pointer goes. Nothing happens without a marker.
    void shareStopped();
    // A viewer's pointer sample from the latency channel.
    void viewerCursor(const QString& peerId, const collaboration::ViewerCursorPacket& packet) override;

    // The name the pointer starts with: the first peer's contact name, introduced name, "Guest"
    // or "Peer"; "Peer" without a first peer.
    QString firstName() const;
    // For a viewer: the name known for it (contact or introduced), and the one to show meanwhile.
    std::pair<std::optional<QString>, QString> names(const QString& peerId) const;

private:
    callflow::PeerSessionStore& m_peerStore;
    HostOverlays* m_overlays;
    platform::Clock& m_clock;
    const callflow::CallFlowMachine& m_callFlow;
    const callflow::ContactNames& m_contacts;
    std::shared_ptr<collaboration::RemotePointerMarker> m_marker;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

} // namespace vornix::session
