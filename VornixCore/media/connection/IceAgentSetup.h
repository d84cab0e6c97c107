#pragma once
// webrtcbin's ICE agent set up for one connection: no UPnP while gathering, the machine's local
// addresses the client was given, the STUN server and the TURN servers; and TURN servers added to a
// live connection (webrtcbin cannot remove servers). Server URIs carry credentials and are never
// logged.
#include "VornixCore/media/WebRTCClientProtocol.h"

#include <string>
#include <vector>

typedef struct _GstElement GstElement;

namespace vornix::media {

// `localAddresses`: when not empty, the only ones gathered.
void setUpIceAgent(GstElement* webrtc, const std::vector<IceServer>& servers,
                   const std::vector<std::string>& localAddresses);
void addTurnServers(GstElement* webrtc, const std::vector<IceServer>& servers);

// The kernel's receive buffer of the connection's socket, asked for (the system may grant less).
// The default (about 200 KiB) overflows while a busy machine keeps the receiving thread waiting
// for a processor, and every datagram lost then makes SCTP slow the data channels down.
inline constexpr int kIceReceiveBufferBytes = 4 * 1024 * 1024;
// Asks for kIceReceiveBufferBytes on the connection's ICE transport once it exists (the transport
// applies it as its pair is chosen, or at once when chosen already); nothing before that. Main
// thread; may be called again.
void widenIceReceiveBuffer(GstElement* webrtc);

} // namespace vornix::media
