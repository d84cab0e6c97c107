#pragma once
// Inside the voice path: what a peer's link shares with the device's running generation and with
// the streaming threads that move its samples. Not for use outside the voice path.
#include "VornixCore/media/audio/VoiceProcessingAudioDevice.h"
#include "VornixCore/media/audio/VoiceStamps.h"

#include <gst/gst.h>

#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace vornix::media {

// Holds `value` (a new reference) in `slot`, letting go of what it held.
void setRef(GstElement*& slot, GstElement* value);

// Per-peer state, shared with the streaming-thread callbacks (they hold it through the appsink's
// user data, released by GStreamer when the callbacks are dropped).
struct VoicePeerLink::State {
    explicit State(QString id) : peerId(std::move(id)) {}
    ~State()
    {
        setRef(peerSendSrc, nullptr);
        setRef(mixerSrc, nullptr);
    }

    const QString peerId;
    std::atomic<bool> muted{false};
    StampState sendStamps;    // touched only by the capture branch's streaming thread
    StampState receiveStamps; // touched only by the peer's receive streaming thread

    std::mutex lock;                   // guards the two element slots below
    GstElement* peerSendSrc = nullptr; // appsrc in the peer's pipeline
    GstElement* mixerSrc = nullptr;    // appsrc in the running generation, in front of the mixer

    // Generation-side branch elements, touched only under the device's operation lock.
    GstPad* teePad = nullptr;
    GstPad* mixerPad = nullptr;
    std::vector<GstElement*> sendBranch;
    std::vector<GstElement*> receiveBranch;
};

using LinkStatePtr = std::shared_ptr<VoicePeerLink::State>;

GstCaps* voiceCaps();
// A live appsrc carrying voice PCM; it drops the oldest data rather than grow a backlog.
GstElement* makeVoiceAppSrc(const char* name);
// The engine side: each processed microphone sample on `appsink` goes on to the peer's pipeline.
void attachCapturedSamples(GstElement* appsink, const LinkStatePtr& state);

} // namespace vornix::media
