#pragma once
// The process-wide side of the peer-connection engine: GStreamer start-up, the video codecs this
// machine can really send and receive, the DTLS certificate warm-up, the worker on which pipelines
// are torn down, and the stand-in audio elements. Made once, never released; its worker is
// stopped and joined by shutDown() at quit. What one client's connections meet (addresses, audio,
// the network) is that client's own: ConnectionOptions.
#include "VornixCore/media/VideoCodecPolicy.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <string>
#include <vector>

typedef struct _GstElement GstElement;

namespace vornix::media {

// How one video codec is carried: the elements of its send and receive branches.
struct VideoCodecElements {
    std::string name;        // "VP8", "VP9", "H264"
    std::string encoder;     // "vp8enc", ...
    std::string payloader;   // "rtpvp8pay", ...
    std::string depayloader; // "rtpvp8depay", ...
    std::string decoder;     // "vp8dec", ...
};

class MediaEngine {
public:
    static MediaEngine& shared(); // thread-safe one-time set-up
    // Makes the shared engine and warms its certificate on a pool thread (application start):
    // whoever asks for it meanwhile waits for that set-up to finish.
    static void prepareInBackground();
    // Whether GStreamer and the shared engine are up, so that a connection's set-up on the main
    // thread would not wait for them (main thread).
    static bool isReady();
    // Completes on the main thread once they are (at once when they already are), starting their
    // preparation on a pool thread if nobody has: a call placed while they start waits here, not
    // in a blocked main thread.
    static QCoro::Task<void> whenReady();

    // One of the codecs with a full send and receive path here (AV1 has no RTP payloader here and
    // is never listed).
    const VideoCodecElements* codec(const std::string& name) const;
    // The video sender capabilities the codec policy chooses from.
    std::vector<VideoCodecCapability> videoSenderCapabilities() const;
    // The encoder order the engine advertises ("Supported encoders" line).
    std::vector<std::string> supportedEncoders() const;

    // Generates the process's DTLS certificate on the engine's worker so the first call does not pay.
    void warmUp();

    // Runs `fn` on the engine's worker "com.vornix.media.engine" (pipelines go to NULL there, never
    // on main). After shutDown() it runs on the caller's thread.
    void runTeardown(std::function<void()> fn);
    // Application quit: finishes the teardowns already handed over and joins the worker.
    void shutDown();
    // The same for the shared engine, when one was made (quit does not make one to stop it), after a
    // background preparation under way has finished; none starts afterwards.
    static void shutDownIfStarted();
    // Whether the shared engine was made (nothing of a call's media exists before).
    static bool isStarted();

    // Stand-ins where nothing else is available: a silent live test source, a discarding sink.
    static GstElement* silentAudioSource();
    static GstElement* discardingAudioSink();

    MediaEngine(const MediaEngine&) = delete;
    MediaEngine& operator=(const MediaEngine&) = delete;

private:
    MediaEngine();
    void runOnWorker(std::function<void()> fn);
    struct State;
    State* m_state; // never released
    std::vector<VideoCodecElements> m_codecs;
};

} // namespace vornix::media
