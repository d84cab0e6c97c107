#include "VornixCore/media/WebRTCClient.h"
#include "Platform/Log.h"

#include "Platform/MainQueue.h"
#include "Platform/UserDefaults.h"
#include "VornixCore/media/PerfectNegotiation.h"
#include "VornixCore/media/RemoteVideoPolicy.h"
#include "VornixCore/events/SessionEventKind.h"
#include "VornixCore/events/VUru.h"
#include "VornixCore/media/MediaEngine.h"
#include "VornixCore/media/SDPOptimizer.h"
#include "VornixCore/media/VideoCodecPolicy.h"
#include "VornixCore/media/audio/VoiceProcessingAudioDevice.h"
#include "VornixCore/media/client/TimedCallback.h"
#include "VornixCore/stats/ICEFailureReason.h"
#include "VornixCore/stats/ICEPolicy.h"
#include "VornixCore/stats/LiveStats.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>
#include <coroutine>
#include <cstdio>
#include <map>
#include <utility>

namespace vornix::media {

namespace kinds = events::kinds;

namespace {

// Standard output only (the text's "printed" lines); VUru::log also writes the text log.
void print(const QString& line) { platform::Log::print(line); }

void vuru(const QString& line)
{
    VUru::log(line);
}

QString q(const std::string& s)
{
    return QString::fromStdString(s);
}

QString boolText(bool b)
{
    return b ? QStringLiteral("true") : QStringLiteral("false");
}

QString msText(const QDateTime& from, const QDateTime& to)
{
    return QString::asprintf("%.0fms", double(from.msecsTo(to)));
}

std::optional<std::int64_t> msInt(const std::optional<QDateTime>& from, const std::optional<QDateTime>& to)
{
    if (!from || !to) {
        return std::nullopt;
    }
    return from->msecsTo(*to);
}

int sdpTypeNumber(SdpType t)
{
    return int(t); // offer 0, pranswer 1, answer 2, rollback 3
}

QString codecQuotedList(const std::vector<VideoCodecCapability>& caps)
{
    return q(VideoCodecPolicy::quotedList(VideoCodecPolicy::names(caps)));
}

// A negotiation step webrtcbin never answers (a lost promise) fails after this long instead of
// holding its caller for good.
constexpr auto kNegotiationStepLimit = std::chrono::seconds(10);

using DescriptionResult = std::pair<std::optional<SessionDescription>, std::string>;
const DescriptionResult kDescriptionTimedOut{std::nullopt, "timed out"};
const std::string kStepTimedOut = "timed out";

// Encoding limits of the two video lines.
struct EncodingLimits {
    std::int64_t maxBitrate;
    std::int64_t minBitrate;
};
constexpr EncodingLimits kScreenDirect{50'000'000, 10'000'000};
constexpr EncodingLimits kScreenRelay{12'000'000, 2'000'000};
constexpr EncodingLimits kWebcam{800'000, 100'000};
constexpr int kMaxFps = 30;

// The Opus sender as the audio manager sees it: its bitrate goes to the encoder.
class BranchAudioSender final : public AudioSender {
public:
    explicit BranchAudioSender(std::shared_ptr<AudioSendBranch> branch) : m_branch(std::move(branch)) {}
    std::vector<AudioEncodingParameters> encodings() const override { return {m_encoding}; }
    void setEncodings(const std::vector<AudioEncodingParameters>& encodings) override
    {
        if (encodings.empty()) {
            return;
        }
        m_encoding = encodings.front();
        if (m_branch && m_encoding.maxBitrateBps) {
            m_branch->setBitrate(*m_encoding.maxBitrateBps);
        }
    }

private:
    std::shared_ptr<AudioSendBranch> m_branch;
    AudioEncodingParameters m_encoding;
};

} // namespace

// --- statistics host and screen sender ----------------------------------------------------------

// The client as the statistics poll and the network adaptation see it (main thread).
class WebRTCClient::StatsHost final : public PeerStatsHost {
public:
    explicit StatsHost(WebRTCClient& client) : c(client) {}

    std::uint64_t connectionGeneration() const override { return c.m_peerConnection ? c.m_connectionGeneration : 0; }
    void requestStats(std::function<void(stats::StatReport entries, double reportTimeMs)> done) override
    {
        if (!c.m_peerConnection) {
            done({}, 0);
            return;
        }
        c.m_peerConnection->getStats(std::move(done));
    }
    std::optional<QString> screenMid() const override
    {
        if (c.m_screenTransceiver) {
            if (const auto mid = c.m_screenTransceiver->mid()) {
                return q(*mid);
            }
        }
        return std::nullopt;
    }
    QSet<QString> screenTrackIds() const override
    {
        QSet<QString> ids;
        if (c.m_screenTransceiver) {
            if (const auto track = c.m_screenTransceiver->senderVideoTrack()) {
                ids.insert(track->trackId());
            }
        }
        if (c.m_remoteVideoTrack) {
            ids.insert(c.m_remoteVideoTrack->trackId());
        }
        return ids;
    }
    bool isRelayed() const override { return c.m_isRelayed; }
    bool isInMotionMode() const override { return c.m_isInMotionMode; }
    stats::VideoQualityMode qualityMode() const override { return c.m_qualityMode; }
    stats::PreferredCodec preferredCodec() const override { return c.m_preferredCodec; }
    bool autoCodecSwitching() const override { return c.m_autoCodecSwitching; }
    int sourceWidth() const override { return c.m_screenFeed.sourceWidth(); }
    int sourceHeight() const override { return c.m_screenFeed.sourceHeight(); }
    std::optional<stats::PathSnapshot> currentPath() const override { return c.m_currentPath; }
    stats::AdaptiveQualityEngine& qualityEngine() override { return c.qualityEngine(); }
    stats::SessionMetrics& metrics() override { return c.m_context.metrics; }
    std::shared_ptr<events::SessionEventSink> eventSink() const override { return c.m_context.eventSink; }
    SendBranchControl* screenSender() override { return c.screenSender(); }

    std::optional<QDateTime> setupStartedAt() const override { return c.m_setupStartedAt; }
    std::optional<QDateTime> iceConnectedAt() const override { return c.m_iceConnectedAt; }
    std::optional<QDateTime> firstFrameAt() const override { return c.m_firstFrameAt; }
    QMap<QString, int> candidateTypeCounts() const override { return c.m_candidateTypeCounts; }
    std::optional<QString> bundleStatusString() const override { return c.m_bundleStatusString; }

    void checkCandidatePair(const stats::StatReport& entries, bool verbose) override { c.checkCandidatePair(entries, verbose); }
    bool takePendingBundleCheck() override { return std::exchange(c.m_pendingBundleCheck, false); }
    void logBundleAndTransportStatus() override { c.logBundleAndTransportStatus(); }
    void setPreferredCodec(stats::PreferredCodec codec) override { c.setPreferredCodec(codec); }

    void didReduceQuality() override
    {
        c.toDelegate([this](WebRTCClientDelegate& d) { d.webRTCClientDidReduceQuality(c); });
    }
    void didRequestCaptureFpsChange(int fps) override
    {
        c.toDelegate([this, fps](WebRTCClientDelegate& d) { d.webRTCClientDidRequestCaptureFpsChange(c, fps); });
    }
    // The session controller carries the restart out by re-creating the connection and
    // negotiating afresh (webrtcbin has no in-place ICE restart).
    void didRequestICERestart() override
    {
        c.toDelegate([this](WebRTCClientDelegate& d) { d.webRTCClientDidRequestICERestart(c); });
    }
    void didDetectPoorConnection() override
    {
        c.toDelegate([this](WebRTCClientDelegate& d) { d.webRTCClientDidDetectPoorConnection(c); });
    }

private:
    WebRTCClient& c;
};

// The screen line's encoding, as the adaptation speaks of it, over the transceiver's send branch:
// the scale becomes the branch's scaling caps, the bitrate the encoder's target, the frame-rate
// cap the branch's push-side cap; read-back comes from those elements.
class WebRTCClient::ScreenSender final : public SendBranchControl {
public:
    std::shared_ptr<RtpTransceiver> transceiver;

    void setEncoding(const ScreenEncoding& wanted) override
    {
        SendEncoding e = transceiver->encoding();
        e.scaleResolutionDownBy = wanted.scaleDownBy;
        e.maxBitrate = wanted.maxBitrate > 0 ? std::optional<std::int64_t>(wanted.maxBitrate) : std::nullopt;
        e.minBitrate = wanted.minBitrate > 0 ? std::optional<std::int64_t>(wanted.minBitrate) : std::nullopt;
        e.maxFramerate = double(std::max(0, wanted.maxFramerate)); // 0: no cap
        e.active = wanted.active;
        e.degradationPreference = wanted.maintainResolution ? DegradationPreference::maintainResolution
                                                            : DegradationPreference::balanced;
        transceiver->setEncoding(e);
    }
    ScreenEncoding encoding() const override
    {
        const SendEncoding e = transceiver->encoding();
        ScreenEncoding out;
        out.scaleDownBy = e.scaleResolutionDownBy;
        out.maxBitrate = e.maxBitrate.value_or(0);
        out.minBitrate = e.minBitrate.value_or(0);
        out.maxFramerate = e.maxFramerate ? int(std::lround(*e.maxFramerate)) : 0;
        out.active = e.active;
        out.maintainResolution = e.degradationPreference == DegradationPreference::maintainResolution;
        return out;
    }
    void setMaxFramerate(int fps) override
    {
        SendEncoding e = transceiver->encoding();
        e.maxFramerate = double(std::max(0, fps));
        transceiver->setEncoding(e);
    }
};

// --- construction --------------------------------------------------------------------------------

WebRTCClient::WebRTCClient(platform::Clock& clock)
    : m_clock(clock), m_statsHost(std::make_unique<StatsHost>(*this)),
      m_statsPoll(std::make_unique<StatsPoll>(*m_statsHost, clock)),
      m_screenSender(std::make_unique<ScreenSender>())
{
}

WebRTCClient::~WebRTCClient()
{
    stopStatsPoller();
    if (m_peerConnection) {
        m_peerConnection->close();
    }
}

std::shared_ptr<WebRTCClient> WebRTCClient::create(platform::Clock& clock)
{
    // Its connection, timers and channel slots belong to the main thread: the last reference
    // dropped elsewhere hands the deletion over to it.
    return std::shared_ptr<WebRTCClient>(new WebRTCClient(clock), [](WebRTCClient* client) {
        platform::MainQueue::runOrPost([client] { delete client; });
    });
}

void WebRTCClient::installAsDefaultMaker()
{
    MediaEngine::shared();
    WebRTCClientFactory::setMaker([] { return create(); });
}

void WebRTCClient::setClipboardRouter(ClipboardRouter router)
{
    ClientChannels::setClipboardRouter(std::move(router));
}

void WebRTCClient::screenFeedWarning(const QString& line, const QString& eventText)
{
    print(line);
    // The token is only read here (set before any frame, released on the main thread while no
    // capture queue holds the client): the warning is recorded while the client lives.
    std::weak_ptr<int> alive = m_alive;
    platform::MainQueue::runOrPost([this, alive, eventText] {
        if (!alive.expired()) {
            record(kinds::Warning{QStringLiteral("webrtc"), eventText});
        }
    });
}

void WebRTCClient::record(events::SessionEventKind event)
{
    m_context.record(std::move(event));
}

template <typename Fn>
void WebRTCClient::toDelegate(Fn fn)
{
    if (auto d = m_context.delegate.lock()) {
        fn(*d);
    }
}

QString WebRTCClient::elapsed() const
{
    if (!m_setupStartedAt) {
        return QStringLiteral("?");
    }
    return msText(*m_setupStartedAt, m_clock.wallNow());
}

QString WebRTCClient::candidateSummary() const
{
    QStringList parts;
    for (auto it = m_candidateTypeCounts.constBegin(); it != m_candidateTypeCounts.constEnd(); ++it) {
        parts << it.key() + "=" + QString::number(it.value());
    }
    return parts.join(' ');
}

// --- set-up and close ----------------------------------------------------------------------------

void WebRTCClient::setup(bool isHost, const std::vector<IceServer>& iceServers, bool forceRelay)
{
    m_setupStartedAt = m_clock.wallNow();
    if (forceRelay) {
        vuru(RelayTrace::relayForced);
    }
    m_isHost = isHost;
    m_iceServers = iceServers;
    m_forceRelay = forceRelay;
    // The microphone track joins the shared voice path (hooks may replace its elements).
    m_audioManager.createAudioTrack(VoiceProcessingAudioDevice::shared(), m_peerId.rawValue);
    if (!buildPeerConnection()) {
        print(QStringLiteral("[WebRTC] Failed to create peer connection"));
        return;
    }
    m_isPolite = PerfectNegotiation::isPolite(isHost, m_remoteClient);
    if (isHost) {
        print(QStringLiteral("[WebRTC] Pre-negotiated 3 transceivers (host/offerer)"));
    }
    setupAudioSource();
}

bool WebRTCClient::buildPeerConnection()
{
    auto& engine = MediaEngine::shared();
    const std::string peer = m_peerId.rawValue.toStdString();
    const auto track = m_audioManager.localAudioTrack();
    GstElement* audioSource = engine.makeAudioSource(peer);
    GstElement* audioSink = engine.makeAudioSink(peer);
    if (!audioSource && track && track->link()) {
        audioSource = track->link()->createSendSource();
    }
    if (!audioSink && track && track->link()) {
        audioSink = track->link()->createReceiveSink();
    }
    if (!audioSource) {
        audioSource = MediaEngine::silentAudioSource();
    }

    PeerConnection::Config config;
    config.iceServers = m_iceServers;
    config.relayOnly = m_forceRelay;
    config.peerId = peer;
    config.audioReceiveSink = audioSink;

    // Events of this connection only: a replaced connection's late events are dropped.
    const std::uint64_t generation = ++m_connectionGeneration;
    // Connection events arrive on the main thread (the connection hops them there), where this
    // client also dies: the token drops events queued before the client went, the generation
    // those of a connection that was replaced.
    std::weak_ptr<int> alive = m_alive;
    auto guard = [this, alive, generation](auto fn) {
        return [this, alive, generation, fn](auto&&... args) {
            if (!alive.expired() && generation == m_connectionGeneration) {
                fn(std::forward<decltype(args)>(args)...);
            }
        };
    };
    PeerConnection::Events ev;
    ev.onIceConnectionState = guard([this](IceConnectionState s) { handleIceState(s); });
    ev.onIceGatheringState = guard([this](IceGatheringState s) { handleGatheringState(s); });
    ev.onSignalingState = guard([](SignalingState s) { print(QStringLiteral("[WebRTC] Signaling state: %1").arg(int(s))); });
    ev.onNegotiationNeeded = guard([] { print(QStringLiteral("[WebRTC] Negotiation needed")); });
    ev.onIceCandidate = guard([this](const IceCandidate& c) { handleLocalCandidate(c); });
    ev.onDataChannel = guard([this](std::shared_ptr<DataChannel> dc) { m_channels.adopt(dc); });
    ev.onTrack = guard([this](std::shared_ptr<RtpTransceiver> t, std::vector<std::string> ids) { handleRemoteTrack(t, ids); });
    ev.onPipelineError = guard([this](const PipelineError& e) {
        print(QStringLiteral("[WebRTC] Media error from %1: %2").arg(e.element, e.message));
        record(kinds::Error{QStringLiteral("webrtc"), QStringLiteral("media error from %1: %2").arg(e.element, e.message)});
        toDelegate([&](WebRTCClientDelegate& d) { d.webRTCClientDidReportMediaError(*this, e.element, e.message); });
    });
    ev.onLiveness = guard([this](bool aliveNow) {
        // A silent peer goes down the same path as an ICE disconnection, and back.
        handleIceState(aliveNow ? IceConnectionState::connected : IceConnectionState::disconnected);
    });

    m_peerConnection = PeerConnection::create(config, std::move(ev));
    if (!m_peerConnection) {
        if (audioSource) {
            gst_object_unref(audioSource);
        }
        return false;
    }
    if (m_isHost) {
        const auto caps = engine.videoSenderCapabilities();
        if (!m_peerConnection->addHostTransceivers(audioSource, VideoCodecPolicy::screen(caps, m_preferredCodec, m_remoteClient),
                                                   VideoCodecPolicy::webcam(caps))) {
            print(QStringLiteral("[WebRTC] Could not add the pre-negotiated transceivers"));
        }
        const auto list = m_peerConnection->transceivers();
        if (list.size() == 3) {
            m_audioTransceiver = list[0];
            m_screenTransceiver = list[1];
            m_webcamTransceiver = list[2];
        }
        applyVideoCodecPolicies();
        m_channels.createAll(*m_peerConnection);
    } else {
        m_peerConnection->prepareViewerAudio(audioSource);
    }
    return true;
}

void WebRTCClient::setupAudioSource()
{
    if (m_audioTransceiver) {
        m_audioTransceiver->setAudioSending(!m_audioManager.muted());
        BranchAudioSender sender(m_audioTransceiver->audioBranch());
        m_audioManager.configureEncoding(sender);
        m_wantsAudioOnLine = false;
    } else if (m_peerConnection) {
        // Viewer: the audio line comes with the offer; the track goes on it when it is adopted.
        m_wantsAudioOnLine = true;
    }
}

void WebRTCClient::close()
{
    stopStatsPoller();
    m_context.metrics.closedAt = m_clock.wallNow();
    print(QStringLiteral("[WebRTC] Session metrics: ") + m_context.metrics.summary(m_clock.wallNow()));
    m_screenFeed.setTrack(nullptr);
    dropConnection();
    if (auto link = m_audioManager.localAudioTrack() ? m_audioManager.localAudioTrack()->link() : nullptr) {
        link->detach();
    }
}

void WebRTCClient::updateICEServers(const std::vector<IceServer>& iceServers)
{
    if (!m_peerConnection) {
        return;
    }
    m_peerConnection->addIceServers(iceServers);
    print(QStringLiteral("[WebRTC] ICE servers updated (%1 servers)").arg(iceServers.size()));
}

// --- data channels -------------------------------------------------------------------------------

std::shared_ptr<DataChannel> WebRTCClient::channel(const std::string& label) const
{
    return m_channels.channel(label);
}

void WebRTCClient::sendData(const QByteArray& data)
{
    if (m_channels.send(ChannelKind::control, data, false)) {
        return;
    }
    print(QStringLiteral("[WebRTC] CONTROL CHANNEL UNAVAILABLE. All channels: [")
          + m_channels.stateSummary({ChannelKind::control, ChannelKind::latency, ChannelKind::ink, ChannelKind::click, ChannelKind::tosslet})
          + "]");
}

void WebRTCClient::sendLatencyData(const QByteArray& data)
{
    // The two binary cursor packets: 0xC0 with 19 bytes, 0xC1 with 20 bytes.
    const bool binary = (data.size() == 19 && quint8(data[0]) == 0xC0) || (data.size() == 20 && quint8(data[0]) == 0xC1);
    m_channels.send(ChannelKind::latency, data, binary);
}

void WebRTCClient::sendClipboardData(const QByteArray& data)
{
    m_channels.send(ChannelKind::clipboard, data, true);
}

void WebRTCClient::sendInkData(const QByteArray& data)
{
    m_channels.send(ChannelKind::ink, data, false);
}

void WebRTCClient::sendClickData(const QByteArray& data)
{
    m_channels.send(ChannelKind::click, data, false);
}

void WebRTCClient::sendRemoteControlState(bool enabled)
{
    const QByteArray json = QJsonDocument(QJsonObject{{QStringLiteral("remoteControl"), enabled}}).toJson(QJsonDocument::Compact);
    if (m_channels.send(ChannelKind::control, json, false)) {
        vuru(QStringLiteral("[WebRTC] Sent remoteControl=%1 via control channel").arg(boolText(enabled)));
        return;
    }
    vuru(QStringLiteral("[WebRTC] FAILED to send remoteControl=%1: dataChannel=%2").arg(boolText(enabled), m_channels.stateText(ChannelKind::control)));
}

void WebRTCClient::sendTossletControlData(const QByteArray& data)
{
    if (m_channels.send(ChannelKind::tosslet, data, false)) {
        return;
    }
    print(QStringLiteral("[Tosslet] Cannot send control: channel %1").arg(m_channels.stateText(ChannelKind::tosslet)));
}

void WebRTCClient::sendTossletBinaryData(const QByteArray& data)
{
    m_channels.send(ChannelKind::tosslet, data, true);
}

std::uint64_t WebRTCClient::tossletBufferedAmount() const
{
    return m_channels.bufferedAmount(ChannelKind::tosslet);
}

std::uint64_t WebRTCClient::inkBufferedAmount() const
{
    return m_channels.bufferedAmount(ChannelKind::ink);
}

bool WebRTCClient::controlChannelReady() const
{
    return m_channels.isOpen(ChannelKind::control);
}

bool WebRTCClient::latencyChannelReady() const
{
    return m_channels.isOpen(ChannelKind::latency);
}

std::int64_t WebRTCClient::remoteMaxMessageSize() const
{
    std::optional<std::string> sdp;
    if (m_peerConnection) {
        if (auto remote = m_peerConnection->remoteDescription()) {
            sdp = remote->sdp.toStdString();
        }
    }
    return SDPOptimizer::maxMessageSize(sdp);
}

// --- codecs and encodings ------------------------------------------------------------------------

void WebRTCClient::applyVideoCodecPolicies()
{
    if (m_screenTransceiver) {
        const auto caps = MediaEngine::shared().videoSenderCapabilities();
        applyCodecs(VideoCodecPolicy::screen(caps, m_preferredCodec, m_remoteClient), m_screenTransceiver, QStringLiteral("screen"));
    }
    applyWebcamCodecPolicy();
}

void WebRTCClient::applyWebcamCodecPolicy()
{
    if (!m_webcamTransceiver) {
        vuru(QStringLiteral("[WebRTC] applyWebcamCodecPolicy: no webcamTransceiver"));
        return;
    }
    applyCodecs(VideoCodecPolicy::webcam(MediaEngine::shared().videoSenderCapabilities()), m_webcamTransceiver, QStringLiteral("webcam"));
}

void WebRTCClient::applyCodecs(const std::vector<VideoCodecCapability>& codecs, const std::shared_ptr<RtpTransceiver>& t,
                               const QString& label)
{
    if (codecs.empty()) {
        vuru(QStringLiteral("[WebRTC] setCodecPreferences(%1): EMPTY policy, skipping").arg(label));
        return;
    }
    if (m_peerConnection) {
        m_peerConnection->setCodecPreferences(t, codecs);
    }
    vuru(QStringLiteral("[WebRTC] setCodecPreferences(%1): %2").arg(label, codecQuotedList(codecs)));
    const bool rtx = std::any_of(codecs.begin(), codecs.end(), [](const auto& c) { return c.name == "RTX"; });
    const bool vp8 = std::any_of(codecs.begin(), codecs.end(), [](const auto& c) { return c.name == "VP8"; });
    vuru(QStringLiteral("[E2E] codecPolicy stream=%1 lead=%2 rtx=%3 vp8=%4")
             .arg(label, q(codecs.front().name), rtx ? "yes" : "no", vp8 ? "yes" : "no"));
}

void WebRTCClient::setPreferredCodec(stats::PreferredCodec codec)
{
    if (codec == m_preferredCodec) {
        return;
    }
    m_preferredCodec = codec;
    if (m_screenTransceiver) {
        const auto caps = MediaEngine::shared().videoSenderCapabilities();
        applyCodecs(VideoCodecPolicy::screen(caps, codec, m_remoteClient), m_screenTransceiver, QStringLiteral("screen"));
    }
    vuru(QStringLiteral("[WebRTC] Preferred codec changed to %1, requesting renegotiation").arg(QString::fromUtf8(preferredCodecName(codec))));
    toDelegate([this](WebRTCClientDelegate& d) { d.webRTCClientDidRequestRenegotiation(*this, QStringLiteral("codec_change")); });
}

void WebRTCClient::setQualityMode(stats::VideoQualityMode mode)
{
    if (mode == m_qualityMode) {
        return;
    }
    m_qualityMode = mode;
    applyEncodingProfile(m_context.metrics.isRelayed);
    print(QStringLiteral("[WebRTC] Quality mode changed to ") + stats::logText(mode));
}

void WebRTCClient::applyEncodingProfile(bool relay)
{
    if (!m_screenTransceiver || !m_screenTransceiver->videoBranch()) {
        return;
    }
    const EncodingLimits limits = relay ? kScreenRelay : kScreenDirect;
    SendEncoding e = m_screenTransceiver->encoding();
    e.maxBitrate = limits.maxBitrate;
    e.minBitrate = limits.minBitrate;
    e.maxFramerate = kMaxFps;
    e.active = true;
    e.degradationPreference = DegradationPreference::maintainResolution;
    m_screenTransceiver->setEncoding(e);
    const SendEncoding got = m_screenTransceiver->encoding();
    print(QStringLiteral("[WebRTC] Encoding[0] confirmed: max=%1 min=%2 fps=%3")
              .arg(got.maxBitrate ? QString::number(*got.maxBitrate / 1'000'000) + "Mbps" : QStringLiteral("nil"),
                   got.minBitrate ? QString::number(*got.minBitrate / 1000) + "kbps" : QStringLiteral("nil"),
                   got.maxFramerate ? QString::number(*got.maxFramerate) : QStringLiteral("nil")));
    if (!got.maxBitrate || *got.maxBitrate != limits.maxBitrate || !got.maxFramerate || *got.maxFramerate != kMaxFps) {
        print(QStringLiteral("[WebRTC] \u26a0\ufe0f Encoding[0] mismatch \u2014 requested max=%1Mbps fps=30, got different values")
                  .arg(limits.maxBitrate / 1'000'000));
    }
    print(QStringLiteral("[WebRTC] Applied %1 encoding profile (%2)").arg(relay ? "relay" : "p2p", stats::logText(m_qualityMode)));
    record(kinds::EncodingProfileApplied{stats::logText(m_qualityMode), relay, double(limits.maxBitrate) / 1'000'000.0,
                                         limits.minBitrate / 1000, kMaxFps});
}

void WebRTCClient::applyShareProfile()
{
    applyEncodingProfile(false);
    if (m_isRelayed) {
        // The direct-path profile must not lift a relayed line above its current step.
        m_statsPoll->adaptation().applyResolutionScale();
    }
}

stats::AdaptiveQualityEngine& WebRTCClient::qualityEngine()
{
    if (!m_qualityEngine) {
        m_qualityEngine = std::make_unique<stats::AdaptiveQualityEngine>(m_qualityMode, m_screenFeed.sourceWidth());
    }
    return *m_qualityEngine;
}

SendBranchControl* WebRTCClient::screenSender()
{
    if (!m_screenTransceiver || !m_screenTransceiver->videoBranch()) {
        return nullptr;
    }
    m_screenSender->transceiver = m_screenTransceiver;
    return m_screenSender.get();
}

void WebRTCClient::setAdaptiveResolution(std::int32_t width, std::int32_t height)
{
    if (!m_localVideoTrack || !m_screenTransceiver || !m_screenTransceiver->videoBranch() || width <= 0 || height <= 0) {
        return;
    }
    SendEncoding e = m_screenTransceiver->encoding();
    const int source = m_screenFeed.sourceWidth();
    e.scaleResolutionDownBy = source > width ? double(source) / double(width) : 1.0;
    m_screenTransceiver->setEncoding(e);
    vuru(QStringLiteral("[Adaptive] adaptOutputFormat \u2192 %1x%2").arg(width).arg(height));
}

void WebRTCClient::reapplyEncoderParams()
{
    m_statsPoll->adaptation().applyResolutionScale();
}

void WebRTCClient::resetAutoCodecCounters()
{
    m_statsPoll->resetAutoCodecCounters();
}

// --- local video ---------------------------------------------------------------------------------

bool WebRTCClient::addVideoTrack()
{
    if (!m_peerConnection || !m_screenTransceiver) {
        print(QStringLiteral("[WebRTC] addVideoTrack failed: peerConnection or screenTransceiver is nil"));
        record(kinds::Warning{QStringLiteral("webrtc"), QStringLiteral("addVideoTrack failed: no connection or transceiver")});
        return false;
    }
    if (m_localVideoTrack) {
        print(QStringLiteral("[WebRTC] addVideoTrack failed: localVideoTrack already exists"));
        record(kinds::Warning{QStringLiteral("webrtc"), QStringLiteral("addVideoTrack failed: track already exists")});
        return false;
    }
    const auto caps = MediaEngine::shared().videoSenderCapabilities();
    applyCodecs(VideoCodecPolicy::screen(caps, m_preferredCodec, m_remoteClient), m_screenTransceiver, QStringLiteral("screen"));
    // The screen source: a local track whose frames feed the pre-negotiated line's branch.
    m_localVideoTrack = std::make_shared<FrameVideoTrack>(QStringLiteral("screen0"));
    m_screenTransceiver->setSenderVideoTrack(m_localVideoTrack);
    m_screenFeed.setTrack(m_localVideoTrack);
    applyShareProfile();
    return true;
}

void WebRTCClient::removeVideoTrack()
{
    vuru(QStringLiteral("[E2E] videoTrackDetached"));
    if (m_screenTransceiver) {
        m_screenTransceiver->setSenderVideoTrack(nullptr);
    }
    m_screenFeed.setTrack(nullptr);
    m_localVideoTrack.reset();
}

void WebRTCClient::pushFrame(const std::shared_ptr<const PixelBuffer>& frame, std::int64_t timestampNs)
{
    m_screenFeed.push(frame, timestampNs);
}

bool WebRTCClient::addWebcamTrack(const VideoTrackPtr& track)
{
    if (!m_webcamTransceiver) {
        vuru(QStringLiteral("[WebRTC] addWebcamTrack: REJECTED (no webcamTransceiver)"));
        return false;
    }
    auto frames = std::dynamic_pointer_cast<FrameVideoTrack>(track);
    m_webcamTrack = frames;
    m_webcamTransceiver->setSenderVideoTrack(frames);
    vuru(QStringLiteral("[WebRTC] addWebcamTrack: attached to webcamTransceiver"));
    SendEncoding e = m_webcamTransceiver->encoding();
    e.maxBitrate = kWebcam.maxBitrate;
    e.minBitrate = kWebcam.minBitrate;
    e.maxFramerate = kMaxFps;
    e.active = true;
    m_webcamTransceiver->setEncoding(e);
    return true;
}

void WebRTCClient::removeWebcamTrack()
{
    if (m_webcamTransceiver) {
        m_webcamTransceiver->setSenderVideoTrack(nullptr);
    }
    m_webcamTrack.reset();
    print(QStringLiteral("[WebRTC] Webcam track detached"));
}

void WebRTCClient::addRenderer(const std::shared_ptr<VideoRenderer>& renderer, const VideoTrackPtr& track)
{
    if (!track) {
        return;
    }
    auto frames = std::dynamic_pointer_cast<FrameVideoTrack>(track);
    const int state = frames ? int(frames->readyState()) : 0;
    print(QStringLiteral("[WebRTC] addRenderer to track %1 enabled=%2 readyState=%3").arg(track->trackId(), boolText(track->isEnabled())).arg(state));
    record(kinds::Warning{QStringLiteral("webrtc"), QStringLiteral("addRenderer: track=%1 enabled=%2 state=%3")
                                                         .arg(track->trackId(), boolText(track->isEnabled()))
                                                         .arg(state)});
    if (frames && frames->readyState() == TrackReadyState::Live) {
        frames->addRenderer(renderer);
        return;
    }
    print(QStringLiteral("[WebRTC] WARNING: track is ENDED \u2014 will retry in 500ms"));
    record(kinds::Warning{QStringLiteral("webrtc"), QStringLiteral("Track ended before addRenderer \u2014 retrying")});
    m_remoteVideoTrack.reset();
    std::weak_ptr<WebRTCClient> weak = weak_from_this();
    m_clock.post(std::chrono::milliseconds(500), [weak] {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        if (self->m_screenTransceiver) {
            auto t = self->m_screenTransceiver->receiverVideoTrack();
            if (t && t->readyState() == TrackReadyState::Live) {
                self->m_remoteVideoTrack = t;
                self->toDelegate([&](WebRTCClientDelegate& d) { d.webRTCClientDidReceiveVideoTrack(*self, t); });
            }
        }
        if (!self->m_remoteVideoTrack) {
            print(QStringLiteral("[WebRTC] Retry failed \u2014 sending reshare request"));
            self->sendData(QByteArrayLiteral("{\"type\":\"request-reshare\"}"));
        }
    }, QCoreApplication::instance());
}

// --- audio ---------------------------------------------------------------------------------------

void WebRTCClient::setAudioMuted(bool muted)
{
    m_audioManager.setMuted(muted);
    if (m_audioTransceiver) {
        m_audioTransceiver->setAudioSending(!muted);
    }
}

void WebRTCClient::toggleAudioMute()
{
    setAudioMuted(!m_audioManager.muted());
}

void WebRTCClient::fetchAudioStats(std::function<void(const events::AudioSnapshotData*)> completion)
{
    if (!completion) {
        return;
    }
    const auto& latest = m_statsPoll->latestAudioSnapshot();
    if (!m_peerConnection || !latest) {
        completion(nullptr);
        return;
    }
    const events::AudioSnapshotData copy = *latest;
    completion(&copy);
}

void WebRTCClient::fetchLiveStats(std::function<void(const stats::LiveStats&)> completion)
{
    if (completion) {
        m_statsPoll->fetchLiveStats(std::move(completion));
    }
}

void WebRTCClient::withStats(std::function<void(WebRTCClient& self, const stats::StatReport& report)> fn)
{
    if (!m_peerConnection) {
        return;
    }
    std::weak_ptr<WebRTCClient> weak = weak_from_this();
    const std::uint64_t generation = m_connectionGeneration;
    m_peerConnection->getStats([weak, generation, fn = std::move(fn)](stats::StatReport report, double) {
        platform::MainQueue::runOrPost([weak, generation, fn, report = std::move(report)] {
            auto self = weak.lock();
            if (self && self->m_peerConnection && self->m_connectionGeneration == generation) {
                fn(*self, report);
            }
        });
    });
}

// --- negotiation ---------------------------------------------------------------------------------

QString WebRTCClient::optimizeSDP(const QString& sdp, bool isAnswer, const std::optional<QString>& remoteOffer)
{
    return q(rewriteLocal(sdp, isAnswer, remoteOffer).text());
}

// The one parse of a local description: the codec lines, the rewrite and the summaries after it
// all read this model.
SdpDocument WebRTCClient::rewriteLocal(const QString& sdp, bool isAnswer, const std::optional<QString>& remoteOffer)
{
    SdpDocument doc = SdpDocument::parse(sdp.toStdString());
    const auto summary = SDPOptimizer::codecSummary(doc);
    QStringList codecs;
    for (const auto& c : summary.codecs) {
        codecs << q(c);
    }
    print(QStringLiteral("[WebRTC] Available codecs: ") + codecs.join(", "));
    QStringList profiles;
    for (const auto& line : summary.h264Profiles) {
        print(QStringLiteral("[WebRTC] H264 profile: ") + q(line));
        profiles << q(line).trimmed();
    }
    record(kinds::SdpCodecInfo{codecs, profiles});
    std::optional<SdpDocument> offer;
    if (remoteOffer) {
        offer = SdpDocument::parse(remoteOffer->toStdString());
    }
    SDPOptimizer::optimize(doc, isAnswer, offer ? &*offer : nullptr, 0);
    bool playoutDelay = false;
    bool content = false;
    for (const auto& s : doc.sections) {
        for (const auto& line : s.lines) {
            playoutDelay = playoutDelay || line.find("playout-delay") != std::string::npos;
            content = content || line.find("a=content:slides") != std::string::npos;
        }
    }
    vuru(QStringLiteral("[WebRTC] SDP optimized: playout-delay=%1 content=%2").arg(boolText(playoutDelay), boolText(content)));
    return doc;
}

void WebRTCClient::logVideoSections(const SdpDocument& sdp, const QString& label)
{
    const QString text = q(SDPOptimizer::summarizeVideoSections(sdp));
    print(QStringLiteral("[SDP] ") + label + ": " + text);
    record(kinds::Warning{QStringLiteral("sdp"), label + ": " + text});
}

void WebRTCClient::logNegotiatedCodecs(const SdpDocument& answer)
{
    const auto codecs = SDPOptimizer::firstVideoCodecPerSection(answer);
    for (std::size_t i = 0; i < codecs.size() && i < 2; ++i) {
        vuru(QStringLiteral("[E2E] negotiatedCodec stream=%1 codec=%2").arg(i == 0 ? "screen" : "webcam", q(codecs[i])));
    }
}

QCoro::Task<std::optional<SessionDescription>> WebRTCClient::createOffer()
{
    return makeOffer(false);
}

QCoro::Task<std::optional<SessionDescription>> WebRTCClient::createRestartOffer()
{
    return makeOffer(true);
}

QCoro::Task<std::optional<SessionDescription>> WebRTCClient::makeOffer(bool restart)
{
    auto self = shared_from_this(); // alive until this operation resumes its caller
    if (restart && m_peerConnection) {
        if (!m_isHost) {
            // The fixed line layout is offered by the sharing side only; the viewer's restart
            // request reaches the host through the session controller.
            print(QStringLiteral("[WebRTC] Failed to create ICE restart offer: only the host offers a new connection"));
            co_return std::nullopt;
        }
        print(QStringLiteral("[WebRTC] ICE restart: replacing the peer connection (no in-place restart here)"));
        if (!replaceConnection()) {
            print(QStringLiteral("[WebRTC] Failed to create ICE restart offer: the peer connection could not be re-created"));
            co_return std::nullopt;
        }
    }
    auto pc = m_peerConnection;
    if (!pc) {
        print(restart ? QStringLiteral("[WebRTC] createRestartOffer: peerConnection is nil")
                      : QStringLiteral("[WebRTC] createOffer: peerConnection is nil"));
        record(kinds::Warning{QStringLiteral("sdp"), restart ? QStringLiteral("createRestartOffer called with nil peerConnection")
                                                             : QStringLiteral("createOffer called with nil peerConnection")});
        co_return std::nullopt;
    }
    {
        std::lock_guard lock(m_negotiationLock);
        m_makingOffer = true;
    }
    // A restart's offer is the first offer of the re-created connection (new ICE credentials).
    TimedCallback<DescriptionResult> createdAwaiter{[pc](auto resume) {
        pc->createOffer([resume](std::optional<SessionDescription> d, std::string e) { resume({std::move(d), std::move(e)}); });
    }, m_clock, kNegotiationStepLimit, kDescriptionTimedOut};
    DescriptionResult created = co_await createdAwaiter;
    if (!created.first) {
        const QString message = created.second.empty() ? QStringLiteral("unknown") : q(created.second);
        if (restart) {
            print(QStringLiteral("[WebRTC] Failed to create ICE restart offer: ") + message);
        } else {
            print(QStringLiteral("[WebRTC] Failed to create offer: ") + message);
            record(kinds::Error{QStringLiteral("sdp"), QStringLiteral("createOffer failed: ") + message});
        }
        std::lock_guard lock(m_negotiationLock);
        m_makingOffer = false;
        co_return std::nullopt;
    }
    const SdpDocument rewrittenDoc = rewriteLocal(created.first->sdp, false, std::nullopt);
    SessionDescription rewritten{created.first->type, q(rewrittenDoc.text())};
    if (!restart) {
        logVideoSections(rewrittenDoc, QStringLiteral("LOCAL offer"));
    }
    TimedCallback<std::string> errorAwaiter{[pc, rewritten](auto resume) {
        pc->setLocalDescription(rewritten, [resume](std::string e) { resume(std::move(e)); });
    }, m_clock, kNegotiationStepLimit, kStepTimedOut};
    const std::string error = co_await errorAwaiter;
    {
        std::lock_guard lock(m_negotiationLock);
        m_makingOffer = false;
    }
    if (!error.empty()) {
        if (restart) {
            print(QStringLiteral("[WebRTC] Failed to set ICE restart local description: ") + q(error));
        } else {
            print(QStringLiteral("[WebRTC] Failed to set local description: ") + q(error));
            record(kinds::Error{QStringLiteral("sdp"), QStringLiteral("setLocalDescription failed: ") + q(error)});
        }
        co_return std::nullopt;
    }
    if (restart) {
        print(QStringLiteral("[WebRTC] ICE restart offer created"));
    } else {
        m_offerOrAnswerCreatedAt = m_clock.wallNow();
    }
    co_return rewritten;
}

QCoro::Task<std::optional<SessionDescription>> WebRTCClient::createAnswer()
{
    auto self = shared_from_this();
    auto pc = m_peerConnection;
    if (!pc) {
        print(QStringLiteral("[WebRTC] createAnswer: peerConnection is nil"));
        record(kinds::Warning{QStringLiteral("sdp"), QStringLiteral("createAnswer called with nil peerConnection")});
        co_return std::nullopt;
    }
    TimedCallback<DescriptionResult> createdAwaiter{[pc](auto resume) {
        pc->createAnswer([resume](std::optional<SessionDescription> d, std::string e) { resume({std::move(d), std::move(e)}); });
    }, m_clock, kNegotiationStepLimit, kDescriptionTimedOut};
    DescriptionResult created = co_await createdAwaiter;
    if (!created.first) {
        print(QStringLiteral("[WebRTC] Failed to create answer: ") + (created.second.empty() ? QStringLiteral("unknown") : q(created.second)));
        co_return std::nullopt;
    }
    std::optional<QString> remoteOffer;
    if (auto remote = pc->remoteDescription()) {
        remoteOffer = remote->sdp;
    }
    const SdpDocument rewrittenDoc = rewriteLocal(created.first->sdp, true, remoteOffer);
    SessionDescription rewritten{created.first->type, q(rewrittenDoc.text())};
    logVideoSections(rewrittenDoc, QStringLiteral("LOCAL answer"));
    if (!m_peerConnection) {
        co_return std::nullopt;
    }
    TimedCallback<std::string> errorAwaiter{[pc, rewritten](auto resume) {
        pc->setLocalDescription(rewritten, [resume](std::string e) { resume(std::move(e)); });
    }, m_clock, kNegotiationStepLimit, kStepTimedOut};
    const std::string error = co_await errorAwaiter;
    if (!error.empty()) {
        print(QStringLiteral("[WebRTC] Failed to set local description: ") + q(error));
        co_return std::nullopt;
    }
    m_offerOrAnswerCreatedAt = m_clock.wallNow();
    logNegotiatedCodecs(rewrittenDoc);
    co_return rewritten;
}

QCoro::Task<bool> WebRTCClient::setRemoteDescription(SessionDescription description)
{
    auto self = shared_from_this();
    print(QStringLiteral("[WebRTC] Remote SDP: type=%1 playout-delay=%2")
              .arg(sdpTypeNumber(description.type))
              .arg(boolText(description.sdp.contains("playout-delay"))));
    const SdpDocument remoteDoc = SdpDocument::parse(description.sdp.toStdString());
    logVideoSections(remoteDoc, description.type == SdpType::offer ? QStringLiteral("REMOTE offer") : QStringLiteral("REMOTE answer"));
    auto pc = m_peerConnection;
    if (!pc) {
        print(QStringLiteral("[WebRTC] setRemoteDescription: peerConnection is nil"));
        co_return false;
    }
    TimedCallback<std::string> errorAwaiter{[pc, description](auto resume) {
        pc->setRemoteDescription(description, [resume](std::string e) { resume(std::move(e)); });
    }, m_clock, kNegotiationStepLimit, kStepTimedOut};
    const std::string error = co_await errorAwaiter;
    if (!error.empty()) {
        print(QStringLiteral("[WebRTC] Failed to set remote description: ") + q(error));
        co_return false;
    }
    storeTransceiverRefs();
    std::vector<IceCandidate> taken;
    {
        std::lock_guard lock(m_negotiationLock);
        m_hasRemoteDescription = true;
        taken.swap(m_pendingCandidates);
    }
    if (!taken.empty()) {
        print(QStringLiteral("[WebRTC] Flushing %1 buffered ICE candidates").arg(taken.size()));
        record(kinds::BufferedCandidatesFlushed{std::int64_t(taken.size())});
        for (const auto& c : taken) {
            if (m_peerConnection) {
                m_peerConnection->addIceCandidate(c);
            }
        }
    }
    vuru(QStringLiteral("[WebRTC] setRemoteDescription SUCCESS \u2014 running post-processing"));
    storeTransceiverRefs();
    reattachLocalTracks(); // a re-created viewer connection gets its lines only now
    resolveUnclassifiedVideoTracks();
    if (m_screenTransceiver && m_screenTransceiver->direction() == TransceiverDirection::RecvOnly) {
        setTransceiversToSendRecv();
    }
    applyVideoCodecPolicies();
    if (description.type == SdpType::answer) {
        logNegotiatedCodecs(remoteDoc);
    }
    if (m_screenTransceiver && m_screenTransceiver->senderVideoTrack()) {
        applyEncodingProfile(m_isRelayed);
    }
    co_return true;
}

QCoro::Task<bool> WebRTCClient::handleRemoteOffer(SessionDescription offer)
{
    auto self = shared_from_this();
    if (m_peerConnection && !m_isHost) {
        const auto remote = m_peerConnection->remoteDescription();
        const std::string before = remote ? SDPOptimizer::extractIceUfrag(remote->sdp.toStdString()) : std::string();
        const std::string after = SDPOptimizer::extractIceUfrag(offer.sdp.toStdString());
        if (!before.empty() && !after.empty() && before != after) {
            // The host re-created its connection (ICE restart): answer it from a fresh one too.
            print(QStringLiteral("[WebRTC] Remote offer starts a new ICE session: replacing the peer connection"));
            if (!replaceConnection()) {
                co_return false;
            }
            co_return co_await setRemoteDescription(std::move(offer));
        }
    }
    const bool stable = !m_peerConnection || m_peerConnection->signalingState() == SignalingState::Stable;
    bool makingOffer = false;
    {
        std::lock_guard lock(m_negotiationLock);
        makingOffer = m_makingOffer;
    }
    using PerfectNegotiation::OfferDisposition;
    const auto disposition = PerfectNegotiation::dispositionForIncomingOffer(m_isPolite, makingOffer, stable);
    if (disposition == OfferDisposition::accept) {
        co_return co_await setRemoteDescription(std::move(offer));
    }
    bool reread = false;
    {
        std::lock_guard lock(m_negotiationLock);
        reread = m_makingOffer;
    }
    if (disposition == OfferDisposition::ignore) {
        vuru(QStringLiteral("[WebRTC] glare: ignoring colliding offer (impolite; makingOffer=%1 stable=%2)").arg(boolText(reread), boolText(stable)));
        record(kinds::Warning{QStringLiteral("sdp"), QStringLiteral("perfect-negotiation: ignored colliding remote offer")});
        co_return false;
    }
    vuru(QStringLiteral("[WebRTC] glare: polite rollback before accepting offer (makingOffer=%1 stable=%2)").arg(boolText(reread), boolText(stable)));
    record(kinds::Warning{QStringLiteral("sdp"), QStringLiteral("perfect-negotiation: rolled back for colliding remote offer")});
    co_await rollback();
    co_return co_await setRemoteDescription(std::move(offer));
}

QCoro::Task<void> WebRTCClient::rollback()
{
    // webrtcbin cannot roll back a local offer (it refuses the rollback description in
    // have-local-offer), so the polite side drops the connection that made the offer and starts a
    // fresh one, which then takes the remote offer. Nothing was connected yet, so nothing is lost.
    if (!m_peerConnection) {
        std::lock_guard lock(m_negotiationLock);
        m_makingOffer = false;
        co_return;
    }
    print(QStringLiteral("[WebRTC] rollback: replacing the peer connection to take the colliding offer"));
    if (!replaceConnection()) {
        print(QStringLiteral("[WebRTC] rollback failed: the peer connection could not be re-created"));
    }
    {
        std::lock_guard lock(m_negotiationLock);
        m_makingOffer = false;
    }
    co_return;
}

void WebRTCClient::dropConnection()
{
    m_channels.detachAll();
    m_audioTransceiver.reset();
    m_screenTransceiver.reset();
    m_webcamTransceiver.reset();
    if (auto pc = std::move(m_peerConnection)) {
        pc->close(); // channels close and the pipeline stops on the engine's teardown thread
    }
}

bool WebRTCClient::replaceConnection()
{
    dropConnection();
    {
        std::lock_guard lock(m_negotiationLock);
        m_hasRemoteDescription = false;
        m_pendingCandidates.clear();
        m_warnedCandidateCap = false;
    }
    if (!buildPeerConnection()) {
        return false;
    }
    setupAudioSource();
    reattachLocalTracks();
    return true;
}

void WebRTCClient::reattachLocalTracks()
{
    if (m_localVideoTrack && m_screenTransceiver && !m_screenTransceiver->senderVideoTrack()) {
        m_screenTransceiver->setSenderVideoTrack(m_localVideoTrack);
        applyShareProfile();
    }
    if (m_webcamTrack && m_webcamTransceiver && !m_webcamTransceiver->senderVideoTrack()) {
        addWebcamTrack(m_webcamTrack);
    }
}

void WebRTCClient::addCandidate(const IceCandidate& candidate)
{
    std::unique_lock lock(m_negotiationLock);
    if (m_hasRemoteDescription) {
        lock.unlock();
        if (m_peerConnection) {
            m_peerConnection->addIceCandidate(candidate);
        }
        return;
    }
    if (m_pendingCandidates.size() >= kMaxPendingCandidates) {
        const bool warn = !m_warnedCandidateCap;
        m_warnedCandidateCap = true;
        lock.unlock();
        if (warn) {
            vuru(QStringLiteral("[WebRTC] Candidate buffer full (%1); further candidates dropped until a remote description exists")
                     .arg(kMaxPendingCandidates));
        }
        return;
    }
    m_pendingCandidates.push_back(candidate);
    lock.unlock();
    print(QStringLiteral("[WebRTC] Buffered ICE candidate (no remote description yet): ") + candidate.sdp.left(60) + "...");
}

bool WebRTCClient::hasRemoteDescription() const
{
    std::lock_guard lock(m_negotiationLock);
    return m_hasRemoteDescription;
}

std::size_t WebRTCClient::pendingCandidateCount() const
{
    std::lock_guard lock(m_negotiationLock);
    return m_pendingCandidates.size();
}

// --- transceivers and remote tracks --------------------------------------------------------------

void WebRTCClient::storeTransceiverRefs()
{
    if (!m_peerConnection) {
        return;
    }
    const auto list = m_peerConnection->transceivers();
    QStringList kindsList;
    for (const auto& t : list) {
        kindsList << (t->mediaKind() == "audio" || t->mediaKind() == "video" ? q(t->mediaKind()) : QStringLiteral("other"));
    }
    const auto lineSlots = RemoteVideoRoles::transceiverSlots(kindsList);
    if (lineSlots.audio) {
        m_audioTransceiver = list[std::size_t(*lineSlots.audio)];
    }
    if (lineSlots.screen) {
        m_screenTransceiver = list[std::size_t(*lineSlots.screen)];
    }
    if (lineSlots.webcam) {
        m_webcamTransceiver = list[std::size_t(*lineSlots.webcam)];
    }
    for (std::size_t i = 0; i < list.size(); ++i) {
        const auto& t = list[i];
        const auto sender = t->senderVideoTrack();
        QString receiver = QStringLiteral("nil");
        if (auto v = t->receiverVideoTrack()) {
            receiver = v->trackId();
        } else if (auto a = t->receiverAudioTrack()) {
            receiver = a->trackId();
        }
        vuru(QStringLiteral("[WebRTC] storeRefs t[%1] type=%2 mid=%3 dir=%4 sender=%5 receiver=%6")
                 .arg(i)
                 .arg(t->mediaKind() == "audio" ? 0 : 1)
                 .arg(t->mid().has_value() ? q(*t->mid()) : QStringLiteral("nil"))
                 .arg(int(t->direction()))
                 .arg(sender ? sender->trackId() : QStringLiteral("nil"), receiver));
    }
    auto midOf = [](const std::shared_ptr<RtpTransceiver>& t) {
        return t && t->mid() ? q(*t->mid()) : QStringLiteral("nil");
    };
    vuru(QStringLiteral("[WebRTC] storeTransceiverRefs: audio=%1 screen=%2 webcam=%3")
             .arg(boolText(m_audioTransceiver != nullptr), midOf(m_screenTransceiver), midOf(m_webcamTransceiver)));
    if (m_wantsAudioOnLine && m_audioTransceiver) {
        setupAudioSource();
    }
}

void WebRTCClient::setTransceiversToSendRecv()
{
    for (const auto& t : {m_audioTransceiver, m_screenTransceiver, m_webcamTransceiver}) {
        if (t) {
            t->setDirection(TransceiverDirection::SendRecv);
        }
    }
    vuru(QStringLiteral("[WebRTC] Set all transceivers to sendRecv (viewer/answerer)"));
}

void WebRTCClient::handleRemoteTrack(const std::shared_ptr<RtpTransceiver>& t, const std::vector<std::string>& streamIds)
{
    QStringList ids;
    for (const auto& s : streamIds) {
        ids << q(s);
    }
    QStringList quoted;
    for (const auto& s : ids) {
        quoted << "\"" + s + "\"";
    }
    const QString idText = "[" + quoted.join(", ") + "]";
    if (t->mediaKind() == "video") {
        VideoTrackPtr track = t->receiverVideoTrack();
        vuru(QStringLiteral("[WebRTC] didAddReceiver: kind=video id=%1 streams=%2").arg(track->trackId(), idText));
        std::optional<QString> webcamId;
        std::optional<QString> screenId;
        if (m_webcamTransceiver) {
            webcamId = q(m_webcamTransceiver->receiverId());
        }
        if (m_screenTransceiver) {
            screenId = q(m_screenTransceiver->receiverId());
        }
        const auto role = RemoteVideoRoles::classify(ids, q(t->receiverId()), webcamId, screenId);
        const char* roleName = role == RemoteVideoRole::webcam ? "webcam" : role == RemoteVideoRole::screen ? "screen" : "unclassified";
        vuru(QStringLiteral("[WebRTC] didAddReceiver VIDEO: id=%1 role=%2 streams=%3").arg(track->trackId(), roleName, idText));
        if (role == RemoteVideoRole::webcam) {
            m_remoteWebcamTrack = track;
            vuru(QStringLiteral("[WebRTC] \u2192 stored as WEBCAM (UI via webcam-prompt)"));
        } else if (role == RemoteVideoRole::screen) {
            m_remoteVideoTrack = track;
            vuru(QStringLiteral("[WebRTC] \u2192 stored as SCREEN SHARE (UI via sharing-status)"));
        } else {
            m_unclassifiedVideoTracks.emplace_back(q(t->receiverId()), track);
            vuru(QStringLiteral("[WebRTC] \u2192 unclassified video, queued for retry"));
            resolveUnclassifiedVideoTracks();
        }
        return;
    }
    AudioTrackPtr audio = t->receiverAudioTrack();
    vuru(QStringLiteral("[WebRTC] didAddReceiver: kind=audio id=%1 streams=%2").arg(audio ? audio->trackId() : QStringLiteral("nil"), idText));
    if (!audio || m_remoteAudioTrack) {
        return;
    }
    m_remoteAudioTrack = audio;
    print(QStringLiteral("[WebRTC] Received remote audio track via didAddReceiver (Unified Plan)"));
    record(kinds::TrackAdded{events::TrackKind::audio, events::TrackSource::microphone});
    toDelegate([&](WebRTCClientDelegate& d) { d.webRTCClientDidReceiveAudioTrack(*this, audio); });
}

void WebRTCClient::resolveUnclassifiedVideoTracks()
{
    if (m_unclassifiedVideoTracks.empty()) {
        return;
    }
    std::optional<QString> webcamId;
    std::optional<QString> screenId;
    if (m_webcamTransceiver) {
        webcamId = q(m_webcamTransceiver->receiverId());
    }
    if (m_screenTransceiver) {
        screenId = q(m_screenTransceiver->receiverId());
    }
    std::vector<std::pair<QString, VideoTrackPtr>> kept;
    for (auto& [receiverId, track] : m_unclassifiedVideoTracks) {
        const auto role = RemoteVideoRoles::classify({}, receiverId, webcamId, screenId);
        if (role == RemoteVideoRole::webcam) {
            m_remoteWebcamTrack = track;
            vuru(QStringLiteral("[WebRTC] resolved a late-classified track as WEBCAM: ") + track->trackId());
        } else if (role == RemoteVideoRole::screen) {
            m_remoteVideoTrack = track;
            vuru(QStringLiteral("[WebRTC] resolved a late-classified track as SCREEN: ") + track->trackId());
        } else {
            kept.emplace_back(receiverId, track);
        }
    }
    m_unclassifiedVideoTracks = std::move(kept);
}

void WebRTCClient::deliverRemoteScreenTrack()
{
    VideoTrackPtr t = m_screenTransceiver ? VideoTrackPtr(m_screenTransceiver->receiverVideoTrack()) : nullptr;
    if (!t) {
        vuru(QStringLiteral("[WebRTC] deliverRemoteScreenTrack: no track on screen transceiver"));
        return;
    }
    vuru(QStringLiteral("[WebRTC] deliverRemoteScreenTrack: track=%1 enabled=%2").arg(t->trackId(), boolText(t->isEnabled())));
    m_remoteVideoTrack = t;
    std::weak_ptr<WebRTCClient> weak = weak_from_this();
    platform::MainQueue::async([weak, t] {
        if (auto self = weak.lock()) {
            self->toDelegate([&](WebRTCClientDelegate& d) { d.webRTCClientDidReceiveVideoTrack(*self, t); });
        }
    });
}

void WebRTCClient::deliverRemoteWebcamTrack()
{
    if (!m_peerConnection || !m_webcamTransceiver) {
        vuru(QStringLiteral("[WebRTC] deliverRemoteWebcamTrack: no pc or webcamTransceiver"));
        return;
    }
    VideoTrackPtr t = m_webcamTransceiver->receiverVideoTrack();
    const auto mid = m_webcamTransceiver->mid();
    vuru(QStringLiteral("[WebRTC] deliverRemoteWebcamTrack: mid=%1 dir=%2 recvTrack=%3 kind=%4 ptr=%5")
             .arg(mid ? q(*mid) : QStringLiteral("nil"))
             .arg(int(m_webcamTransceiver->direction()))
             .arg(t ? t->trackId() : QStringLiteral("nil"), t ? QStringLiteral("video") : QStringLiteral("nil"))
             .arg(quintptr(t.get()), 0, 16));
    const auto list = m_peerConnection->transceivers();
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (auto v = list[i]->receiverVideoTrack()) {
            vuru(QStringLiteral("[WebRTC]   receiver[%1]: id=%2 enabled=%3 state=%4 ptr=%5")
                     .arg(i)
                     .arg(v->trackId(), boolText(v->isEnabled()))
                     .arg(int(v->readyState()))
                     .arg(quintptr(v.get()), 0, 16));
        }
    }
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (auto v = list[i]->receiverVideoTrack()) {
            const auto m = list[i]->mid();
            vuru(QStringLiteral("[WebRTC]   transceiver[%1]: mid=%2 dir=%3 recvTrack=%4 ptr=%5")
                     .arg(i)
                     .arg(m ? q(*m) : QStringLiteral("nil"))
                     .arg(int(list[i]->direction()))
                     .arg(v->trackId())
                     .arg(quintptr(v.get()), 0, 16));
        }
    }
    if (!t) {
        print(QStringLiteral("[WebRTC] deliverRemoteWebcamTrack: receiver track is not a video track"));
        return;
    }
    m_remoteWebcamTrack = t;
    std::weak_ptr<WebRTCClient> weak = weak_from_this();
    platform::MainQueue::async([weak, t] {
        if (auto self = weak.lock()) {
            self->toDelegate([&](WebRTCClientDelegate& d) { d.webRTCClientDidReceiveWebcamTrack(*self, t); });
        }
    });
}

void WebRTCClient::recordFirstFrame()
{
    // Render thread: claim the first frame here, apply it on the main thread.
    if (m_firstFrameTaken.exchange(true)) {
        return;
    }
    const QDateTime now = m_clock.wallNow();
    std::weak_ptr<WebRTCClient> weak = weak_from_this();
    platform::MainQueue::runOrPost([weak, now] {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        self->m_firstFrameAt = now;
        const QString connectedToFrame = self->m_iceConnectedAt ? msText(*self->m_iceConnectedAt, now) : QStringLiteral("?");
        const QString sinceSetup = self->m_setupStartedAt ? msText(*self->m_setupStartedAt, now) : QStringLiteral("?");
        print(QStringLiteral("[WebRTC] \U0001F5A5\uFE0F First frame rendered: T+%1 (connected\u2192frame=%2)").arg(sinceSetup, connectedToFrame));
        if (self->m_setupStartedAt) {
            self->m_context.metrics.firstFrameTimeMs = int(self->m_setupStartedAt->msecsTo(now));
        }
    });
}

// --- ICE and connection events -------------------------------------------------------------------

void WebRTCClient::handleIceState(IceConnectionState state)
{
    const QString name = q(iceConnectionStateText(int(state)));
    vuru(QStringLiteral("[WebRTC] ICE state: %1 (T+%2)").arg(name, elapsed()));
    record(kinds::IceConnectionStateChange{m_previousIceState, name});
    m_previousIceState = name;
    if (state == IceConnectionState::failed) {
        logICEFailureDiagnostics();
    }
    if (state == IceConnectionState::connected) {
        if (!m_iceConnectedAt) {
            m_iceConnectedAt = m_clock.wallNow();
            logConnectionTimeline();
        }
        if (!m_context.metrics.connectedAt) {
            m_context.metrics.connectedAt = m_clock.wallNow();
        }
        withStats([](WebRTCClient& self, const stats::StatReport& report) { self.checkCandidatePair(report, true); });
        if (!m_statsPoll->isRunning()) {
            startStatsPoller();
        }
    }
    if (state == IceConnectionState::checking && !m_iceCheckingAt) {
        m_iceCheckingAt = m_clock.wallNow();
    }
    toDelegate([&](WebRTCClientDelegate& d) { d.webRTCClientDidChangeConnectionState(*this, state); });
}

void WebRTCClient::logConnectionTimeline()
{
    if (!m_setupStartedAt) {
        return;
    }
    auto fig = [](const std::optional<QDateTime>& a, const std::optional<QDateTime>& b) {
        return a && b ? msText(*a, *b) : QStringLiteral("\u2014");
    };
    const QString summary = candidateSummary();
    print(QStringLiteral("[WebRTC] \u2705 Connection timeline: total=%1 sdp=%2 firstCandidate=%3 checking=%4 iceCheck=%5 candidates=%6 [%7]")
              .arg(fig(m_setupStartedAt, m_iceConnectedAt), fig(m_setupStartedAt, m_offerOrAnswerCreatedAt),
                   fig(m_setupStartedAt, m_firstCandidateAt), fig(m_setupStartedAt, m_iceCheckingAt), fig(m_iceCheckingAt, m_iceConnectedAt))
              .arg(m_gatheredCandidates.size())
              .arg(summary));
    if (m_iceConnectedAt) {
        m_context.metrics.connectTimeMs = int(m_setupStartedAt->msecsTo(*m_iceConnectedAt));
    }
    if (const auto total = msInt(m_setupStartedAt, m_iceConnectedAt)) {
        record(kinds::ConnectionTimeline{*total, msInt(m_setupStartedAt, m_offerOrAnswerCreatedAt), msInt(m_setupStartedAt, m_firstCandidateAt),
                                         msInt(m_iceCheckingAt, m_iceConnectedAt), std::int64_t(m_gatheredCandidates.size()), summary});
    }
    m_context.metrics.candidateTypes = m_candidateTypeCounts;
    m_pendingBundleCheck = true;
}

void WebRTCClient::logICEFailureDiagnostics()
{
    const QString summary = candidateSummary();
    print(QStringLiteral("[WebRTC] \u274C ICE failed at T+%1: gathered %2 candidates [%3]").arg(elapsed()).arg(m_gatheredCandidates.size()).arg(summary));
    m_context.metrics.iceFailed = true;
    m_context.metrics.candidateTypes = m_candidateTypeCounts;
    const auto reason = stats::ICEFailureDiagnoser::diagnose(m_candidateTypeCounts);
    m_context.metrics.iceFailureReason = reason;
    const char* caseName = "allPairsFailed";
    const char* line = nullptr;
    switch (reason) {
    case stats::ICEFailureReason::noHostCandidates:
        caseName = "noHostCandidates";
        line = "[WebRTC] \u274C No host candidates \u2014 local network interface issue";
        break;
    case stats::ICEFailureReason::noSrflxNoRelay:
        caseName = "noSrflxNoRelay";
        line = "[WebRTC] \u274C No srflx or relay candidates \u2014 both STUN and TURN unreachable (firewall?)";
        break;
    case stats::ICEFailureReason::noSrflx:
        caseName = "noSrflx";
        line = "[WebRTC] \u274C No srflx candidates \u2014 STUN servers may be unreachable (UDP blocked?)";
        break;
    case stats::ICEFailureReason::noRelay:
        caseName = "noRelay";
        line = "[WebRTC] \u274C No relay candidates \u2014 TURN server unreachable or credentials expired";
        break;
    case stats::ICEFailureReason::allPairsFailed: break;
    }
    record(kinds::IceFailureDiagnostic{QString::fromUtf8(caseName), std::int64_t(m_gatheredCandidates.size()), summary,
                                       m_setupStartedAt ? m_setupStartedAt->msecsTo(m_clock.wallNow()) : 0});
    if (line) {
        print(QString::fromUtf8(line));
    }
    withStats([](WebRTCClient&, const stats::StatReport& report) {
        using stats::member::text;
        std::map<QString, const stats::StatEntry*> byId;
        for (const auto& s : report) {
            byId[s.id] = &s;
        }
        int pairs = 0;
        for (const auto& s : report) {
            if (s.type != stats::entryType::candidatePair) {
                continue;
            }
            ++pairs;
            const QString localId = text(s.values, QStringLiteral("localCandidateId")).value_or(QString());
            const QString remoteId = text(s.values, QStringLiteral("remoteCandidateId")).value_or(QString());
            QString local = localId;
            QString remote = remoteId;
            if (auto it = byId.find(localId); it != byId.end()) {
                local = text(it->second->values, QStringLiteral("candidateType")).value_or(QStringLiteral("?")) + "/"
                    + text(it->second->values, QStringLiteral("protocol")).value_or(QStringLiteral("?"));
            }
            if (auto it = byId.find(remoteId); it != byId.end()) {
                remote = text(it->second->values, QStringLiteral("candidateType")).value_or(QStringLiteral("?"));
            }
            const QString state = text(s.values, QStringLiteral("state")).value_or(QStringLiteral("?"));
            print(QStringLiteral("[WebRTC] \u274C Pair: %1 \u2192 %2 state=%3").arg(local, remote, state));
        }
        if (pairs == 0) {
            print(QStringLiteral("[WebRTC] \u274C No candidate pairs were formed \u2014 signaling exchange may have failed"));
        }
    });
}

void WebRTCClient::handleGatheringState(IceGatheringState state)
{
    const int n = int(state);
    const QString name = n == 0 ? "new" : n == 1 ? "gathering" : n == 2 ? "complete" : QStringLiteral("unknown(%1)").arg(n);
    if (state == IceGatheringState::Complete) {
        print(QStringLiteral("[WebRTC] ICE gathering complete (T+%1): %2 candidates [%3]").arg(elapsed()).arg(m_gatheredCandidates.size()).arg(candidateSummary()));
    } else {
        print(QStringLiteral("[WebRTC] ICE gathering: %1 (T+%2)").arg(name, elapsed()));
    }
}

void WebRTCClient::handleLocalCandidate(const IceCandidate& candidate)
{
    m_gatheredCandidates.push_back(candidate);
    const std::string line = candidate.sdp.toStdString();
    const QString type = q(SDPOptimizer::extractCandidateType(line));
    const QString proto = q(SDPOptimizer::extractCandidateProtocol(line));
    record(kinds::IceCandidate{type, proto, false});
    if (!m_firstCandidateAt) {
        m_firstCandidateAt = m_clock.wallNow();
    }
    m_candidateTypeCounts[type] += 1;
    print(QStringLiteral("[WebRTC] ICE candidate: type=%1 proto=%2 #%3 (T+%4)").arg(type, proto).arg(m_gatheredCandidates.size()).arg(elapsed()));
    toDelegate([&](WebRTCClientDelegate& d) { d.webRTCClientDidGenerateCandidate(*this, candidate); });
}

// --- selected pair, relay state, transports ------------------------------------------------------

void WebRTCClient::checkCandidatePair(const stats::StatReport& report, bool verbose)
{
    using stats::member::text;
    const stats::StatEntry* pair = nullptr;
    for (const auto& s : report) {
        if (s.type == stats::entryType::candidatePair && text(s.values, QStringLiteral("state")) == QStringLiteral("succeeded")) {
            pair = &s;
            break;
        }
    }
    if (!pair) {
        if (verbose) {
            print(QStringLiteral("[WebRTC] No succeeded candidate pair found in stats"));
        }
        return;
    }
    const QString localId = text(pair->values, QStringLiteral("localCandidateId")).value_or(QString());
    const QString remoteId = text(pair->values, QStringLiteral("remoteCandidateId")).value_or(QString());
    QString localType = QStringLiteral("unknown");
    QString remoteType = QStringLiteral("unknown");
    QString proto;
    QString addr;
    for (const auto& s : report) {
        if (s.id == localId) {
            localType = text(s.values, QStringLiteral("candidateType")).value_or(QStringLiteral("unknown"));
            proto = text(s.values, QStringLiteral("protocol")).value_or(QString());
        }
        if (s.id == remoteId) {
            remoteType = text(s.values, QStringLiteral("candidateType")).value_or(QStringLiteral("unknown"));
            addr = text(s.values, QStringLiteral("ip")).value_or(text(s.values, QStringLiteral("address")).value_or(QString()));
        }
    }
    const bool relayed = localType == "relay" || remoteType == "relay";
    m_currentPath = stats::PathSnapshot{relayed, localType, remoteType, proto, addr, pair->id};
    if (auto line = m_relayPairLog.lineIfChanged(localType, remoteType, proto)) {
        vuru(*line);
    }
    if (verbose) {
        print(QStringLiteral("[WebRTC] Selected pair: local=%1 remote=%2 proto=%3 addr=%4 relay=%5").arg(localType, remoteType, proto, addr, boolText(relayed)));
        record(kinds::SelectedCandidatePair{localType, remoteType, proto, addr});
    }
    if (const auto commit = m_relayHysteresis.update(relayed, m_isRelayed, verbose)) {
        commitRelayState(*commit, verbose ? QStringLiteral("initial") : QStringLiteral("candidate_pair_changed"), localType, remoteType, proto, addr);
    }
}

void WebRTCClient::commitRelayState(bool relayed, const QString& reason, const QString& localType, const QString& remoteType,
                                    const QString& proto, const QString& addr)
{
    m_isRelayed = relayed;
    m_context.metrics.isRelayed = relayed;
    if (!relayed) {
        applyEncodingProfile(false);
    }
    m_statsPoll->adaptation().commitRelayScale(relayed);
    if (!relayed) {
        print(QStringLiteral("[WebRTC] Resolution scale reset to native (P2P)"));
    }
    int maxBitrate = 0;
    int maxFps = 0;
    if (m_screenTransceiver && m_screenTransceiver->videoBranch()) {
        const SendEncoding e = m_screenTransceiver->encoding();
        maxBitrate = e.maxBitrate ? int(*e.maxBitrate) : 0;
        maxFps = e.maxFramerate ? int(*e.maxFramerate) : 0;
    }
    const stats::ConnectionTypeChange change{relayed, reason, localType, remoteType, proto, addr, maxBitrate, maxFps};
    print(QStringLiteral("[WebRTC] ConnectionTypeChange: relay=%1 reason=%2 local=%3 remote=%4 proto=%5 addr=%6 caps=%7Mbps/%8fps")
              .arg(boolText(relayed), reason, localType, remoteType, proto, addr)
              .arg(maxBitrate / 1'000'000)
              .arg(maxFps));
    record(kinds::ConnectionTypeChange{relayed, localType, remoteType, proto});
    toDelegate([&](WebRTCClientDelegate& d) { d.webRTCClientDidChangeConnectionType(*this, change); });
}

void WebRTCClient::logBundleAndTransportStatus()
{
    std::string localSdp;
    std::string remoteSdp;
    if (m_peerConnection) {
        if (auto l = m_peerConnection->localDescription()) {
            localSdp = l->sdp.toStdString();
        }
        if (auto r = m_peerConnection->remoteDescription()) {
            remoteSdp = r->sdp.toStdString();
        }
    }
    const SdpDocument local = SdpDocument::parse(localSdp);
    const SdpDocument remote = SdpDocument::parse(remoteSdp);
    const auto localBundle = SDPOptimizer::parseBundleGroup(local);
    const auto remoteBundle = SDPOptimizer::parseBundleGroup(remote);
    const auto localMids = SDPOptimizer::parseMSectionMids(local);
    const auto remoteMids = SDPOptimizer::parseMSectionMids(remote);
    bool bundled = false;
    if (localBundle.empty() || remoteBundle.empty()) {
        print(QStringLiteral("[WebRTC] \u26a0\ufe0f BUNDLE not negotiated \u2014 local m-sections=%1 remote m-sections=%2").arg(localMids.size()).arg(remoteMids.size()));
    } else {
        bundled = true;
        QStringList excluded;
        for (const auto& m : localMids) {
            if (std::find(localBundle.begin(), localBundle.end(), m.mid) == localBundle.end()) {
                excluded << q(m.mid) + "(" + q(m.kind) + ")";
            }
        }
        QStringList mids;
        for (const auto& m : localBundle) {
            mids << q(m);
        }
        if (excluded.isEmpty()) {
            print(QStringLiteral("[WebRTC] BUNDLE negotiated: %1 m-sections bundled [%2]").arg(localBundle.size()).arg(mids.join(", ")));
        } else {
            print(QStringLiteral("[WebRTC] \u26a0\ufe0f BUNDLE partial: %1/%2 bundled, excluded: %3").arg(localBundle.size()).arg(localMids.size()).arg(excluded.join(", ")));
        }
    }
    withStats([localBundle, remoteBundle, localMids, remoteMids, bundled](WebRTCClient& client, const stats::StatReport& report) {
        using stats::member::text;
        auto* self = &client;
        struct TransportInfo {
            std::int64_t bytesSent = 0;
            QString selectedPair;
            QStringList kinds;
        };
        std::map<QString, TransportInfo> transports;
        for (const auto& s : report) {
            if (s.type == stats::entryType::transport) {
                TransportInfo info;
                info.bytesSent = stats::member::truncated(s.values, QStringLiteral("bytesSent")).value_or(0);
                info.selectedPair = text(s.values, QStringLiteral("selectedCandidatePairId")).value_or(QStringLiteral("none"));
                transports[s.id] = info;
            }
        }
        for (const auto& s : report) {
            if (s.type != stats::entryType::outboundRTP && s.type != stats::entryType::inboundRTP) {
                continue;
            }
            const QString kind = stats::member::kind(s.values).value_or(QStringLiteral("?"));
            const QString tid = text(s.values, QStringLiteral("transportId")).value_or(QString());
            if (auto it = transports.find(tid); !tid.isEmpty() && it != transports.end()) {
                it->second.kinds << kind;
            }
        }
        const int n = int(transports.size());
        self->m_context.metrics.transportCount = n;
        QString status;
        if (n == 0) {
            self->m_context.metrics.bundleDiagnosis = QStringLiteral("no_transport_stats");
            status = QStringLiteral("unknown (no transport stats)");
            print(QStringLiteral("[WebRTC] \u26a0\ufe0f No transport stats available yet"));
        } else if (n == 1) {
            self->m_context.metrics.bundleDiagnosis = QStringLiteral("ok");
            QStringList mids;
            for (const auto& m : localBundle) {
                mids << q(m);
            }
            status = QStringLiteral("yes, 1 transport (%1)").arg(localBundle.empty() ? QStringLiteral("%1 m-sections").arg(localMids.size()) : mids.join("+"));
            print(QStringLiteral("[WebRTC] Transport: 1 (BUNDLE effective \u2014 all media multiplexed)"));
        } else {
            const QString diag = q(SDPOptimizer::diagnoseBundleFailure(localBundle, remoteBundle, localMids, remoteMids));
            self->m_context.metrics.bundleDiagnosis = diag;
            status = QStringLiteral("%1 transports \u2014 %2").arg(n).arg(diag);
            print(QStringLiteral("[WebRTC] \u26a0\ufe0f Transports: %1 \u2014 %2").arg(n).arg(diag));
            for (const auto& [id, info] : transports) {
                print(QStringLiteral("[WebRTC]   %1: %2 sent=%3B pair=%4")
                          .arg(id, info.kinds.isEmpty() ? QStringLiteral("no media") : info.kinds.join("+"))
                          .arg(info.bytesSent)
                          .arg(info.selectedPair));
            }
        }
        self->m_bundleStatusString = status;
        self->record(kinds::BundleStatus{bundled, n, self->m_context.metrics.bundleDiagnosis});
    });
}

void WebRTCClient::startStatsPoller()
{
    if (m_peerConnection) {
        m_statsPoll->start();
    }
}

void WebRTCClient::stopStatsPoller()
{
    m_statsPoll->stop();
}

} // namespace vornix::media
