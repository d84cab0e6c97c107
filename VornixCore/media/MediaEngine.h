#pragma once
// The process-wide side of the peer-connection engine: GStreamer start-up, the video codecs this
// machine can really send and receive, the DTLS certificate warm-up, the worker on which pipelines
// are torn down, and the replaceable audio hooks. Made once, never released; its worker is
// stopped and joined by shutDown() at quit.
#include "VornixCore/media/VideoCodecPolicy.h"

#include <QCoro/QCoroTask>

#include <cstdint>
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

// Audio hooks. By default each client joins the process-wide voice path (microphone through the
// echo canceller, received audio into the shared mixer). A hook replaces that for every client made
// afterwards (tests, tools):
//  - source: makes the element that produces one client's outgoing audio (any raw audio; the
//    branch converts to 48 kHz mono before Opus);
//  - sink: makes the element that takes one client's decoded received audio (raw audio).
// Both are called on the main thread at set-up with the client's peer id and return a new element
// (a floating reference is fine), or null to use the default.
using AudioElementFactory = std::function<GstElement*(const std::string& peerId)>;

// Network-path hooks, for tests and tools that model a lossy network: the outgoing one sees every
// packet a peer connection is about to put on the wire, the incoming one every packet it takes
// from the wire (STUN, DTLS, SRTP with its RTP header in clear, SRTCP); each returns false for
// those the network loses. Called on a streaming thread; read when a connection is made.
using PacketFilter = std::function<bool(const std::uint8_t* data, std::size_t size)>;
using OutgoingPacketFilter = PacketFilter;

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

    // ICE address restriction: when not empty, only these local addresses are gathered
    // (tests pin "127.0.0.1"). Read at client set-up.
    void setLocalAddresses(std::vector<std::string> addresses);
    std::vector<std::string> localAddresses() const;

    // How long a connected peer may stay silent (no RTP, RTCP or data) before it counts as gone.
    void setLivenessTimeoutMs(int ms);
    int livenessTimeoutMs() const;

    void setAudioSourceFactory(AudioElementFactory factory);
    void setAudioSinkFactory(AudioElementFactory factory);
    GstElement* makeAudioSource(const std::string& peerId) const; // the hook's element, or null
    GstElement* makeAudioSink(const std::string& peerId) const;   // the hook's element, or null
    void setOutgoingPacketFilter(OutgoingPacketFilter filter);
    OutgoingPacketFilter outgoingPacketFilter() const;
    void setIncomingPacketFilter(PacketFilter filter);
    PacketFilter incomingPacketFilter() const;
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
