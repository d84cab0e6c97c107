#pragma once
// What one received "control" or "latency" message means. Pure and stateless: a frame goes in,
// one typed route comes out; malformed or unlisted input routes to Unrecognized, never an error.
#include "VornixCore/collaboration/CursorPackets.h"
#include "VornixCore/collaboration/DataChannelMessage.h"
#include "VornixCore/collaboration/ViewerScreenInfo.h"

#include <QByteArray>
#include <QString>

#include <variant>

namespace vornix::collaboration {

// A renegotiation of the screen share ("request-renegotiation", or "request-reshare").
struct RenegotiationRequest {
    QString reason;
    friend bool operator==(const RenegotiationRequest&, const RenegotiationRequest&) = default;
};
// The viewer asks for control (true) or gives it back (false): the object carrying "remoteControl".
struct RemoteControlRequest {
    bool enabled = false;
    friend bool operator==(const RemoteControlRequest&, const RemoteControlRequest&) = default;
};
// A host that is sharing re-sends its screen-share offer ("request-reshare-legacy").
struct LegacyReshareRequest {
    friend bool operator==(const LegacyReshareRequest&, const LegacyReshareRequest&) = default;
};
// A notice of the control vocabulary that this channel does not use.
struct UnhandledMessage {
    friend bool operator==(const UnhandledMessage&, const UnhandledMessage&) = default;
};
struct Unrecognized {
    friend bool operator==(const Unrecognized&, const Unrecognized&) = default;
};

using ControlRoute = std::variant<RenegotiationRequest, SharingStatus, RemoteControlRequest, RemoteControlStateNotice,
                                  WebcamStopped, WebcamPrompt, LegacyReshareRequest, RequestMediaState, Unrecognized>;

// viewerCursor, hostCursor and cursorAppearance are the packet and message types themselves.
using LatencyRoute = std::variant<ViewerScreenInfo, ViewerCursorPacket, CursorPositionPacket, CursorMessage, MuteStatus,
                                  SharingStatus, RemoteControlPermission, UnhandledMessage, Unrecognized>;

namespace DataChannelRouter {
// The control channel: session notices first; then the receive-only shapes by "type"; then the
// remote-control request object. A mute-status, remote-control-permission or request-reshare
// notice is not taken as a notice here.
ControlRoute routeControl(const QByteArray& frame);
// The latency channel, first reader that answers: screen info, viewer packet, host packet,
// cursor update, then the control vocabulary.
LatencyRoute routeLatency(const QByteArray& frame);
} // namespace DataChannelRouter

} // namespace vornix::collaboration
