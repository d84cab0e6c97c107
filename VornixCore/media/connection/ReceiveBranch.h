#pragma once
// The receive side of one connection, mirroring its send branches: each stream the peer starts
// (webrtcbin's pad-added, on a streaming thread) gets a decode branch on the line its payload
// type names.
//   video: depayloader ! queue ! decoder ! videoconvert ! capsfilter(I420) ! appsink -> the line's receive track
//          (the appsink never waits for the clock: a picture goes on as soon as it is decoded)
//   audio: rtpopusdepay ! opusdec ! audioconvert ! audioresample ! <the client's audio sink>
// A stream on no known line goes into a fakesink. Everything the streaming thread needs is given
// when the branches are made (the pipeline, the lines, the audio sink), never read from the
// connection, which may close meanwhile.
#include "Platform/CallbackSlot.h"
#include "Platform/Clock.h"
#include "VornixCore/media/connection/RtpTransceiver.h"
#include "VornixCore/media/connection/ScreenJitterBuffer.h"
#include "VornixCore/media/stats/KeyFrameAsks.h"
#include "VornixCore/media/stats/ReceiveLoad.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

typedef struct _GstElement GstElement;
typedef struct _GstPad GstPad;

namespace vornix::media {

// Readies a received video stream's depayloader: after a lost packet it shows no picture until
// the next key frame, and asks the sender for one (KeyFrameAsks paces the asks).
void prepareVideoDepayloader(GstElement* depayloader);

class ReceiveBranches : public std::enable_shared_from_this<ReceiveBranches> {
public:
    // Streaming thread: a decode branch for the line was linked; must only hop threads.
    using TrackStarted = std::function<void(std::shared_ptr<RtpTransceiver>, std::vector<std::string> streamIds)>;

    // Holds its own reference of `pipeline`; `audioSink` is consumed (null: received audio is
    // discarded). Each video stream's arrivals and decoded pictures are counted in `load` (may be
    // null). The asks for key frames read time from `clock`, which outlives the pipeline.
    ReceiveBranches(GstElement* pipeline, std::shared_ptr<TransceiverList> lines, GstElement* audioSink,
                    TrackStarted started, std::shared_ptr<ReceiveLoad> load = nullptr,
                    const platform::Clock& clock = platform::Clock::system());
    ~ReceiveBranches();
    ReceiveBranches(const ReceiveBranches&) = delete;
    ReceiveBranches& operator=(const ReceiveBranches&) = delete;

    // Connects webrtcbin's pad-added to these branches (the handler keeps them alive until it is
    // disconnected). Returns the handler id on `webrtc`.
    unsigned long connectTo(GstElement* webrtc);

    // Gives the screen's stream a jitter buffer of its own (ScreenJitterBuffer) once its first
    // packet names its line; the other streams keep the connection's. Returns the handler id on
    // the pipeline.
    unsigned long tuneJitterBuffers();
    // Main thread, once a second: how long the screen's buffer waits for a missing packet, from
    // what it counted and the path's round trip (seconds; none when unknown), and how often the
    // video streams ask for a key frame.
    void tuneScreenWait(std::optional<double> pathRoundTrip);
    // Main thread: the screen's jitter buffer counters as last read (none before it has one).
    std::optional<JitterBufferFigures> screenRepair() const { return m_screenBuffer->figures(); }

    // Main thread, at the connection's close: no started stream is told of afterwards. Waits for
    // a report running on a streaming thread.
    void stopTelling() { m_started.reset(); }

    // Streaming thread.
    void onPadAdded(GstPad* pad);

private:
    // The client's audio sink and the reference held to it, once; null afterwards.
    GstElement* takeAudioSink();

    GstElement* m_pipeline; // own reference, released with these branches
    std::shared_ptr<TransceiverList> m_lines;
    platform::CallbackSlot<std::shared_ptr<RtpTransceiver>, std::vector<std::string>> m_started;
    std::shared_ptr<ReceiveLoad> m_load;
    const std::shared_ptr<ScreenJitterBuffer> m_screenBuffer = std::make_shared<ScreenJitterBuffer>();
    const std::shared_ptr<KeyFrameAsks> m_keyFrameAsks; // the video streams' asks for a key frame
    std::mutex m_sinkMutex;                             // guards m_audioSink
    GstElement* m_audioSink = nullptr;
};

} // namespace vornix::media
