#pragma once
// Taps on the connection's ICE transport, made as the pipeline creates its transport elements:
// every packet from the peer counted for the liveness check, and a modelled network's packet
// filters (tests, tools) applied to what goes out and what comes in. Each returns the handler id
// of its element watch on the pipeline, disconnected at teardown.
#include "VornixCore/media/ConnectionOptions.h"
#include "VornixCore/media/connection/LivenessMonitor.h"

#include <memory>

typedef struct _GstElement GstElement;

namespace vornix::media {

// Every packet the ICE transport receives from the peer (RTP, RTCP, DTLS/SCTP) reaches `monitor`.
unsigned long tapPeerTraffic(GstElement* pipeline, std::shared_ptr<LivenessMonitor> monitor);

// Drops what `filter` rejects on the `pad` of every `factory` element the pipeline makes; its probes
// hold the filter until the pipeline lets them go.
unsigned long filterPackets(GstElement* pipeline, const char* factory, const char* pad,
                            std::shared_ptr<PacketFilter> filter);

} // namespace vornix::media
