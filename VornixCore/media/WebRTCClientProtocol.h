#pragma once
// What the session controller, the peer sessions, the viewer window and the file-transfer adapters
// use of one peer-connection client, what the client reports back, and the replaceable maker of
// clients. Plain values only: the GStreamer-backed client lives behind this interface.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

// Records of neighbouring subsystems, defined in their own headers. The client's implementation
// includes those; users of this interface only pass them through.
namespace vornix::peer {
struct PeerID;
enum class PeerClientKind;
} // namespace vornix::peer

namespace vornix::events {
class SessionEventSink;
struct AudioSnapshotData;
} // namespace vornix::events

namespace vornix::stats {
enum class VideoQualityMode;
enum class PreferredCodec;
enum class ConnectionQuality;
struct ConnectionTypeChange;
struct SessionMetrics;
struct DetailedStats;
struct LiveStats;
} // namespace vornix::stats

namespace vornix::collaboration {
struct ClipboardMessage;
} // namespace vornix::collaboration

namespace vornix::media {

// ICE connection state, numbered as the peer-connection standard numbers it (new = 0 .. closed = 6).
enum class IceConnectionState {
    newState = 0,
    checking = 1,
    connected = 2,
    completed = 3,
    failed = 4,
    disconnected = 5,
    closed = 6,
};

// The state's name as logs and session events write it ("new", "checking", ...).
inline const char* iceConnectionStateName(IceConnectionState state)
{
    switch (state) {
    case IceConnectionState::newState: return "new";
    case IceConnectionState::checking: return "checking";
    case IceConnectionState::connected: return "connected";
    case IceConnectionState::completed: return "completed";
    case IceConnectionState::failed: return "failed";
    case IceConnectionState::disconnected: return "disconnected";
    case IceConnectionState::closed: return "closed";
    }
    return "unknown";
}

// One ICE server as the account service hands it out. Credentials never reach a log.
struct IceServer {
    QStringList urls;
    std::optional<QString> username;
    std::optional<QString> credential;

    bool operator==(const IceServer&) const = default;
};

// One ICE candidate: the candidate line, its m-line index and its optional media id.
struct IceCandidate {
    QString sdp;
    std::int32_t sdpMLineIndex = 0;
    std::optional<QString> sdpMid;

    bool operator==(const IceCandidate&) const = default;
};

enum class SdpType { offer, pranswer, answer, rollback };

struct SessionDescription {
    SdpType type = SdpType::offer;
    QString sdp;

    bool operator==(const SessionDescription&) const = default;
};

// Handles to local or remote media tracks, owned by the client that made them.
class MediaTrack {
public:
    virtual ~MediaTrack() = default;
    virtual QString trackId() const = 0;
    virtual bool isEnabled() const = 0;
};

class VideoTrack : public MediaTrack {};
class AudioTrack : public MediaTrack {};

using VideoTrackPtr = std::shared_ptr<VideoTrack>;
using AudioTrackPtr = std::shared_ptr<AudioTrack>;

// Where decoded remote frames go (the video view); defined with the renderer.
class VideoRenderer;
// One captured screen frame as the capture queue hands it over; defined with the frame push.
class PixelBuffer;

class WebRTCClientProtocol;

// What a client reports to the session controller. Every callback has an empty default; the four
// the controller must handle (connection state, remote screen track, remote audio track, control
// data) are still given defaults here so that test doubles stay small.
//
// Threads: the latency channel's ticks, pings and pongs reach webRTCClientDidReceiveLatencyData on
// the channel's own thread, at once (a ping is answered there, however busy the main thread is);
// the client is alive for the whole call. Likewise each control-channel message is first offered to
// webRTCClientTakesDataOnChannelThread on the channel's thread, while none of that channel's earlier
// messages still waits for the main thread; one it takes never reaches webRTCClientDidReceiveData.
// Every other callback, the latency channel's other
// messages included, arrives on the main thread, each channel's messages in order through its
// bounded queue. Implementations that hop must not assume the client is still alive after the hop
// (look it up again by peer id).
class WebRTCClientDelegate {
public:
    virtual ~WebRTCClientDelegate() = default;

    virtual void webRTCClientDidChangeConnectionState(WebRTCClientProtocol&, IceConnectionState) {}
    virtual void webRTCClientDidChangeConnectionType(WebRTCClientProtocol&, const stats::ConnectionTypeChange&) {}
    virtual void webRTCClientDidReceiveVideoTrack(WebRTCClientProtocol&, const VideoTrackPtr&) {}
    virtual void webRTCClientDidReceiveWebcamTrack(WebRTCClientProtocol&, const VideoTrackPtr&) {}
    virtual void webRTCClientDidReceiveAudioTrack(WebRTCClientProtocol&, const AudioTrackPtr&) {}
    virtual void webRTCClientDidReceiveData(WebRTCClientProtocol&, const QByteArray&) {}
    virtual bool webRTCClientTakesDataOnChannelThread(WebRTCClientProtocol&, const QByteArray&) { return false; }
    // The ink channel's messages are offered here first, on the channel's thread, in order; one
    // taken never reaches webRTCClientDidReceiveInkData.
    virtual bool webRTCClientTakesInkOnChannelThread(WebRTCClientProtocol&, const QByteArray&) { return false; }
    virtual void webRTCClientDidReceiveLatencyData(WebRTCClientProtocol&, const QByteArray&) {}
    virtual void webRTCClientDidReceiveClipboardMessage(WebRTCClientProtocol&, const collaboration::ClipboardMessage&)
    {
    }
    virtual void webRTCClientDidReceiveClipboardRequest(WebRTCClientProtocol&) {}
    virtual void webRTCClientDidReceiveInkData(WebRTCClientProtocol&, const QByteArray&) {}
    virtual void webRTCClientDidReceiveClickData(WebRTCClientProtocol&, const QByteArray&) {}
    virtual void webRTCClientDidReceiveTossletControl(WebRTCClientProtocol&, const QByteArray&) {}
    virtual void webRTCClientDidReceiveTossletBinary(WebRTCClientProtocol&, const QByteArray&) {}
    virtual void webRTCClientTossletChannelDidClose(WebRTCClientProtocol&) {}
    // The other side closed this connection (its control channel closed under us, which our own
    // close never reports): the peer hung up or quit, whether or not its call-end reached us.
    // Reported once per connection.
    virtual void webRTCClientPeerDidCloseConnection(WebRTCClientProtocol&) {}
    virtual void webRTCClientDataChannelsDidOpen(WebRTCClientProtocol&) {}
    virtual void webRTCClientTossletBufferAmountLow(WebRTCClientProtocol&) {}
    virtual void webRTCClientDidGenerateCandidate(WebRTCClientProtocol&, const IceCandidate&) {}
    virtual void webRTCClientDidRequestICERestart(WebRTCClientProtocol&) {}
    virtual void webRTCClientDidDetectPoorConnection(WebRTCClientProtocol&) {}
    virtual void webRTCClientDidReduceQuality(WebRTCClientProtocol&) {}
    virtual void webRTCClientDidRequestCaptureFpsChange(WebRTCClientProtocol&, int /*fps*/) {}
    virtual void webRTCClientDidRequestRenegotiation(WebRTCClientProtocol&, const QString& /*reason*/) {}
    // An element of the media pipeline failed (an encoder, a decoder, the transport): `element`
    // names it, `message` is its error text. The call goes on; what broke may not recover.
    virtual void webRTCClientDidReportMediaError(WebRTCClientProtocol&, const QString& /*element*/,
                                                 const QString& /*message*/)
    {
    }
};

// The client's operations come in four roles, so a test double implements only the role the
// code under test uses: negotiation (the session controller's peer negotiation), channels (the
// routers and the file-transfer adapters), tracks (the share and the viewer window) and statistics
// (the quality and statistics views). Made on the main thread through WebRTCClientFactory::make();
// used on the main thread except where a member says otherwise.

// What became of a remote offer handed to `handleRemoteOffer`.
enum class RemoteOfferOutcome {
    set,     // it is the remote description now; an answer follows
    ignored, // it collided with our own offer, which stands
    failed,  // it was refused or could not be set
};

// Set-up, negotiation and tear-down of the connection.
class NegotiationRole {
public:
    virtual ~NegotiationRole() = default;

    // Lifecycle.
    // Whether `setup` can run now without waiting for the media stack to start, and the wait for
    // it otherwise (main thread); a client without a media stack of its own is always ready.
    virtual bool isMediaReady() const { return true; }
    virtual QCoro::Task<void> whenMediaReady() { co_return; }
    virtual void setup(bool isHost, const std::vector<IceServer>& iceServers, bool forceRelay) = 0;
    virtual void close() = 0;
    virtual void updateICEServers(const std::vector<IceServer>& iceServers) = 0;

    // Each result is delivered on the main thread. Descriptions come back already rewritten and
    // set as the local description; none on any failure, including a step that never completes
    // within its time limit.
    virtual QCoro::Task<std::optional<SessionDescription>> createOffer() = 0;
    virtual QCoro::Task<std::optional<SessionDescription>> createAnswer() = 0;
    virtual QCoro::Task<std::optional<SessionDescription>> createRestartOffer() = 0;
    virtual QCoro::Task<bool> setRemoteDescription(SessionDescription description) = 0;
    virtual QCoro::Task<RemoteOfferOutcome> handleRemoteOffer(SessionDescription offer) = 0;
    // Added at once when a remote description exists, else buffered (with a bound) until one does.
    virtual void addCandidate(const IceCandidate& candidate) = 0;
};

// The six data channels. Sends may come from any thread; a message for a channel that is not open
// is dropped (nothing is queued).
class ChannelsRole {
public:
    virtual ~ChannelsRole() = default;

    virtual void sendData(const QByteArray& data) = 0;
    virtual void sendLatencyData(const QByteArray& data) = 0;
    virtual void sendClipboardData(const QByteArray& data) = 0;
    virtual void sendInkData(const QByteArray& data) = 0;
    virtual void sendClickData(const QByteArray& data) = 0;
    virtual void sendRemoteControlState(bool enabled) = 0;
    virtual void sendTossletControlData(const QByteArray& data) = 0;
    virtual void sendTossletBinaryData(const QByteArray& data) = 0;
    virtual std::uint64_t tossletBufferedAmount() const = 0;
    virtual std::uint64_t inkBufferedAmount() const = 0;
    virtual bool controlChannelReady() const = 0;
    virtual bool latencyChannelReady() const = 0;
    // The largest message the peer accepts on a data channel.
    virtual std::int64_t remoteMaxMessageSize() const { return 262144; }
};

// Local and remote media tracks and the microphone.
class TracksRole {
public:
    virtual ~TracksRole() = default;

    // Capture queue: one screen frame for the shared-screen track. Timestamp in nanoseconds.
    virtual void pushFrame(const std::shared_ptr<const PixelBuffer>& frame, std::int64_t timestampNs) = 0;

    virtual bool addVideoTrack() = 0;
    virtual void removeVideoTrack() = 0;
    // The shared screen's pictures will be `width` x `height`: the screen line's encoder gets ready
    // for them before the first one (main thread; only while a screen track is set).
    virtual void prepareScreenEncoder(int width, int height) = 0;
    virtual bool addWebcamTrack(const VideoTrackPtr& track) = 0;
    virtual void removeWebcamTrack() = 0;
    virtual void addRenderer(const std::shared_ptr<VideoRenderer>& renderer, const VideoTrackPtr& track) = 0;
    virtual void deliverRemoteScreenTrack() = 0;
    virtual void deliverRemoteWebcamTrack() = 0;
    // Render thread: the first decoded frame was shown.
    virtual void recordFirstFrame() = 0;
    virtual VideoTrackPtr remoteVideoTrack() const = 0;
    virtual VideoTrackPtr remoteWebcamTrack() const = 0;
    virtual VideoTrackPtr sharedVideoTrack() const = 0;
    virtual bool hasPreNegotiatedWebcam() const = 0;

    virtual void setAudioMuted(bool muted) = 0;
    virtual void toggleAudioMute() = 0;
    virtual bool isAudioMuted() const = 0;
};

// Encoding choices and the statistics of the connection.
class StatisticsRole {
public:
    virtual ~StatisticsRole() = default;

    virtual void setQualityMode(stats::VideoQualityMode mode) = 0;
    virtual void setPreferredCodec(stats::PreferredCodec codec) = 0;
    virtual void setAdaptiveResolution(std::int32_t width, std::int32_t height) = 0;
    virtual void reapplyEncoderParams() = 0;
    virtual void resetAutoCodecCounters() = 0;

    // fetchLiveStats answers on the main thread; fetchAudioStats answers at once on the caller's
    // thread with a copy of the last audio snapshot (none without a peer connection).
    virtual void fetchLiveStats(std::function<void(const stats::LiveStats&)> completion) = 0;
    virtual void fetchAudioStats(std::function<void(const events::AudioSnapshotData*)> completion) = 0;

    virtual stats::VideoQualityMode qualityMode() const = 0;
    // Before setup only; at run time use setQualityMode(), which also applies it.
    virtual void setQualityModeValue(stats::VideoQualityMode mode) = 0;
    virtual bool isInMotionMode() const = 0;
    virtual void setInMotionMode(bool inMotion) = 0;
    virtual bool autoCodecSwitching() const = 0;
    virtual void setAutoCodecSwitching(bool switching) = 0;
    virtual stats::ConnectionQuality connectionQuality() const = 0;
    // Null until the statistics poll has produced figures.
    virtual std::shared_ptr<const stats::DetailedStats> latestDetailedStats() const = 0;
    virtual stats::SessionMetrics& metrics() = 0;
    virtual const stats::SessionMetrics& metrics() const = 0;
};

// One peer connection to one remote participant: the four roles and its identity.
class WebRTCClientProtocol : public NegotiationRole, public ChannelsRole, public TracksRole, public StatisticsRole {
public:
    ~WebRTCClientProtocol() override = default;

    // Tells clients apart for the life of the process: a client made after another went may get
    // its address, never its number. Never 0.
    std::uint64_t serial() const { return m_serial; }

    // Identity and wiring, set by the session controller before setup(). The delegate is held
    // weakly: the client never keeps its controller alive.
    virtual std::weak_ptr<WebRTCClientDelegate> delegate() const = 0;
    virtual void setDelegate(std::weak_ptr<WebRTCClientDelegate> delegate) = 0;
    virtual std::shared_ptr<events::SessionEventSink> eventSink() const = 0;
    virtual void setEventSink(std::shared_ptr<events::SessionEventSink> sink) = 0;
    virtual peer::PeerID peerId() const = 0;
    virtual void setPeerId(const peer::PeerID& peerId) = 0;
    virtual stats::PreferredCodec preferredCodec() const = 0;
    // Before setup only; at run time use setPreferredCodec(), which also applies it.
    virtual void setPreferredCodecValue(stats::PreferredCodec codec) = 0;
    virtual peer::PeerClientKind remoteClient() const = 0;
    virtual void setRemoteClient(peer::PeerClientKind kind) = 0;

private:
    static std::uint64_t nextSerial()
    {
        static std::atomic<std::uint64_t> last{0};
        return ++last;
    }
    const std::uint64_t m_serial = nextSerial();
};

using WebRTCClientPtr = std::shared_ptr<WebRTCClientProtocol>;

// The maker of clients. Runs on the main thread. The media engine installs its default (a plain
// GStreamer-backed client) at start; tests and automated runs may replace it, and every client made
// afterwards comes from the replacement. A client made here is destroyed on the main thread
// whichever thread drops its last reference.
class WebRTCClientFactory {
public:
    using Maker = std::function<WebRTCClientPtr()>;

    // A new client from the current maker; null while no maker is installed.
    static WebRTCClientPtr make()
    {
        const Maker& m = slot();
        return m ? m() : nullptr;
    }
    static Maker maker() { return slot(); }
    static void setMaker(Maker maker) { slot() = std::move(maker); }

private:
    static Maker& slot()
    {
        static Maker current;
        return current;
    }
};

} // namespace vornix::media
