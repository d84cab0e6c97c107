#include "VornixCore/media/PeerConnection.h"

#include "Platform/MainQueue.h"
#include "VornixCore/events/VUru.h"
#include "VornixCore/media/MediaEngine.h"
#include "VornixCore/media/SDPOptimizer.h"
#include "VornixCore/media/SdpInterop.h"
#include "VornixCore/media/SdpRemoteCheck.h"
#include "VornixCore/media/connection/DescriptionExchange.h"
#include "VornixCore/media/connection/HostLines.h"
#include "VornixCore/media/connection/IceAgentSetup.h"
#include "VornixCore/media/connection/OfferAdoption.h"
#include "VornixCore/media/connection/TransportTaps.h"
#include "VornixCore/media/gst/GstSupport.h"

#include <gst/webrtc/webrtc.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace vornix::media {

template <typename Fn>
void PeerConnection::post(Fn fn)
{
    std::weak_ptr<PeerConnection> weak = weak_from_this();
    platform::MainQueue::runOrPost([weak, fn = std::move(fn)]() mutable {
        auto self = weak.lock();
        if (!self || self->m_closed) {
            return;
        }
        fn(*self);
    });
}

std::shared_ptr<PeerConnection> PeerConnection::create(const Config& config, Events events)
{
    MediaEngine::shared();
    // Its timers, handlers and the rest belong to the main thread: a last reference let go on
    // another thread (a callback that held it a moment) hands the deletion over there.
    auto pc = std::shared_ptr<PeerConnection>(new PeerConnection(), [](PeerConnection* connection) {
        platform::MainQueue::runOrPost([connection] { delete connection; });
    });
    pc->m_config = config;
    pc->m_config.audioReceiveSink = nullptr;
    pc->m_events = std::move(events);
    if (!pc->build(config)) {
        pc->close();
        return nullptr;
    }
    return pc;
}

PeerConnection::~PeerConnection()
{
    if (!m_closed) {
        close();
    }
}

bool PeerConnection::build(const Config& config)
{
    m_clock = config.clock ? config.clock : &platform::Clock::system();
    m_liveness =
        std::make_shared<LivenessMonitor>(LivenessMonitor::clockOf(*m_clock), config.network.livenessTimeoutMs);
    m_pipeline = gst_pipeline_new(nullptr);
    m_webrtc = gst::make("webrtcbin");
    if (!m_pipeline || !m_webrtc) {
        gst::discard({m_webrtc});
        m_webrtc = nullptr;
        if (config.audioReceiveSink) {
            gst::discard({config.audioReceiveSink});
        }
        return false;
    }
    gst_object_ref_sink(m_webrtc);
    gst_bin_add(GST_BIN(m_pipeline), m_webrtc);
    g_object_set(
        m_webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, "latency", 100u, "ice-transport-policy",
        config.relayOnly ? GST_WEBRTC_ICE_TRANSPORT_POLICY_RELAY : GST_WEBRTC_ICE_TRANSPORT_POLICY_ALL, nullptr);

    setUpIceAgent(m_webrtc, config.iceServers, config.network.localAddresses);

    const std::weak_ptr<WebrtcbinListener> listener = std::static_pointer_cast<WebrtcbinListener>(shared_from_this());
    watchPipelineBus(m_pipeline, listener);
    m_handlers = connectWebrtcbinSignals(m_webrtc, listener);
    std::weak_ptr<PeerConnection> weak = weak_from_this();
    m_receive = std::make_shared<ReceiveBranches>(
        m_pipeline, m_transceivers, config.audioReceiveSink,
        [weak](std::shared_ptr<RtpTransceiver> t, std::vector<std::string> ids) {
            // Streaming thread: only the hop; the connection is
            // looked up on the main thread.
            platform::MainQueue::runOrPost([weak, t, ids]() mutable {
                const auto pc = weak.lock();
                if (!pc || pc->m_closed) {
                    return;
                }
                // webrtcbin names a stream only when the description
                // gave its SSRC; the remote description names the
                // line's stream anyway.
                if (ids.empty()) {
                    ids = pc->remoteStreamIds(t->mlineIndex());
                }
                if (pc->m_events.onTrack) {
                    pc->m_events.onTrack(t, ids);
                }
            });
        },
        m_receiveLoad, *m_clock);
    m_stats.reportBook()->setEstimateSource(m_receiveLoad);
    m_handlers.push_back(m_receive->connectTo(m_webrtc));
    m_handlers.push_back(m_receive->tuneJitterBuffers());
    connectProbes();

    m_livenessTimer = m_clock->repeating(std::chrono::seconds(1), [weak] {
        if (auto self = weak.lock(); self && !self->m_closed) {
            self->checkLiveness();
            self->m_receive->tuneScreenWait(self->pathRoundTrip());
        }
    });

    if (gst_element_set_state(m_pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        VUru::log(QStringLiteral("[WebRTC] pipeline refused to start"));
        return false;
    }
    return true;
}

void PeerConnection::connectProbes()
{
    // Liveness: every packet the ICE transport receives from the peer (RTP, RTCP, DTLS/SCTP).
    m_handlers.push_back(tapPeerTraffic(m_pipeline, m_liveness));

    // The peer's report blocks per stream, read from the RTCP itself (webrtcbin keeps only one
    // block per reporting source). The internal session exists once rtpbin made its session element.
    m_handlers.push_back(m_stats.watch(m_pipeline));

    // A modelled network (tests, tools): packets the outgoing filter rejects never reach the wire,
    // those the incoming filter rejects never reach the connection.
    if (m_config.network.outgoing) {
        m_handlers.push_back(filterPackets(m_pipeline, "nicesink", "sink", m_config.network.outgoing));
    }
    if (m_config.network.incoming) {
        m_handlers.push_back(filterPackets(m_pipeline, "nicesrc", "src", m_config.network.incoming));
    }
}

void PeerConnection::openSendGates()
{
    // Media reaches webrtcbin only once a negotiation completed; before that its sink pads refuse
    // data, which would stop a live source for good.
    // Where the descriptions negotiated the mid extension (both name it), our packets carry it:
    // such a peer maps an unsignalled stream by its mid, not by payload type.
    // Every call, as lines added by a later negotiation need it too; a branch takes it once.
    const auto local = localDescription();
    const auto remote = remoteDescription();
    const SdpDocument localDoc = local ? SdpDocument::parse(local->sdp.toStdString()) : SdpDocument{};
    const SdpDocument remoteDoc = remote ? SdpDocument::parse(remote->sdp.toStdString()) : SdpDocument{};
    // The id this side's description gives an extension both descriptions name, else 0.
    auto negotiatedId = [&](const char* uri) {
        return local && remote && SDPOptimizer::negotiatedExtensionId(remoteDoc, uri)
                   ? int(SDPOptimizer::negotiatedExtensionId(localDoc, uri).value_or(0))
                   : 0;
    };
    const int midId = negotiatedId(SDPOptimizer::kMidExtensionURI);
    // Likewise the transport-wide sequence numbers: the peer then reports each packet's arrival,
    // which the sender's congestion control reads.
    const int transportCcId = negotiatedId(SDPOptimizer::kTransportCcURI);
    for (auto& t : transceivers()) {
        if (const auto branch = t->videoBranch(); branch && transportCcId > 0) {
            branch->addTransportCcExtension(transportCcId); // video only, as the offer names it
        }
        if (const auto mid = t->mid(); midId > 0 && mid) {
            if (const auto branch = t->videoBranch()) {
                branch->addMidExtension(midId, *mid);
            }
            if (const auto branch = t->audioBranch()) {
                branch->addMidExtension(midId, *mid);
            }
        }
        if (const auto branch = t->videoBranch()) {
            branch->setNegotiated(true);
        }
        if (const auto branch = t->audioBranch()) {
            branch->setNegotiated(true);
        }
    }
}

// --- webrtcbin's events, on the main thread ------------------------------------------------------

void PeerConnection::webrtcbinNegotiationNeeded()
{
    if (!m_closed && m_events.onNegotiationNeeded) {
        m_events.onNegotiationNeeded();
    }
}

void PeerConnection::webrtcbinIceCandidate(IceCandidate c)
{
    if (m_closed) {
        return;
    }
    if (auto local = localDescription()) {
        const auto mids = SDPOptimizer::parseMSectionMids(local->sdp.toStdString());
        if (c.sdpMLineIndex >= 0 && std::size_t(c.sdpMLineIndex) < mids.size()) {
            c.sdpMid = QString::fromStdString(mids[std::size_t(c.sdpMLineIndex)].mid);
        }
    }
    if (m_events.onIceCandidate) {
        m_events.onIceCandidate(c);
    }
}

void PeerConnection::webrtcbinIceGatheringState(IceGatheringState state)
{
    if (!m_closed && m_events.onIceGatheringState) {
        m_events.onIceGatheringState(state);
    }
}

void PeerConnection::webrtcbinIceConnectionState(IceConnectionState state)
{
    if (m_closed || state == m_iceState) {
        return;
    }
    // The transport exists by the time its checks start; asked for again should it be made anew.
    widenIceReceiveBuffer(m_webrtc);
    // The agent may jump from checking straight to completed; the first connection is always
    // reported as connected first.
    if (state == IceConnectionState::completed && !m_everConnected) {
        m_iceState = IceConnectionState::connected;
        m_everConnected = true;
        m_liveness->connected();
        if (m_events.onIceConnectionState) {
            m_events.onIceConnectionState(IceConnectionState::connected);
        }
        if (m_closed) {
            return;
        }
    }
    m_iceState = state;
    if (state == IceConnectionState::connected || state == IceConnectionState::completed) {
        m_everConnected = true;
        m_liveness->connected();
    }
    if (m_events.onIceConnectionState) {
        m_events.onIceConnectionState(state);
    }
}

void PeerConnection::webrtcbinSignalingState(SignalingState state)
{
    if (m_closed) {
        return;
    }
    if (state == SignalingState::Stable && localDescription()) {
        if (const auto remote = remoteDescription()) {
            if (m_isHost && !m_followedAnswer) {
                m_followedAnswer = true;
                followAnsweredCodecs(m_pipeline, transceivers(), remote->sdp.toStdString(), *m_clock);
            }
            openSendGates();
        }
    }
    if (m_events.onSignalingState) {
        m_events.onSignalingState(state);
    }
}

void PeerConnection::webrtcbinDataChannel(std::shared_ptr<DataChannel> dc)
{
    if (m_closed) {
        return;
    }
    m_channels.push_back(dc);
    if (m_events.onDataChannel) {
        m_events.onDataChannel(dc);
    }
}

void PeerConnection::pipelineError(const PipelineError& error)
{
    if (!m_closed && m_events.onPipelineError) {
        m_events.onPipelineError(error);
    }
}

void PeerConnection::pipelineLatencyChanged()
{
    if (!m_closed && m_pipeline) {
        gst_bin_recalculate_latency(GST_BIN(m_pipeline));
    }
}

std::optional<double> PeerConnection::pathRoundTrip() const
{
    // Measured from this side's own streams (the peer's reports about them): the longest of them,
    // as a wait for the screen is to cover the path however it is measured.
    std::optional<double> longest;
    for (const ReceiverReport& r : m_stats.reportBook()->reports()) {
        if (r.roundTripTime && (!longest || *r.roundTripTime > *longest)) {
            longest = r.roundTripTime;
        }
    }
    return longest;
}

void PeerConnection::checkLiveness()
{
    if (m_closed) {
        return;
    }
    const auto verdict = m_liveness->check(m_iceState);
    if (!verdict) {
        return;
    }
    VUru::log(
        *verdict ? QStringLiteral("[WebRTC] Liveness: traffic from the peer again")
                 : QStringLiteral("[WebRTC] Liveness: no traffic from the peer for %1 ms").arg(m_liveness->silentMs()));
    if (m_events.onLiveness) {
        m_events.onLiveness(*verdict);
    }
}

// --- lines ---------------------------------------------------------------------------------------

bool PeerConnection::addHostTransceivers(GstElement* audioSource, const std::vector<VideoCodecCapability>& screenCodecs,
                                         const std::vector<VideoCodecCapability>& webcamCodecs)
{
    m_isHost = true;
    m_adopted = true;
    auto lines = requestHostLines(m_webrtc, m_pipeline, audioSource);
    if (!lines) {
        return false;
    }
    const auto made = std::move(*lines);
    m_transceivers->set(made);
    setCodecPreferences(made[1], screenCodecs);
    setCodecPreferences(made[2], webcamCodecs);
    return true;
}

void PeerConnection::setCodecPreferences(const std::shared_ptr<RtpTransceiver>& t,
                                         const std::vector<VideoCodecCapability>& codecs)
{
    applyLineCodecs(m_pipeline, t, codecs, *m_clock);
}

void PeerConnection::prepareViewerAudio(GstElement* audioSource)
{
    m_pendingAudio = AudioSendBranch::create(m_pipeline, audioSource, kAudioPayloadType);
    if (m_pendingAudio) {
        m_pendingAudio->setMuted(true);
    }
}

std::vector<std::shared_ptr<RtpTransceiver>> PeerConnection::transceivers() const
{
    return m_transceivers->all();
}

// --- negotiation ---------------------------------------------------------------------------------

std::shared_ptr<DataChannel> PeerConnection::createDataChannel(const std::string& label, bool ordered,
                                                               std::optional<int> maxRetransmits)
{
    if (m_closed) {
        return nullptr;
    }
    GstStructure* opts = gst_structure_new("options", "ordered", G_TYPE_BOOLEAN, ordered ? TRUE : FALSE, "negotiated",
                                           G_TYPE_BOOLEAN, FALSE, nullptr);
    if (maxRetransmits) {
        gst_structure_set(opts, "max-retransmits", G_TYPE_INT, *maxRetransmits, nullptr);
    }
    GstWebRTCDataChannel* channel = nullptr;
    g_signal_emit_by_name(m_webrtc, "create-data-channel", label.c_str(), opts, &channel);
    gst_structure_free(opts);
    if (!channel) {
        return nullptr;
    }
    auto dc = DataChannel::wrap(channel);
    gst_object_unref(channel);
    m_channels.push_back(dc);
    return dc;
}

void PeerConnection::createOffer(DescriptionCallback done)
{
    createDescription("offer", std::move(done));
}

void PeerConnection::createAnswer(DescriptionCallback done)
{
    createDescription("answer", std::move(done));
}

// `kind` is "offer" or "answer": the signal is "create-<kind>" and the reply holds the description under `kind`.
void PeerConnection::createDescription(const char* kind, DescriptionCallback done)
{
    if (m_closed) {
        done(std::nullopt, "peer connection closed");
        return;
    }
    // webrtcbin writes a line's a=ssrc only for a sink pad that has caps, and browsers find the
    // audio stream by it. The audio branch has caps a frame or two after it is linked, so the
    // description waits for them, checked every 10 ms for at most three seconds (a busy machine
    // may take that long to bring up its first encoded frame).
    GstPad* audioPad = nullptr;
    for (const auto& t : transceivers()) {
        if (t->audioBranch() && t->sinkPad() && !gst_pad_has_current_caps(t->sinkPad())) {
            audioPad = t->sinkPad();
        }
    }
    if (audioPad && m_descriptionWaitMs < 3000) {
        m_descriptionWaitMs += 10;
        std::weak_ptr<PeerConnection> weak = weak_from_this();
        std::string k(kind);
        m_descriptionWait = m_clock->singleShot(std::chrono::milliseconds(10), [weak, k, done] {
            if (auto self = weak.lock()) {
                self->createDescription(k == "offer" ? "offer" : "answer", done);
            } else {
                done(std::nullopt, "peer connection gone");
            }
        });
        return;
    }
    if (audioPad) {
        VUru::log(QStringLiteral("[WebRTC] Audio line has no caps yet; the %1 goes out without its a=ssrc").arg(kind));
    }
    m_descriptionWaitMs = 0;
    std::weak_ptr<PeerConnection> weak = weak_from_this();
    requestDescription(m_webrtc, kind, [weak, done](std::optional<SessionDescription> desc, std::string error) {
        platform::MainQueue::runOrPost([weak, done, desc, error] {
            auto self = weak.lock();
            done(self && !self->m_closed ? desc : std::nullopt, self ? error : std::string("peer connection gone"));
        });
    });
}

void PeerConnection::setLocalDescription(const SessionDescription& description, ResultCallback done)
{
    if (m_closed) {
        done("peer connection closed");
        return;
    }
    std::weak_ptr<PeerConnection> weak = weak_from_this();
    const bool parsed = applyDescription(m_webrtc, false, description, [weak, done](const std::string& error) {
        platform::MainQueue::runOrPost([weak, done, error] {
            auto self = weak.lock();
            done(!self || self->m_closed ? std::string("peer connection closed") : error);
        });
    });
    if (!parsed) {
        done("unparsable session description");
    }
}

void PeerConnection::setRemoteDescription(const SessionDescription& description, ResultCallback done)
{
    if (m_closed) {
        done("peer connection closed");
        return;
    }
    if (description.type != SdpType::rollback) {
        // Nothing webrtcbin would abort on gets to it: the connection stays as it was.
        const auto local = heldDescription(m_webrtc, false);
        const auto why = SdpRemoteCheck::check(
            description.sdp.toStdString(),
            description.type == SdpType::offer ? SdpRemoteCheck::Kind::offer : SdpRemoteCheck::Kind::answer,
            local ? std::optional<std::string>(local->sdp.toStdString()) : std::nullopt);
        if (why) {
            done("refused before webrtcbin: " + (why->path.empty() ? why->reason : why->path + ": " + why->reason));
            return;
        }
    }
    const bool adopting = !m_isHost && !m_adopted && description.type == SdpType::offer;
    if (adopting) {
        auto lines = adoptOfferLines(m_webrtc, description.sdp.toStdString(),
                                     {m_config.screenCodecOrder, m_config.webcamCodecOrder});
        if (!lines) {
            done("unparsable session description");
            return;
        }
        m_transceivers->set(std::move(*lines));
        m_adopted = true;
    }
    std::weak_ptr<PeerConnection> weak = weak_from_this();
    const bool parsed = applyDescription(m_webrtc, true, description, [weak, done, adopting](const std::string& error) {
        platform::MainQueue::runOrPost([weak, done, error, adopting] {
            auto self = weak.lock();
            if (!self || self->m_closed) {
                done("peer connection closed");
                return;
            }
            if (error.empty() && adopting) {
                linkAdoptedLines(self->m_webrtc, self->m_pipeline, self->transceivers(), self->m_pendingAudio);
            }
            done(error);
        });
    });
    if (!parsed) {
        done("unparsable session description");
    }
}

std::optional<SessionDescription> PeerConnection::localDescription() const
{
    return heldDescription(m_webrtc, false);
}

std::vector<std::string> PeerConnection::remoteStreamIds(int mline) const
{
    const auto remote = remoteDescription();
    if (!remote || mline < 0) {
        return {};
    }
    const SdpDocument doc = SdpDocument::parse(remote->sdp.toStdString());
    if (std::size_t(mline) >= doc.sections.size()) {
        return {};
    }
    return SDPOptimizer::streamIdsOf(doc.sections[std::size_t(mline)]);
}

std::optional<SessionDescription> PeerConnection::remoteDescription() const
{
    return heldDescription(m_webrtc, true);
}

SignalingState PeerConnection::signalingState() const
{
    if (m_closed || !m_webrtc) {
        return SignalingState::Closed;
    }
    return heldSignalingState(m_webrtc);
}

void PeerConnection::addIceCandidate(const IceCandidate& candidate)
{
    if (m_closed || candidate.sdp.isEmpty()) {
        return;
    }
    g_signal_emit_by_name(m_webrtc, "add-ice-candidate", guint(std::max(0, candidate.sdpMLineIndex)),
                          candidate.sdp.toUtf8().constData());
}

void PeerConnection::addIceServers(const std::vector<IceServer>& servers)
{
    if (m_closed) {
        return;
    }
    addTurnServers(m_webrtc, servers);
}

void PeerConnection::getStats(std::function<void(stats::StatReport entries, double reportTimeMs)> done)
{
    m_stats.request(m_closed ? nullptr : m_webrtc, transceivers(), m_receive ? m_receive->screenRepair() : std::nullopt,
                    std::move(done));
}

namespace {

constexpr auto kGoodbyeWait = std::chrono::milliseconds(1000);
// A busy machine can take this long to open the channels after the connection came up.
constexpr auto kOpeningWait = std::chrono::milliseconds(2000);

bool transportUp(GstElement* webrtc)
{
    GstWebRTCICEConnectionState state = GST_WEBRTC_ICE_CONNECTION_STATE_NEW;
    g_object_get(webrtc, "ice-connection-state", &state, nullptr);
    return state == GST_WEBRTC_ICE_CONNECTION_STATE_CONNECTED || state == GST_WEBRTC_ICE_CONNECTION_STATE_COMPLETED;
}

// Teardown thread: until `done()` holds or `deadline` passed.
template <class Done>
void waitUntil(Done done, std::chrono::steady_clock::time_point deadline)
{
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool noneReads(const std::vector<std::shared_ptr<DataChannel>>& channels, DataChannelState state)
{
    return std::none_of(channels.begin(), channels.end(), [state](const auto& dc) { return dc->state() == state; });
}

} // namespace

void PeerConnection::close()
{
    if (m_closed) {
        return;
    }
    m_closed = true;
    m_livenessTimer.cancel();
    m_descriptionWait.cancel();
    for (auto& dc : m_channels) {
        dc->detach();
    }
    auto list = m_transceivers->take();
    for (auto& t : list) {
        t->shutDown();
    }
    // A stream that starts from now on tells no one; one starting right now has told once this returns.
    if (m_receive) {
        m_receive->stopTelling();
    }
    // Everything GStreamer is released on the teardown thread, after the pipeline reached NULL.
    struct Teardown {
        GstElement* pipeline;
        GstElement* webrtc;
        std::vector<unsigned long> handlers;
        std::vector<std::shared_ptr<DataChannel>> channels;
        std::vector<std::shared_ptr<RtpTransceiver>> transceivers;
        std::shared_ptr<AudioSendBranch> pendingAudio;
        std::shared_ptr<ReceiveBranches> receive;
    };
    auto job = std::make_shared<Teardown>(Teardown{m_pipeline, m_webrtc, std::move(m_handlers), std::move(m_channels),
                                                   std::move(list), std::move(m_pendingAudio), std::move(m_receive)});
    m_pipeline = nullptr;
    m_webrtc = nullptr;
    MediaEngine::shared().runTeardown([job] {
        // The peer learns of the close only from the channels' stream resets, which go out on the
        // connection's own thread: stopping the pipeline first would drop them, and the peer would
        // only notice through its liveness check. A peer that is unreachable is not waited for.
        const bool goodbye = job->webrtc && !job->channels.empty() && transportUp(job->webrtc);
        // A hang-up the moment the connection came up finds channels still opening; closing one
        // then does nothing, and the peer's end, which opens a moment later, would never hear of
        // it. They are closed once open.
        if (goodbye) {
            waitUntil([&] { return noneReads(job->channels, DataChannelState::Connecting); },
                      std::chrono::steady_clock::now() + kOpeningWait);
        }
        for (auto& dc : job->channels) {
            dc->close();
        }
        // Closed: the peer answered each reset.
        if (goodbye) {
            waitUntil(
                [&] {
                    return std::all_of(job->channels.begin(), job->channels.end(),
                                       [](const auto& dc) { return dc->state() == DataChannelState::Closed; });
                },
                std::chrono::steady_clock::now() + kGoodbyeWait);
        }
        if (job->pipeline) {
            gst_element_set_state(job->pipeline, GST_STATE_NULL);
        }
        if (job->webrtc) {
            for (unsigned long id : job->handlers) {
                if (g_signal_handler_is_connected(job->webrtc, id)) {
                    g_signal_handler_disconnect(job->webrtc, id);
                } else if (job->pipeline && g_signal_handler_is_connected(job->pipeline, id)) {
                    g_signal_handler_disconnect(job->pipeline, id);
                }
            }
        }
        job->channels.clear();
        job->transceivers.clear();
        job->pendingAudio.reset();
        job->receive.reset();
        if (job->webrtc) {
            gst_object_unref(job->webrtc);
        }
        if (job->pipeline) {
            gst_object_unref(job->pipeline);
        }
    });
}

} // namespace vornix::media
