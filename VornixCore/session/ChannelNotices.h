#pragma once
// What the peers' "control" and "latency" channels hand on, one role per object that acts on it.
// Each is implemented by that object and given to the channel router; all are called on the main
// thread. A peer's request to start its connection again goes to the peer negotiation
// (PeerNegotiation::handleRenegotiationRequest).
#include "VornixCore/collaboration/CursorPackets.h"
#include "VornixCore/collaboration/DataChannelMessage.h"
#include "VornixCore/collaboration/ViewerScreenInfo.h"

#include <QByteArray>
#include <QString>

namespace vornix::media {
class ChannelsRole;
class WebRTCClientProtocol;
} // namespace vornix::media

namespace vornix::session {

// A viewer of this host's share asks for control or gives it up (the control desk).
class RemoteControlRequests {
public:
    virtual ~RemoteControlRequests() = default;
    virtual void handleRemoteControlRequest(const media::WebRTCClientProtocol& client, bool enabled) = 0;
};

// The size of a viewer's screen, for the pictures this host sends it (the share's capture).
class ViewerScreenNotices {
public:
    virtual ~ViewerScreenNotices() = default;
    virtual void handleViewerScreenInfo(const QString& peerId, const collaboration::ViewerScreenInfo& info) = 0;
};

// A viewer's pointer over this host's screen (the remote pointers).
class ViewerCursorNotices {
public:
    virtual ~ViewerCursorNotices() = default;
    virtual void viewerCursor(const QString& peerId, const collaboration::ViewerCursorPacket& packet) = 0;
};

// A sharing peer's status toward this side as its viewer (the viewer's share status). `via`: the
// channel it came on ("control" or "latency"); a stale copy is logged and dropped there.
class SharingStatusNotices {
public:
    virtual ~SharingStatusNotices() = default;
    virtual void applySharingStatus(const collaboration::SharingStatus& status, media::WebRTCClientProtocol& client,
                                    const QString& via) = 0;
};

// A sharing peer's answer to this side's control request (the viewer's consent).
class ControlAnswerNotices {
public:
    virtual ~ControlAnswerNotices() = default;
    virtual void handleRemoteControlState(collaboration::RemoteControlState state,
                                          const media::WebRTCClientProtocol& client) = 0;
    virtual void handleRemoteControlPermission(const QString& peerId, bool allowed) = 0;
};

// A peer's camera and microphone, and its question which media this side sends (the webcam desk).
class PeerMediaNotices {
public:
    virtual ~PeerMediaNotices() = default;
    // "webcam-stopped" and "webcam-prompt"; false for anything else or undecodable data.
    virtual bool handleWebcamDataMessage(const QByteArray& data, media::WebRTCClientProtocol& client) = 0;
    // What is live here, to one peer over its channels: the share's status (unless `withSharing`
    // is false) and the camera's prompt. `peerId` names the peer in the log lines.
    virtual void announceActiveMedia(media::ChannelsRole& channels, const QString& peerId, bool withSharing) = 0;
    // The peer's microphone report.
    virtual void remoteMuteChanged(const QString& peerId, bool muted) = 0;
};

// The windows showing a sharing host's screen mark its microphone muted (the interface module's).
class HostMuteWindows {
public:
    virtual ~HostMuteWindows() = default;
    virtual void showRemoteMuted(const QString& peerId, bool muted) = 0;
};

} // namespace vornix::session
