/*
 * Drives one peer connection by passing calls to collaborators that share its context and lines.
 * setup() builds the connection, whose events come back through guarded handlers to the
 * diagnostics, path monitor, channels, remote tracks and delegate. Each applied remote description
 * makes the client read its lines again, put local tracks back and reapply codec and encoding
 * choices. The local tracks are kept here, outside the connection, so they survive its
 * replacement. The statistics poll and the send rate control start together on the connected state
 * and stop together on close.
 */
#include "VornixCore/media/WebRTCClient.h"

#include "Platform/Log.h"
#include "Platform/MainQueue.h"
#include "VornixCore/events/SessionEventKind.h"
#include "VornixCore/events/VUru.h"
#include "VornixCore/media/MediaEngine.h"
#include "VornixCore/media/PerfectNegotiation.h"
#include "VornixCore/media/RelayPolicy.h"
#include "VornixCore/media/SDPOptimizer.h"
#include "VornixCore/media/audio/VoiceProcessingAudioDevice.h"
#include "VornixCore/media/client/LineText.h"
#include "VornixCore/stats/LiveStats.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <utility>

namespace vornix::media {

namespace kinds = events::kinds;

namespace {

using linetext::boolText;
using linetext::print;
using linetext::q;

} // namespace

// --- construction --------------------------------------------------------------------------------

WebRTCClient::WebRTCClient(platform::Clock& clock, ConnectionOptions options)
    : m_clock(clock)
    , m_options(std::move(options))
    , m_path(m_context, m_lines,
             [this](bool relayed) {
                 // Back on a direct path, the direct profile is restored before the adaptation
                 // commits its scale. The callback uses m_statsPoll, which is constructed after
                 // m_path, so it must not run while the members are still being built.
                 if (!relayed) {
                     m_sendProfiles.applyEncodingProfile(false);
                 }
                 m_statsPoll->adaptation().commitRelayScale(relayed);
             })
    , m_statsPoll(std::make_unique<StatsPoll>(
          PeerStatsHost{m_lines, m_sendProfiles, m_path, m_diagnostics, m_sendProfiles, m_context}, clock))
{
}

WebRTCClient::~WebRTCClient()
{
    // The timers stop before the connection closes, so no tick works on a closed one. After
    // close() this mostly finds nothing left to do.
    stopStatsPoller();
    if (m_lines.connection) {
        m_lines.connection->close();
    }
}

std::shared_ptr<WebRTCClient> WebRTCClient::create(platform::Clock& clock, ConnectionOptions options)
{
    // Its connection, timers and channel slots belong to the main thread: the last reference
    // dropped elsewhere hands the deletion over to it.
    return std::shared_ptr<WebRTCClient>(new WebRTCClient(clock, std::move(options)), [](WebRTCClient* client) {
        // No reference is left when the deleter runs, so it captures the raw pointer; the object
        // stays intact until the main thread deletes it, which may be one post later.
        platform::MainQueue::runOrPost([client] { delete client; });
    });
}

void WebRTCClient::installAsDefaultMaker()
{
    WebRTCClientFactory::setMaker([] { return create(); });
}

void WebRTCClient::setClipboardRouter(ClipboardRouter router)
{
    ClientChannels::setClipboardRouter(std::move(router));
}

// The line is printed at once on the calling thread; only the recorded warning has to reach the
// main thread, so the text is captured by value.
void WebRTCClient::screenFeedWarning(const QString& line, const QString& eventText)
{
    print(line);
    // The token is only read here (set before any frame, released on the main thread while no
    // capture queue holds the client): the warning is recorded while the client lives.
    std::weak_ptr<int> alive = m_alive;
    platform::MainQueue::runOrPost([this, alive, eventText] {
        if (!alive.expired()) {
            m_context.record(kinds::Warning{QStringLiteral("webrtc"), eventText});
        }
    });
}

// --- set-up, connection and close ----------------------------------------------------------------

bool WebRTCClient::isMediaReady() const
{
    return MediaEngine::isReady();
}

QCoro::Task<void> WebRTCClient::whenMediaReady()
{
    return MediaEngine::whenReady();
}

// The peer id and the remote client kind are read during this call, so both must be set before it.
// configure() comes before build(), which uses what it stored, and the audio source is set up only
// once a connection exists. If the build fails, the negotiation role and the audio source stay
// unset.
void WebRTCClient::setup(bool isHost, const std::vector<IceServer>& iceServers, bool forceRelay)
{
    m_diagnostics.started();
    if (forceRelay) {
        VUru::log(RelayTrace::relayForced);
    }
    m_connection.configure(isHost, iceServers, forceRelay, m_peerId.rawValue.toStdString());
    // The microphone track joins the shared voice path (hooks may replace its elements).
    m_audioManager.createAudioTrack(VoiceProcessingAudioDevice::shared(), m_peerId.rawValue);
    if (!m_connection.build()) {
        print(QStringLiteral("[WebRTC] Failed to create peer connection"));
        return;
    }
    m_negotiation.setPolite(PerfectNegotiation::isPolite(isHost, m_sendProfiles.remoteClient()));
    if (isHost) {
        print(QStringLiteral("[WebRTC] Pre-negotiated 3 transceivers (host/offerer)"));
    }
    m_connection.setupAudioSource();
}

// The generation is read when the set of handlers is made, so m_lines.generation must already be
// the new connection's by then. The handlers keep that number for their whole life.
PeerConnection::Events WebRTCClient::connectionEvents()
{
    // Connection events arrive on the main thread (the connection hops them there), where this
    // client also dies: the token drops events queued before the client went, the generation
    // those of a connection that was replaced.
    const std::uint64_t generation = m_lines.generation;
    std::weak_ptr<int> alive = m_alive;
    auto guard = [this, alive, generation](auto fn) {
        return [this, alive, generation, fn](auto&&... args) {
            // The token is tested first, because with the client gone even reading m_lines would
            // touch freed memory. An event wrapped under generation 3 is then ignored once the
            // client is at generation 4.
            if (!alive.expired() && generation == m_lines.generation) {
                fn(std::forward<decltype(args)>(args)...);
            }
        };
    };
    PeerConnection::Events ev;
    ev.onIceConnectionState = guard([this](IceConnectionState s) { handleIceState(s); });
    ev.onIceGatheringState = guard([this](IceGatheringState s) { m_diagnostics.gatheringStateChanged(s); });
    ev.onSignalingState =
        guard([](SignalingState s) { print(QStringLiteral("[WebRTC] Signaling state: %1").arg(int(s))); });
    // Only logged: this event starts no offer. Offers are made when createOffer() or
    // createRestartOffer() is called.
    ev.onNegotiationNeeded = guard([] { print(QStringLiteral("[WebRTC] Negotiation needed")); });
    ev.onIceCandidate = guard([this](const IceCandidate& c) { m_diagnostics.localCandidate(c); });
    ev.onDataChannel = guard([this](std::shared_ptr<DataChannel> dc) { m_channels.adopt(dc); });
    ev.onTrack = guard([this](std::shared_ptr<RtpTransceiver> t, std::vector<std::string> ids) {
        m_remoteTracks.trackArrived(t, ids);
    });
    // The error is logged, recorded and reported before the channels hear of it, so the delegate
    // learns the cause before any effect on a channel.
    ev.onPipelineError = guard([this](const PipelineError& e) {
        print(QStringLiteral("[WebRTC] Media error from %1: %2").arg(e.element, e.message));
        m_context.record(kinds::Error{QStringLiteral("webrtc"),
                                      QStringLiteral("media error from %1: %2").arg(e.element, e.message)});
        m_context.report([&](WebRTCClientDelegate& d, WebRTCClientProtocol& c) {
            d.webRTCClientDidReportMediaError(c, e.element, e.message);
        });
        m_channels.elementFailed(e.element);
    });
    // Going through handleIceState() means that a peer heard again also gets a path check, and a
    // poll if none is running.
    ev.onLiveness = guard([this](bool aliveNow) {
        // A silent peer goes down the same path as an ICE disconnection, and back.
        handleIceState(aliveNow ? IceConnectionState::connected : IceConnectionState::disconnected);
    });
    return ev;
}

// The metrics get their closing time before the summary is printed. The feed loses its track
// before the connection is dropped, so frames still arriving from the capture queue have nowhere
// to go. The voice link is detached last.
void WebRTCClient::close()
{
    stopStatsPoller();
    m_context.sessionMetrics.closedAt = m_clock.wallNow();
    print(QStringLiteral("[WebRTC] Session metrics: ") + m_context.sessionMetrics.summary(m_clock.wallNow()));
    m_screenFeed.setTrack(nullptr);
    m_connection.drop();
    // Either the local audio track or its link may be absent, for instance when close() comes
    // without a setup().
    if (auto link = m_audioManager.localAudioTrack() ? m_audioManager.localAudioTrack()->link() : nullptr) {
        link->detach();
    }
}

void WebRTCClient::updateICEServers(const std::vector<IceServer>& iceServers)
{
    // Without a connection the call has no effect, and the servers are not remembered here for a
    // later one.
    if (!m_lines.connection) {
        return;
    }
    m_connection.addIceServers(iceServers);
    print(QStringLiteral("[WebRTC] ICE servers updated (%1 servers)").arg(iceServers.size()));
}

// The old connection is dropped and the negotiation state reset before the new build, so nothing
// of the old session is applied to the new connection. On false the old connection is already
// gone. Local tracks go back at once if the lines exist after the build; otherwise
// remoteDescriptionApplied() puts them back later.
bool WebRTCClient::replaceConnection()
{
    m_connection.drop();
    m_negotiation.resetForNewConnection();
    if (!m_connection.build()) {
        return false;
    }
    m_connection.setupAudioSource();
    reattachLocalTracks();
    return true;
}

// May run repeatedly: a line that already carries a track is skipped, so an ordinary renegotiation
// neither swaps the track nor resets the encoding here.
void WebRTCClient::reattachLocalTracks()
{
    if (m_localVideoTrack && m_lines.screen && !m_lines.screen->senderVideoTrack()) {
        m_lines.screen->setSenderVideoTrack(m_localVideoTrack);
        applyShareProfile();
    }
    if (m_webcamTrack && m_lines.webcam && !m_lines.webcam->senderVideoTrack()) {
        addWebcamTrack(m_webcamTrack);
    }
}

// The delegate is told last, when the path check has been requested and the poll started. The
// isRunning() test lets a repeated connected state pass without restarting the poll. Other states
// leave the poll running; stopping it is left to close() and the destructor.
void WebRTCClient::handleIceState(IceConnectionState state)
{
    m_diagnostics.iceStateChanged(state);
    if (state == IceConnectionState::connected) {
        m_path.checkNow(true);
        if (!m_statsPoll->isRunning()) {
            startStatsPoller();
        }
    }
    m_context.report(
        [&](WebRTCClientDelegate& d, WebRTCClientProtocol& c) { d.webRTCClientDidChangeConnectionState(c, state); });
}

// --- negotiation ---------------------------------------------------------------------------------
// Each operation holds the client until it resumes its caller.

QCoro::Task<std::optional<SessionDescription>> WebRTCClient::createOffer()
{
    // shared_from_this() needs a client owned by a shared_ptr, as create() gives; on any other it
    // throws std::bad_weak_ptr. The reference lives in the coroutine frame, so m_negotiation stays
    // valid across the suspension even if the caller lets go.
    auto self = shared_from_this();
    co_return co_await m_negotiation.makeOffer(false);
}

QCoro::Task<std::optional<SessionDescription>> WebRTCClient::createRestartOffer()
{
    auto self = shared_from_this();
    co_return co_await m_negotiation.makeOffer(true);
}

QCoro::Task<std::optional<SessionDescription>> WebRTCClient::createAnswer()
{
    auto self = shared_from_this();
    co_return co_await m_negotiation.createAnswer();
}

// The description is taken by value because the coroutine can suspend, and a reference to the
// caller's object might not outlive that.
QCoro::Task<bool> WebRTCClient::setRemoteDescription(SessionDescription description)
{
    auto self = shared_from_this();
    co_return co_await m_negotiation.setRemoteDescription(std::move(description));
}

QCoro::Task<RemoteOfferOutcome> WebRTCClient::handleRemoteOffer(SessionDescription offer)
{
    auto self = shared_from_this();
    co_return co_await m_negotiation.handleRemoteOffer(std::move(offer));
}

void WebRTCClient::addCandidate(const IceCandidate& candidate)
{
    m_negotiation.addCandidate(candidate);
}

// The order matters: the lines must be read before tracks can be put on them or remote tracks
// matched to them, and codec choices are applied before the encoding profile.
void WebRTCClient::remoteDescriptionApplied(SdpType type, const SdpDocument& remote)
{
    m_connection.readLines();
    reattachLocalTracks(); // a re-created viewer connection gets its lines only now
    m_remoteTracks.resolveUnclassified();
    // The screen line's direction decides for the lines together: while it only receives, this
    // side could not send a share or a camera picture on them.
    if (m_lines.screen && m_lines.screen->direction() == TransceiverDirection::RecvOnly) {
        m_connection.setLinesToSendRecv();
    }
    m_sendProfiles.applyVideoCodecPolicies();
    // Only an answer settles the codecs; an offer merely lists what could be used.
    if (type == SdpType::answer) {
        Negotiation::logNegotiatedCodecs(remote);
    }
    // With no screen being shared there is no encoding to set, and applyShareProfile() does it
    // when a share begins.
    if (m_lines.screen && m_lines.screen->senderVideoTrack()) {
        m_sendProfiles.applyEncodingProfile(m_path.isRelayed());
    }
}

// --- data channels -------------------------------------------------------------------------------

std::shared_ptr<DataChannel> WebRTCClient::channel(const std::string& label) const
{
    return m_channels.channel(label);
}

void WebRTCClient::sendData(const QByteArray& data)
{
    // A message that cannot go out now is dropped, not held; the log line shows the state of the
    // other channels for comparison.
    if (m_channels.send(ChannelKind::control, data, false)) {
        return;
    }
    print(QStringLiteral("[WebRTC] CONTROL CHANNEL UNAVAILABLE. All channels: [")
          + m_channels.stateSummary(
              {ChannelKind::control, ChannelKind::latency, ChannelKind::ink, ChannelKind::click, ChannelKind::tosslet})
          + "]");
}

// The size is compared before the first byte is read, so an empty array is never indexed. A
// 19-byte text notice starting with a brace (0x7B) fails the marker test, so it is sent as text
// and can be held.
void WebRTCClient::sendLatencyData(const QByteArray& data)
{
    // The two binary cursor packets: 0xC0 with 19 bytes, 0xC1 with 20 bytes.
    const bool binary =
        (data.size() == 19 && quint8(data[0]) == 0xC0) || (data.size() == 20 && quint8(data[0]) == 0xC1);
    // Leaves in two cases: the data was sent, or it was a binary packet, whatever became of it.
    // Only an unsent notice goes on.
    if (m_channels.send(ChannelKind::latency, data, binary) || binary) {
        return; // a pointer sample that missed its moment is stale: never held
    }
    // A notice (mute status, remote-control permission) sent before the channel opened, such as
    // the one of the connected sequence, waits for it: the peer learns the state either way.
    m_channels.holdUntilOpen(ChannelKind::latency, data);
}

void WebRTCClient::sendClipboardData(const QByteArray& data)
{
    // The result is ignored, so a message the channel does not take is lost without a log line
    // here.
    m_channels.send(ChannelKind::clipboard, data, true);
}

void WebRTCClient::sendInkData(const QByteArray& data)
{
    // A share's first pictures arrive before the data channels open, and its viewer can draw from
    // the first one: ink drawn before then waits for the channel instead of being lost.
    if (!m_channels.send(ChannelKind::ink, data, false)) {
        m_channels.holdUntilOpen(ChannelKind::ink, data);
    }
}

void WebRTCClient::sendClickData(const QByteArray& data)
{
    m_channels.send(ChannelKind::click, data, false);
}

// Up to two attempts, with a wait or a failure in between. A missing or connecting channel holds
// the message; an open one gets a second try; a closing or closed one is logged as a failure.
void WebRTCClient::sendRemoteControlState(bool enabled)
{
    const QByteArray json =
        QJsonDocument(QJsonObject{{QStringLiteral("remoteControl"), enabled}}).toJson(QJsonDocument::Compact);
    // Each call sends anew and logs only on success, so it must not be called again after
    // returning true or the peer gets the message twice.
    const auto sent = [&] {
        if (!m_channels.send(ChannelKind::control, json, false)) {
            return false;
        }
        VUru::log(QStringLiteral("[WebRTC] Sent remoteControl=%1 via control channel").arg(boolText(enabled)));
        return true;
    };
    if (sent()) {
        return;
    }
    const auto control = m_channels.channel(ChannelKind::control);
    // A missing channel counts as one still to come, and returning here also makes the pointer
    // valid to use below.
    if (!control || control->state() == DataChannelState::Connecting) {
        // A request made from a viewer window that shows before the channels open waits for them.
        VUru::log(QStringLiteral("[WebRTC] remoteControl=%1 waits for the control channel (%2)")
                      .arg(boolText(enabled), m_channels.stateText(ChannelKind::control)));
        m_channels.holdUntilOpen(ChannelKind::control, json);
        return;
    }
    // Open now (it opened since the first try) or refusing; a closing or closed channel never
    // opens again.
    if (control->state() == DataChannelState::Open && sent()) {
        return;
    }
    VUru::log(QStringLiteral("[WebRTC] FAILED to send remoteControl=%1: dataChannel=%2")
                  .arg(boolText(enabled), m_channels.stateText(ChannelKind::control)));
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
    // Shares the channel with the control messages and differs by the binary flag; unlike there, a
    // failed send leaves no log line.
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

// Without a connection or a remote description, the empty optional is passed on and SDPOptimizer
// decides what limit applies.
std::int64_t WebRTCClient::remoteMaxMessageSize() const
{
    std::optional<std::string> sdp;
    if (m_lines.connection) {
        if (auto remote = m_lines.connection->remoteDescription()) {
            sdp = remote->sdp.toStdString();
        }
    }
    return SDPOptimizer::maxMessageSize(sdp);
}

// --- local media ---------------------------------------------------------------------------------

bool WebRTCClient::addVideoTrack()
{
    if (!m_lines.connection || !m_lines.screen) {
        print(QStringLiteral("[WebRTC] addVideoTrack failed: peerConnection or screenTransceiver is nil"));
        m_context.record(kinds::Warning{QStringLiteral("webrtc"),
                                        QStringLiteral("addVideoTrack failed: no connection or transceiver")});
        return false;
    }
    if (m_localVideoTrack) {
        print(QStringLiteral("[WebRTC] addVideoTrack failed: localVideoTrack already exists"));
        m_context.record(
            kinds::Warning{QStringLiteral("webrtc"), QStringLiteral("addVideoTrack failed: track already exists")});
        return false;
    }
    m_sendProfiles.applyScreenCodecPolicy();
    // The screen source: a local track whose frames feed the pre-negotiated line's branch.
    m_localVideoTrack = std::make_shared<FrameVideoTrack>(QStringLiteral("screen0"));
    m_lines.screen->setSenderVideoTrack(m_localVideoTrack);
    m_screenFeed.setTrack(m_localVideoTrack);
    applyShareProfile();
    return true;
}

void WebRTCClient::applyShareProfile()
{
    // The direct profile is the starting point even on a relayed path; the adaptation's step is
    // then laid over it.
    m_sendProfiles.applyEncodingProfile(false);
    if (m_path.isRelayed()) {
        // The direct-path profile must not lift a relayed line above its current step.
        m_statsPoll->adaptation().applyResolutionScale();
    }
}

void WebRTCClient::removeVideoTrack()
{
    VUru::log(QStringLiteral("[E2E] videoTrackDetached"));
    // The line may already be gone with its connection; the feed and the track are still cleared,
    // so addVideoTrack() can succeed later.
    if (m_lines.screen) {
        m_lines.screen->setSenderVideoTrack(nullptr);
    }
    m_screenFeed.setTrack(nullptr);
    m_localVideoTrack.reset();
}

// Does nothing until the screen line exists and has a video branch, so an early call has no
// lasting effect.
void WebRTCClient::prepareScreenEncoder(int width, int height)
{
    if (!m_lines.screen) {
        return;
    }
    if (const auto branch = m_lines.screen->videoBranch()) {
        branch->prepare(width, height);
    }
}

// Runs on the capture queue, so it uses only the feed and leaves m_localVideoTrack and m_lines,
// which belong to the main thread, alone.
void WebRTCClient::pushFrame(const std::shared_ptr<const PixelBuffer>& frame, std::int64_t timestampNs)
{
    m_screenFeed.push(frame, timestampNs);
}

// Unlike addVideoTrack(), a new track may replace the current one directly. It is kept in
// m_webcamTrack so that reattachLocalTracks() can put it on the lines of a later connection.
bool WebRTCClient::addWebcamTrack(const VideoTrackPtr& track)
{
    if (!m_lines.webcam) {
        VUru::log(QStringLiteral("[WebRTC] addWebcamTrack: REJECTED (no webcamTransceiver)"));
        return false;
    }
    auto frames = std::dynamic_pointer_cast<FrameVideoTrack>(track);
    m_webcamTrack = frames;
    m_lines.webcam->setSenderVideoTrack(frames);
    VUru::log(QStringLiteral("[WebRTC] addWebcamTrack: attached to webcamTransceiver"));
    m_sendProfiles.applyWebcamEncoding();
    return true;
}

void WebRTCClient::removeWebcamTrack()
{
    if (m_lines.webcam) {
        m_lines.webcam->setSenderVideoTrack(nullptr);
    }
    // Forgetting the track also keeps a replaced connection from getting the camera back.
    m_webcamTrack.reset();
    print(QStringLiteral("[WebRTC] Webcam track detached"));
}

// Ignored while no screen is shared, since there is no picture to scale.
void WebRTCClient::setAdaptiveResolution(std::int32_t width, std::int32_t height)
{
    if (m_localVideoTrack) {
        m_sendProfiles.setAdaptiveResolution(width, height);
    }
}

void WebRTCClient::reapplyEncoderParams()
{
    m_statsPoll->adaptation().applyResolutionScale();
}

void WebRTCClient::resetAutoCodecCounters()
{
    m_statsPoll->resetAutoCodecCounters();
}

// Muting acts in two places: the audio manager holds the state that isAudioMuted() reports, and
// the audio line, when there is one, stops sending.
void WebRTCClient::setAudioMuted(bool muted)
{
    m_audioManager.setMuted(muted);
    if (m_lines.audio) {
        m_lines.audio->setAudioSending(!muted);
    }
}

void WebRTCClient::toggleAudioMute()
{
    // Goes through setAudioMuted() so that the manager and the line change together.
    setAudioMuted(!m_audioManager.muted());
}

// --- remote media --------------------------------------------------------------------------------

void WebRTCClient::addRenderer(const std::shared_ptr<VideoRenderer>& renderer, const VideoTrackPtr& track)
{
    m_remoteTracks.addRenderer(renderer, track);
}

void WebRTCClient::deliverRemoteScreenTrack()
{
    m_remoteTracks.deliverScreen();
}

void WebRTCClient::deliverRemoteWebcamTrack()
{
    m_remoteTracks.deliverWebcam();
}

void WebRTCClient::recordFirstFrame()
{
    m_diagnostics.claimFirstFrame();
}

// --- statistics ----------------------------------------------------------------------------------

void WebRTCClient::fetchAudioStats(std::function<void(const events::AudioSnapshotData*)> completion)
{
    if (!completion) {
        return;
    }
    const auto& latest = m_statsPoll->latestAudioSnapshot();
    if (!m_lines.connection || !latest) {
        completion(nullptr);
        return;
    }
    const events::AudioSnapshotData copy = *latest;
    completion(&copy);
}

void WebRTCClient::fetchLiveStats(std::function<void(const stats::LiveStats&)> completion)
{
    // Calling an empty std::function would throw, so an absent completion ends the request here.
    if (completion) {
        m_statsPoll->fetchLiveStats(std::move(completion));
    }
}

void WebRTCClient::startStatsPoller()
{
    // Both need a connection to measure, so without one neither starts and isRunning() stays false
    // for the next connected state to try again.
    if (m_lines.connection) {
        m_statsPoll->start();
        m_sendRate.start();
    }
}

// Runs a second time when a closed client is destroyed, so both stops have to accept being stopped
// already.
void WebRTCClient::stopStatsPoller()
{
    m_statsPoll->stop();
    m_sendRate.stop();
}

} // namespace vornix::media
