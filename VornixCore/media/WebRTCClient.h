#pragma once
// The peer-connection client: one PeerConnection (webrtcbin) per remote participant, driven by the
// session controller through WebRTCClientProtocol and reporting through WebRTCClientDelegate.
//
// Threads: everything runs on the main thread except pushFrame() (capture queue), the sends and
// readiness queries (any thread) and recordFirstFrame() (render thread). GStreamer's threads only
// post to the main thread; every report to the delegate, data-channel messages included, is made
// there, through a weak delegate pointer.
//
// Statistics: a StatsPoll runs once per second while connected (audio every tick, video section
// with the adaptive quality engine at most every 4.5 s); its NetworkAdaptation carries the
// engine's actions out on the screen sender. Both see the client through a PeerStatsHost.
#include "VornixCore/media/RelayPolicy.h"
#include "VornixCore/events/SessionEventSink.h"
#include "VornixCore/media/PeerConnection.h"
#include "VornixCore/media/SdpDocument.h"
#include "VornixCore/media/WebRTCClientProtocol.h"
#include "VornixCore/media/WebRTCTypes.h"
#include "VornixCore/media/client/ClientChannels.h"
#include "VornixCore/media/client/ClientContext.h"
#include "VornixCore/media/client/ScreenFeed.h"
#include "VornixCore/media/audio/AudioManager.h"
#include "VornixCore/media/stats/SendBranchControl.h"
#include "VornixCore/media/stats/StatsPoll.h"
#include "VornixCore/stats/AdaptiveQualityEngine.h"
#include "VornixCore/stats/ConnectionQuality.h"
#include "VornixCore/stats/PathSnapshot.h"
#include "VornixCore/stats/SessionMetrics.h"
#include "VornixCore/stats/VideoQuality.h"
#include "VornixCore/peer/PeerIdentity.h"

#include <QByteArray>
#include <QDateTime>
#include <QMap>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace vornix::media {

class WebRTCClient final : public WebRTCClientProtocol, public std::enable_shared_from_this<WebRTCClient> {
public:
    // Largest number of remote candidates kept while no remote description exists; later ones are
    // dropped with a log line (a peer cannot grow the buffer without bound).
    static constexpr std::size_t kMaxPendingCandidates = 256;

    // The clock times the statistics poll, the setup metrics and the client's retries.
    explicit WebRTCClient(platform::Clock& clock = platform::Clock::system());
    ~WebRTCClient() override;

    // A client that is destroyed on the main thread whichever thread lets go of it last (the
    // capture queue holds clients while it pushes frames).
    static std::shared_ptr<WebRTCClient> create(platform::Clock& clock = platform::Clock::system());
    // Makes WebRTCClientFactory::make() produce plain WebRTCClients through create().
    static void installAsDefaultMaker();

    // --- WebRTCClientProtocol -------------------------------------------------------------------
    std::weak_ptr<WebRTCClientDelegate> delegate() const override { return m_context.delegate; }
    void setDelegate(std::weak_ptr<WebRTCClientDelegate> delegate) override { m_context.delegate = std::move(delegate); }
    std::shared_ptr<events::SessionEventSink> eventSink() const override { return m_context.eventSink; }
    void setEventSink(std::shared_ptr<events::SessionEventSink> sink) override { m_context.eventSink = std::move(sink); }
    peer::PeerID peerId() const override { return m_peerId; }
    void setPeerId(const peer::PeerID& peerId) override { m_peerId = peerId; }
    stats::PreferredCodec preferredCodec() const override { return m_preferredCodec; }
    void setPreferredCodecValue(stats::PreferredCodec codec) override { m_preferredCodec = codec; }
    peer::PeerClientKind remoteClient() const override { return m_remoteClient; }
    void setRemoteClient(peer::PeerClientKind kind) override { m_remoteClient = kind; }

    void pushFrame(const std::shared_ptr<const PixelBuffer>& frame, std::int64_t timestampNs) override;

    void sendLatencyData(const QByteArray& data) override;
    void sendTossletControlData(const QByteArray& data) override;
    void sendTossletBinaryData(const QByteArray& data) override;
    std::uint64_t tossletBufferedAmount() const override;

    void setup(bool isHost, const std::vector<IceServer>& iceServers, bool forceRelay) override;
    void close() override;
    void updateICEServers(const std::vector<IceServer>& iceServers) override;

    QCoro::Task<std::optional<SessionDescription>> createOffer() override;
    QCoro::Task<std::optional<SessionDescription>> createAnswer() override;
    QCoro::Task<std::optional<SessionDescription>> createRestartOffer() override;
    QCoro::Task<bool> setRemoteDescription(SessionDescription description) override;
    QCoro::Task<bool> handleRemoteOffer(SessionDescription offer) override;
    void addCandidate(const IceCandidate& candidate) override;

    bool addVideoTrack() override;
    void removeVideoTrack() override;
    bool addWebcamTrack(const VideoTrackPtr& track) override;
    void removeWebcamTrack() override;
    void addRenderer(const std::shared_ptr<VideoRenderer>& renderer, const VideoTrackPtr& track) override;
    void deliverRemoteScreenTrack() override;
    void deliverRemoteWebcamTrack() override;
    void recordFirstFrame() override;
    VideoTrackPtr remoteVideoTrack() const override { return m_remoteVideoTrack; }
    VideoTrackPtr remoteWebcamTrack() const override { return m_remoteWebcamTrack; }
    VideoTrackPtr sharedVideoTrack() const override { return m_localVideoTrack; }
    bool hasPreNegotiatedWebcam() const override { return m_webcamTransceiver != nullptr; }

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

    void setQualityMode(stats::VideoQualityMode mode) override;
    void setPreferredCodec(stats::PreferredCodec codec) override;
    void setAdaptiveResolution(std::int32_t width, std::int32_t height) override;
    void reapplyEncoderParams() override;
    void resetAutoCodecCounters() override;

    void fetchLiveStats(std::function<void(const stats::LiveStats&)> completion) override;
    void fetchAudioStats(std::function<void(const events::AudioSnapshotData*)> completion) override;

    stats::VideoQualityMode qualityMode() const override { return m_qualityMode; }
    void setQualityModeValue(stats::VideoQualityMode mode) override { m_qualityMode = mode; }
    bool isInMotionMode() const override { return m_isInMotionMode; }
    void setInMotionMode(bool inMotion) override { m_isInMotionMode = inMotion; }
    bool autoCodecSwitching() const override { return m_autoCodecSwitching; }
    void setAutoCodecSwitching(bool switching) override { m_autoCodecSwitching = switching; }
    stats::ConnectionQuality connectionQuality() const override { return m_statsPoll->connectionQuality(); }
    std::shared_ptr<const stats::DetailedStats> latestDetailedStats() const override { return m_statsPoll->latestDetailedStats(); }
    stats::SessionMetrics& metrics() override { return m_context.metrics; }
    const stats::SessionMetrics& metrics() const override { return m_context.metrics; }

    // --- Engine views and hooks ------------------------------------------------------------------
    std::shared_ptr<PeerConnection> peerConnection() const { return m_peerConnection; }
    bool isPolite() const { return m_isPolite; }
    bool hasRemoteDescription() const;
    std::size_t pendingCandidateCount() const;
    std::shared_ptr<RtpTransceiver> audioTransceiver() const { return m_audioTransceiver; }
    std::shared_ptr<RtpTransceiver> screenTransceiver() const { return m_screenTransceiver; }
    std::shared_ptr<RtpTransceiver> webcamTransceiver() const { return m_webcamTransceiver; }
    std::shared_ptr<DataChannel> channel(const std::string& label) const;
    std::shared_ptr<AudioTrackPtr::element_type> remoteAudioTrack() const { return m_remoteAudioTrack; }
    bool isRelayed() const { return m_isRelayed; }
    std::optional<stats::PathSnapshot> currentPath() const { return m_currentPath; }
    bool pendingBundleCheck() const { return m_pendingBundleCheck; }
    std::optional<QString> bundleStatusString() const { return m_bundleStatusString; }
    std::uint64_t pushCount() const { return m_screenFeed.pushCount(); }
    int droppedFramesBeforeTrack() const { return m_screenFeed.droppedBeforeTrack(); }

    // Statistics poll (1 s on the main thread) and the network adaptation.
    void startStatsPoller();
    void stopStatsPoller();
    bool isStatsPollerRunning() const { return m_statsPoll->isRunning(); }
    StatsPoll& statsPoll() { return *m_statsPoll; }
    stats::AdaptiveQualityEngine& qualityEngine();
    // The screen line's encoding as the adaptation sets it; null without a screen sender.
    SendBranchControl* screenSender();
    void checkCandidatePair(const stats::StatReport& report, bool verbose);
    void logBundleAndTransportStatus();

    // Clipboard messages: the collaboration layer decodes the channel's envelopes; until it plugs
    // in here, clipboard frames are logged and dropped.
    using ClipboardRouter = ClientChannels::ClipboardRouter;
    static void setClipboardRouter(ClipboardRouter router);

    // The rewrite of every local description, with its log lines and event.
    QString optimizeSDP(const QString& sdp, bool isAnswer, const std::optional<QString>& remoteOffer);

private:
    struct Names;
    void record(events::SessionEventKind event);
    // Capture queue: prints the line and records the warning on the main thread.
    void screenFeedWarning(const QString& line, const QString& eventText);
    template <typename Fn>
    void toDelegate(Fn fn);
    QString elapsed() const;
    QString candidateSummary() const;

    void setupAudioSource();
    bool buildPeerConnection();

    void applyVideoCodecPolicies();
    void applyWebcamCodecPolicy();
    void applyCodecs(const std::vector<VideoCodecCapability>& codecs, const std::shared_ptr<RtpTransceiver>& t, const QString& label);
    void applyEncodingProfile(bool relay);
    // The profile a newly shared screen gets: the direct-path one, under the relayed step when relayed.
    void applyShareProfile();
    // Runs `fn` on the main thread with a fresh report while this client lives.
    void withStats(std::function<void(WebRTCClient& self, const stats::StatReport& report)> fn);

    void storeTransceiverRefs();
    void setTransceiversToSendRecv();
    void resolveUnclassifiedVideoTracks();
    SdpDocument rewriteLocal(const QString& sdp, bool isAnswer, const std::optional<QString>& remoteOffer);
    void logVideoSections(const SdpDocument& sdp, const QString& label);
    void logNegotiatedCodecs(const SdpDocument& answer);
    QCoro::Task<void> rollback();
    // Detaches the channels and lines of the current connection and closes it.
    void dropConnection();
    // Closes the current connection and builds a fresh one in its place (same role, servers, tracks
    // and counters): webrtcbin can neither roll back nor restart ICE in place.
    bool replaceConnection();
    // Puts the shared screen and the camera back on the lines of a re-created connection.
    void reattachLocalTracks();
    QCoro::Task<std::optional<SessionDescription>> makeOffer(bool restart);

    void handleIceState(IceConnectionState state);
    void logConnectionTimeline();
    void logICEFailureDiagnostics();
    void handleGatheringState(IceGatheringState state);
    void handleLocalCandidate(const IceCandidate& candidate);
    void handleRemoteTrack(const std::shared_ptr<RtpTransceiver>& t, const std::vector<std::string>& streamIds);
    void commitRelayState(bool relayed, const QString& reason, const QString& localType, const QString& remoteType,
                          const QString& proto, const QString& addr);

    // Identity and wiring (main thread).
    stats::VideoQualityMode m_qualityMode = stats::VideoQualityMode::sharp;
    stats::PreferredCodec m_preferredCodec = stats::PreferredCodec::av1;
    peer::PeerClientKind m_remoteClient = peer::PeerClientKind::mac;
    peer::PeerID m_peerId;

    // Connection and local media (main thread).
    std::shared_ptr<PeerConnection> m_peerConnection;
    std::uint64_t m_connectionGeneration = 0; // events of a replaced connection are dropped
    bool m_isHost = false;
    std::vector<IceServer> m_iceServers;
    bool m_forceRelay = false;
    std::shared_ptr<FrameVideoTrack> m_localVideoTrack;
    AudioManager m_audioManager;
    bool m_wantsAudioOnLine = false;
    std::shared_ptr<RtpTransceiver> m_audioTransceiver;
    std::shared_ptr<RtpTransceiver> m_screenTransceiver;
    std::shared_ptr<RtpTransceiver> m_webcamTransceiver;
    std::shared_ptr<FrameVideoTrack> m_webcamTrack;

    ClientContext m_context{*this};
    ClientChannels m_channels{m_context}; // any thread for sends, main thread otherwise

    // Negotiation. Guarded by m_negotiationLock, held only for these fields.
    mutable std::mutex m_negotiationLock;
    bool m_makingOffer = false;
    bool m_hasRemoteDescription = false;
    std::vector<IceCandidate> m_pendingCandidates;
    bool m_warnedCandidateCap = false;
    bool m_isPolite = false;

    // ICE and timeline (main thread).
    std::vector<IceCandidate> m_gatheredCandidates;
    QString m_previousIceState = QStringLiteral("new");
    QMap<QString, int> m_candidateTypeCounts;
    std::optional<QDateTime> m_setupStartedAt, m_offerOrAnswerCreatedAt, m_firstCandidateAt, m_iceCheckingAt,
        m_iceConnectedAt, m_firstFrameAt;
    std::atomic<bool> m_firstFrameTaken{false}; // render thread claims the first frame
    std::optional<QString> m_bundleStatusString;
    bool m_pendingBundleCheck = false;

    // Remote media (main thread).
    VideoTrackPtr m_remoteVideoTrack;
    VideoTrackPtr m_remoteWebcamTrack;
    AudioTrackPtr m_remoteAudioTrack;
    std::vector<std::pair<QString, VideoTrackPtr>> m_unclassifiedVideoTracks;

    // Path and quality (main thread).
    bool m_isRelayed = false;
    std::optional<stats::PathSnapshot> m_currentPath;
    RelayPairLog m_relayPairLog;
    RelayHysteresis m_relayHysteresis{3};
    bool m_isInMotionMode = false;
    bool m_autoCodecSwitching = false;
    std::unique_ptr<stats::AdaptiveQualityEngine> m_qualityEngine;
    class StatsHost;
    class ScreenSender;
    platform::Clock& m_clock;
    std::unique_ptr<StatsHost> m_statsHost;       // before the poll: the poll refers to it
    std::unique_ptr<StatsPoll> m_statsPoll;
    std::unique_ptr<ScreenSender> m_screenSender; // over the current screen transceiver

    // Frames from the capture queue; its warnings are recorded on the main thread.
    ScreenFeed m_screenFeed{[this](const QString& line, const QString& eventText) { screenFeedWarning(line, eventText); }};

    // Main-thread events of the connection hold this weakly; it dies with the client, on the main
    // thread (see create()), so a held token means the client is there for the event.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

} // namespace vornix::media
