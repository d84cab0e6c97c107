#pragma once
// The peer-connection client: one PeerConnection (webrtcbin) per remote participant, driven by the
// session controller through WebRTCClientProtocol and reporting through WebRTCClientDelegate.
//
// Threads: everything runs on the main thread except pushFrame() (capture queue), the sends and
// readiness queries (any thread) and recordFirstFrame() (render thread). GStreamer's threads only
// post to the main thread, and reports to the delegate are made there through a weak delegate
// pointer, except what a data channel's thread takes at once (latency ticks, pings and pongs; a
// controller's input; ink), which reaches the delegate on that thread.
//
// A facade: it wires the connection's events and keeps the local tracks; the work is done by
// collaborators with one job each, sharing the client's context and lines: ClientConnection
// (building, replacing and dropping the connection, reading its lines), Negotiation (offers,
// answers, collisions, the candidate buffer), SendProfiles (codec policy, encodings, the screen
// sender), RemoteTracks, ConnectionDiagnostics (timeline, ICE failure, BUNDLE and transports),
// PathMonitor (selected pair, relay hysteresis and commit), ClientChannels and ScreenFeed.
//
// Statistics: a StatsPoll runs once per second while connected (audio every tick, video section
// with the adaptive quality engine at most every 4.5 s); its NetworkAdaptation carries the
// engine's actions out on the screen sender. Both reach the client through the roles of a
// PeerStatsHost, which the collaborators implement. Beside it, SendRate is the congestion control
// on every path (the quality engine stays on relayed paths only).
#include "VornixCore/events/SessionEventSink.h"
#include "VornixCore/media/ConnectionOptions.h"
#include "VornixCore/media/PeerConnection.h"
#include "VornixCore/media/SdpDocument.h"
#include "VornixCore/media/WebRTCClientProtocol.h"
#include "VornixCore/media/WebRTCTypes.h"
#include "VornixCore/media/audio/AudioManager.h"
#include "VornixCore/media/client/ClientChannels.h"
#include "VornixCore/media/client/ClientConnection.h"
#include "VornixCore/media/client/ClientContext.h"
#include "VornixCore/media/client/ClientLines.h"
#include "VornixCore/media/client/ConnectionDiagnostics.h"
#include "VornixCore/media/client/Negotiation.h"
#include "VornixCore/media/client/PathMonitor.h"
#include "VornixCore/media/client/RemoteTracks.h"
#include "VornixCore/media/client/ScreenFeed.h"
#include "VornixCore/media/client/SendProfiles.h"
#include "VornixCore/media/client/SendRate.h"
#include "VornixCore/media/stats/SendBranchControl.h"
#include "VornixCore/media/stats/StatsPoll.h"
#include "VornixCore/peer/PeerIdentity.h"
#include "VornixCore/stats/AdaptiveQualityEngine.h"
#include "VornixCore/stats/ConnectionQuality.h"
#include "VornixCore/stats/PathSnapshot.h"
#include "VornixCore/stats/SessionMetrics.h"
#include "VornixCore/stats/VideoQuality.h"

#include <QByteArray>

#include <memory>
#include <optional>
#include <vector>

namespace vornix::media {

class WebRTCClient final : public WebRTCClientProtocol,
                           public std::enable_shared_from_this<WebRTCClient>,
                           private NegotiationHost {
public:
    static constexpr std::size_t kMaxPendingCandidates = Negotiation::kMaxPendingCandidates;

    // The clock times the statistics poll, the setup metrics and the client's retries; `options`
    // say what its connections meet (the product's defaults: every address, the voice path, the
    // wire as it is).
    explicit WebRTCClient(platform::Clock& clock = platform::Clock::system(), ConnectionOptions options = {});
    ~WebRTCClient() override;

    // A client that is destroyed on the main thread whichever thread lets go of it last (the
    // capture queue holds clients while it pushes frames).
    static std::shared_ptr<WebRTCClient> create(platform::Clock& clock = platform::Clock::system(),
                                                ConnectionOptions options = {});
    // Makes WebRTCClientFactory::make() produce plain WebRTCClients through create().
    static void installAsDefaultMaker();

    // --- WebRTCClientProtocol -------------------------------------------------------------------
    std::weak_ptr<WebRTCClientDelegate> delegate() const override { return m_context.delegate; }
    void setDelegate(std::weak_ptr<WebRTCClientDelegate> delegate) override
    {
        m_context.delegate = std::move(delegate);
    }
    std::shared_ptr<events::SessionEventSink> eventSink() const override { return m_context.sink; }
    void setEventSink(std::shared_ptr<events::SessionEventSink> sink) override { m_context.sink = std::move(sink); }
    peer::PeerID peerId() const override { return m_peerId; }
    void setPeerId(const peer::PeerID& peerId) override { m_peerId = peerId; }
    stats::PreferredCodec preferredCodec() const override { return m_sendProfiles.preferredCodec(); }
    void setPreferredCodecValue(stats::PreferredCodec codec) override { m_sendProfiles.setPreferredCodecValue(codec); }
    peer::PeerClientKind remoteClient() const override { return m_sendProfiles.remoteClient(); }
    void setRemoteClient(peer::PeerClientKind kind) override { m_sendProfiles.setRemoteClient(kind); }

    void pushFrame(const std::shared_ptr<const PixelBuffer>& frame, std::int64_t timestampNs) override;

    void sendLatencyData(const QByteArray& data) override;
    void sendTossletControlData(const QByteArray& data) override;
    void sendTossletBinaryData(const QByteArray& data) override;
    std::uint64_t tossletBufferedAmount() const override;

    bool isMediaReady() const override;
    QCoro::Task<void> whenMediaReady() override;
    void setup(bool isHost, const std::vector<IceServer>& iceServers, bool forceRelay) override;
    void close() override;
    void updateICEServers(const std::vector<IceServer>& iceServers) override;

    QCoro::Task<std::optional<SessionDescription>> createOffer() override;
    QCoro::Task<std::optional<SessionDescription>> createAnswer() override;
    QCoro::Task<std::optional<SessionDescription>> createRestartOffer() override;
    QCoro::Task<bool> setRemoteDescription(SessionDescription description) override;
    QCoro::Task<RemoteOfferOutcome> handleRemoteOffer(SessionDescription offer) override;
    void addCandidate(const IceCandidate& candidate) override;

    bool addVideoTrack() override;
    void removeVideoTrack() override;
    void prepareScreenEncoder(int width, int height) override;
    bool addWebcamTrack(const VideoTrackPtr& track) override;
    void removeWebcamTrack() override;
    void addRenderer(const std::shared_ptr<VideoRenderer>& renderer, const VideoTrackPtr& track) override;
    void deliverRemoteScreenTrack() override;
    void deliverRemoteWebcamTrack() override;
    void recordFirstFrame() override;
    VideoTrackPtr remoteVideoTrack() const override { return m_remoteTracks.screen(); }
    VideoTrackPtr remoteWebcamTrack() const override { return m_remoteTracks.webcam(); }
    VideoTrackPtr sharedVideoTrack() const override { return m_localVideoTrack; }
    bool hasPreNegotiatedWebcam() const override { return m_lines.webcam != nullptr; }

    void setAudioMuted(bool muted) override;
    void toggleAudioMute() override;
    bool isAudioMuted() const override { return m_audioManager.muted(); }

    void sendData(const QByteArray& data) override;
    void sendClipboardData(const QByteArray& data) override;
    void sendInkData(const QByteArray& data) override;
    void sendClickData(const QByteArray& data) override;
    void sendRemoteControlState(bool enabled) override;
    bool controlChannelReady() const override;
    std::int64_t remoteMaxMessageSize() const override;
    bool latencyChannelReady() const override;
    std::uint64_t inkBufferedAmount() const override;

    void setQualityMode(stats::VideoQualityMode mode) override { m_sendProfiles.setQualityMode(mode); }
    void setPreferredCodec(stats::PreferredCodec codec) override { m_sendProfiles.setPreferredCodec(codec); }
    void setAdaptiveResolution(std::int32_t width, std::int32_t height) override;
    void reapplyEncoderParams() override;
    void resetAutoCodecCounters() override;

    void fetchLiveStats(std::function<void(const stats::LiveStats&)> completion) override;
    void fetchAudioStats(std::function<void(const events::AudioSnapshotData*)> completion) override;

    stats::VideoQualityMode qualityMode() const override { return m_sendProfiles.qualityMode(); }
    void setQualityModeValue(stats::VideoQualityMode mode) override { m_sendProfiles.setQualityModeValue(mode); }
    bool isInMotionMode() const override { return m_sendProfiles.isInMotionMode(); }
    void setInMotionMode(bool inMotion) override { m_sendProfiles.setInMotionMode(inMotion); }
    bool autoCodecSwitching() const override { return m_sendProfiles.autoCodecSwitching(); }
    void setAutoCodecSwitching(bool switching) override { m_sendProfiles.setAutoCodecSwitching(switching); }
    stats::ConnectionQuality connectionQuality() const override { return m_statsPoll->connectionQuality(); }
    std::shared_ptr<const stats::DetailedStats> latestDetailedStats() const override
    {
        return m_statsPoll->latestDetailedStats();
    }
    stats::SessionMetrics& metrics() override { return m_context.sessionMetrics; }
    const stats::SessionMetrics& metrics() const override { return m_context.sessionMetrics; }

    // --- Engine views and hooks ------------------------------------------------------------------
    std::shared_ptr<PeerConnection> peerConnection() const { return m_lines.connection; }
    bool isPolite() const { return m_negotiation.isPolite(); }
    bool hasRemoteDescription() const { return m_negotiation.hasRemoteDescription(); }
    std::size_t pendingCandidateCount() const { return m_negotiation.pendingCandidateCount(); }
    std::shared_ptr<RtpTransceiver> screenTransceiver() const { return m_lines.screen; }
    std::shared_ptr<RtpTransceiver> webcamTransceiver() const { return m_lines.webcam; }
    std::shared_ptr<DataChannel> channel(const std::string& label) const;
    bool isRelayed() const { return m_path.isRelayed(); }
    std::optional<stats::PathSnapshot> currentPath() const { return m_path.currentPath(); }
    std::optional<QString> bundleStatusString() const { return m_diagnostics.bundleStatusString(); }
    std::uint64_t pushCount() const { return m_screenFeed.pushCount(); }

    // The network adaptation.
    const SendRate& sendRate() const { return m_sendRate; }
    stats::AdaptiveQualityEngine& qualityEngine() { return m_sendProfiles.qualityEngine(); }
    // The screen line's encoding as the adaptation sets it; null without a screen sender.
    SendBranchControl* screenSender() { return m_sendProfiles.screenSender(); }
    void checkCandidatePair(const stats::StatReport& report, bool verbose)
    {
        m_path.checkCandidatePair(report, verbose);
    }
    void logBundleAndTransportStatus() { m_diagnostics.logBundleAndTransportStatus(); }

    // Clipboard messages: the collaboration layer decodes the channel's envelopes; until it plugs
    // in here, clipboard frames are logged and dropped.
    using ClipboardRouter = ClientChannels::ClipboardRouter;
    static void setClipboardRouter(ClipboardRouter router);

private:
    // The statistics poll (1 s on the main thread) and the congestion control run while connected.
    void startStatsPoller();
    void stopStatsPoller();

    // Capture queue: prints the line and records the warning on the main thread.
    void screenFeedWarning(const QString& line, const QString& eventText);

    PeerConnection::Events connectionEvents();
    void handleIceState(IceConnectionState state);
    // The profile a newly shared screen gets: the direct-path one, under the relayed step when relayed.
    void applyShareProfile();
    // Puts the shared screen and the camera back on the lines of a re-created connection.
    void reattachLocalTracks();

    // --- NegotiationHost ---
    bool isHost() const override { return m_connection.isHost(); }
    bool replaceConnection() override;
    void remoteDescriptionApplied(SdpType type, const SdpDocument& remote) override;

    platform::Clock& m_clock;
    const ConnectionOptions m_options;
    peer::PeerID m_peerId; // main thread

    // Local media (main thread).
    std::shared_ptr<FrameVideoTrack> m_localVideoTrack;
    std::shared_ptr<FrameVideoTrack> m_webcamTrack;
    AudioManager m_audioManager;

    // Shared by the collaborators below, which are declared after them.
    ClientContext m_context{*this};
    ClientLines m_lines;

    // Frames from the capture queue; its warnings are recorded on the main thread.
    ScreenFeed m_screenFeed{
        [this](const QString& line, const QString& eventText) { screenFeedWarning(line, eventText); }};
    ClientChannels m_channels{m_context}; // any thread for sends, main thread otherwise
    ConnectionDiagnostics m_diagnostics{m_context, m_lines, m_clock};
    RemoteTracks m_remoteTracks{m_context, m_lines, m_clock};
    SendProfiles m_sendProfiles{m_context, m_lines, m_screenFeed, [this] { return m_remoteTracks.screen(); }};
    PathMonitor m_path;
    ClientConnection m_connection{m_options,      m_lines,        m_channels,
                                  m_sendProfiles, m_audioManager, [this] { return connectionEvents(); }};
    Negotiation m_negotiation{m_context, m_lines, m_clock, m_diagnostics, *this};
    std::unique_ptr<StatsPoll> m_statsPoll; // over the roles of the collaborators above
    SendRate m_sendRate{m_lines, m_clock};  // congestion control, on every path

    // Main-thread events of the connection and the capture queue's warnings hold this weakly; it
    // dies with the client, on the main thread (see create()), so a held token means the client
    // is there for the event.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

} // namespace vornix::media
