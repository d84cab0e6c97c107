#pragma once
// webrtcbin's ICE agent set up for one connection: no UPnP while gathering, the machine's local
// addresses the engine chose, the STUN server and the TURN servers; and TURN servers added to a
// live connection (webrtcbin cannot remove servers). Server URIs carry credentials and are never
// logged.
#include "VornixCore/media/WebRTCClientProtocol.h"

#include <vector>

typedef struct _GstElement GstElement;

namespace vornix::media {

void setUpIceAgent(GstElement* webrtc, const std::vector<IceServer>& servers);
void addTurnServers(GstElement* webrtc, const std::vector<IceServer>& servers);

} // namespace vornix::media
