#pragma once
// webrtcbin's signals and the pipeline's bus, hopped to the main thread. The handlers run on
// GStreamer's threads: they only read the values the signal carries and post them; the listener
// hears of them on the main thread while it lives.
#include "VornixCore/media/DataChannel.h"
#include "VornixCore/media/WebRTCTypes.h"

#include <QString>

#include <memory>
#include <vector>

typedef struct _GstElement GstElement;

namespace vornix::media {

// One ERROR message of a pipeline: the element that posted it and its text.
struct PipelineError {
    QString element;
    QString message;
    bool operator==(const PipelineError&) const = default;
};

// Main thread.
class WebrtcbinListener {
public:
    virtual ~WebrtcbinListener() = default;
    virtual void webrtcbinNegotiationNeeded() = 0;
    virtual void webrtcbinIceCandidate(IceCandidate candidate) = 0; // sdpMid not yet filled in
    virtual void webrtcbinIceGatheringState(IceGatheringState state) = 0;
    virtual void webrtcbinIceConnectionState(IceConnectionState state) = 0;
    virtual void webrtcbinSignalingState(SignalingState state) = 0;
    virtual void webrtcbinDataChannel(std::shared_ptr<DataChannel> channel) = 0;
    virtual void pipelineError(const PipelineError& error) = 0;
    // An element's latency changed (a track was added, a jitter buffer grew): the pipeline's
    // latency must be worked out again, or the RTP sessions added later never learn it.
    virtual void pipelineLatencyChanged() = 0;
};

// Connects the signals of `webrtc`; returns their handler ids on `webrtc`.
std::vector<unsigned long> connectWebrtcbinSignals(GstElement* webrtc, std::weak_ptr<WebrtcbinListener> listener);

// Watches `pipeline`'s bus: errors and warnings are logged, errors also go to the listener.
// Nothing waits on the bus.
void watchPipelineBus(GstElement* pipeline, std::weak_ptr<WebrtcbinListener> listener);

SignalingState signalingStateFromGst(int gstState);

} // namespace vornix::media
