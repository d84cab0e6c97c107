#include "VornixCore/media/PeerConnection.h"

#include "Platform/MainQueue.h"
#include "VornixCore/events/VUru.h"
#include "VornixCore/media/MediaEngine.h"
#include "VornixCore/media/SDPOptimizer.h"
#include "VornixCore/media/SdpInterop.h"
#include "VornixCore/media/connection/OfferAdoption.h"
#include "VornixCore/media/gst/GstSupport.h"

#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace vornix::media {

namespace {

constexpr int kAudioPayloadType = 111;
constexpr int kScreenPayloadType = 96;
constexpr int kWebcamPayloadType = 98;

GstWebRTCSDPType toGst(SdpType t)
{
    switch (t) {
    case SdpType::offer: return GST_WEBRTC_SDP_TYPE_OFFER;
    case SdpType::pranswer: return GST_WEBRTC_SDP_TYPE_PRANSWER;
    case SdpType::answer: return GST_WEBRTC_SDP_TYPE_ANSWER;
    case SdpType::rollback: return GST_WEBRTC_SDP_TYPE_ROLLBACK;
    }
    return GST_WEBRTC_SDP_TYPE_OFFER;
}

SdpType fromGst(GstWebRTCSDPType t)
{
    switch (t) {
    case GST_WEBRTC_SDP_TYPE_PRANSWER: return SdpType::pranswer;
    case GST_WEBRTC_SDP_TYPE_ANSWER: return SdpType::answer;
    case GST_WEBRTC_SDP_TYPE_ROLLBACK: return SdpType::rollback;
    default: return SdpType::offer;
    }
}

std::optional<SessionDescription> describe(GstWebRTCSessionDescription* d)
{
    if (d == nullptr || d->sdp == nullptr) {
        return std::nullopt;
    }
    gchar* text = gst_sdp_message_as_text(d->sdp);
    SessionDescription out{fromGst(d->type), QString::fromUtf8(text ? text : "")};
    g_free(text);
    return out;
}

GstWebRTCSessionDescription* toGstDescription(const SessionDescription& d)
{
    GstSDPMessage* msg = nullptr;
    if (d.type == SdpType::rollback || d.sdp.isEmpty()) {
        gst_sdp_message_new(&msg);
    } else if (gst_sdp_message_new_from_text(d.sdp.toUtf8().constData(), &msg) != GST_SDP_OK) {
        return nullptr;
    }
    return gst_webrtc_session_description_new(toGst(d.type), msg);
}

std::string audioCaps(int pt)
{
    return "application/x-rtp,media=audio,encoding-name=OPUS,clock-rate=48000,payload=" + std::to_string(pt);
}

// Drops what `filter` rejects on the `pad` of every `factory` element the pipeline makes.
gulong filterPackets(GstElement* pipeline, const char* factory, const char* pad, PacketFilter filter)
{
    return gst::watchElements(pipeline, factory, [filter = std::move(filter), pad](GstElement* element) {
        gst::ObjectPtr<GstPad> target(gst_element_get_static_pad(element, pad));
        if (!target) {
            return;
        }
        gst_pad_add_probe(
            target.get(), GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
            [](GstPad*, GstPadProbeInfo* info, gpointer user) -> GstPadProbeReturn {
                auto* keep = static_cast<PacketFilter*>(user);
                auto passes = [keep](GstBuffer* buffer) {
                    GstMapInfo map;
                    if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) {
                        return true;
                    }
                    const bool pass = (*keep)(map.data, map.size);
                    gst_buffer_unmap(buffer, &map);
                    return pass;
                };
                if (info->type & GST_PAD_PROBE_TYPE_BUFFER) {
                    return passes(GST_PAD_PROBE_INFO_BUFFER(info)) ? GST_PAD_PROBE_OK : GST_PAD_PROBE_DROP;
                }
                GstBufferList* list = gst_buffer_list_make_writable(GST_PAD_PROBE_INFO_BUFFER_LIST(info));
                GST_PAD_PROBE_INFO_DATA(info) = list;
                for (guint i = gst_buffer_list_length(list); i > 0; --i) {
                    if (!passes(gst_buffer_list_get(list, i - 1))) {
                        gst_buffer_list_remove(list, i - 1, 1);
                    }
                }
                return gst_buffer_list_length(list) == 0 ? GST_PAD_PROBE_DROP : GST_PAD_PROBE_OK;
            },
            new PacketFilter(filter), [](gpointer p) { delete static_cast<PacketFilter*>(p); });
    });
}

} // namespace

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
    auto pc = std::shared_ptr<PeerConnection>(new PeerConnection());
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
    m_liveness = std::make_shared<LivenessMonitor>(LivenessMonitor::clockOf(*m_clock),
                                                   [] { return MediaEngine::shared().livenessTimeoutMs(); });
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

    GstWebRTCICE* ice = nullptr;
    g_object_get(m_webrtc, "ice-agent", &ice, nullptr);
    if (ice) {
        if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "agent")) {
            GObject* agent = nullptr;
            g_object_get(ice, "agent", &agent, nullptr);
            if (agent) {
                // No UPnP multicast while gathering.
                if (g_object_class_find_property(G_OBJECT_GET_CLASS(agent), "upnp")) {
                    g_object_set(agent, "upnp", FALSE, nullptr);
                }
                g_object_unref(agent);
            }
        }
        for (const auto& address : MediaEngine::shared().localAddresses()) {
            gboolean ok = FALSE;
            g_signal_emit_by_name(ice, "add-local-ip-address", address.c_str(), &ok);
        }
        gst_object_unref(ice);
    }
    const IceServerPlan servers = planIceServers(config.iceServers);
    if (servers.stun) {
        g_object_set(m_webrtc, "stun-server", servers.stun->c_str(), nullptr);
    }
    for (const auto& turn : servers.turns) {
        gboolean ok = FALSE;
        g_signal_emit_by_name(m_webrtc, "add-turn-server", turn.c_str(), &ok);
        if (!ok) {
            VUru::log(QStringLiteral("[WebRTC] TURN server refused by the ICE agent"));
        }
    }

    const std::weak_ptr<WebrtcbinListener> listener = std::static_pointer_cast<WebrtcbinListener>(shared_from_this());
    watchPipelineBus(m_pipeline, listener);
    m_handlers = connectWebrtcbinSignals(m_webrtc, listener);
    std::weak_ptr<PeerConnection> weak = weak_from_this();
    m_receive =
        std::make_shared<ReceiveBranches>(m_pipeline, m_transceivers, config.audioReceiveSink,
                                          [weak](std::shared_ptr<RtpTransceiver> t, std::vector<std::string> ids) {
                                              // Streaming thread: only the hop.
                                              if (auto self = weak.lock()) {
                                                  self->post([t, ids](PeerConnection& pc) mutable {
                                                      // webrtcbin names a stream only when the
                                                      // description gave its SSRC; the remote
                                                      // description names the line's stream anyway.
                                                      if (ids.empty()) {
                                                          ids = pc.remoteStreamIds(t->mlineIndex());
                                                      }
                                                      if (pc.m_events.onTrack) {
                                                          pc.m_events.onTrack(t, ids);
                                                      }
                                                  });
                                              }
                                          });
    m_handlers.push_back(m_receive->connectTo(m_webrtc));
    m_handlers.push_back(m_receive->tuneJitterBuffers());
    connectProbes();

    m_livenessTimer = m_clock->repeating(std::chrono::seconds(1), [weak] {
        if (auto self = weak.lock(); self && !self->m_closed) {
            self->checkLiveness();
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
    using Monitor = std::shared_ptr<LivenessMonitor>;
    m_handlers.push_back(gst::watchElements(m_pipeline, "nicesrc", [monitor = m_liveness](GstElement* element) {
        gst::ObjectPtr<GstPad> src(gst_element_get_static_pad(element, "src"));
        if (!src) {
            return;
        }
        gst_pad_add_probe(
            src.get(), GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
            [](GstPad*, GstPadProbeInfo*, gpointer user) -> GstPadProbeReturn {
                (*static_cast<Monitor*>(user))->noteTraffic();
                return GST_PAD_PROBE_OK;
            },
            new Monitor(monitor), [](gpointer p) { delete static_cast<Monitor*>(p); });
    }));

    // The peer's report blocks per stream, read from the RTCP itself (webrtcbin keeps only one
    // block per reporting source). The internal session exists once rtpbin made its session element.
    m_handlers.push_back(m_stats.watch(m_pipeline));

    // A modelled network (tests, tools): packets the outgoing filter rejects never reach the wire,
    // those the incoming filter rejects never reach the connection.
    if (auto filter = MediaEngine::shared().outgoingPacketFilter()) {
        m_handlers.push_back(filterPackets(m_pipeline, "nicesink", "sink", std::move(filter)));
    }
    if (auto filter = MediaEngine::shared().incomingPacketFilter()) {
        m_handlers.push_back(filterPackets(m_pipeline, "nicesrc", "src", std::move(filter)));
    }
}

void PeerConnection::openSendGates()
{
    // Media reaches webrtcbin only once a negotiation completed; before that its sink pads refuse
    // data, which would stop a live source for good.
    // Where the descriptions negotiated the mid extension (a browser's offer does), our packets
    // carry it: such a peer maps an unsignalled stream by its mid, not by payload type.
    std::optional<std::int64_t> midId;
    if (!m_midExtensionApplied) {
        if (auto local = localDescription()) {
            midId = SDPOptimizer::negotiatedExtensionId(SdpDocument::parse(local->sdp.toStdString()),
                                                        SDPOptimizer::kMidExtensionURI);
        }
        m_midExtensionApplied = true;
    }
    for (auto& t : transceivers()) {
        if (const auto mid = t->mid(); midId && mid) {
            if (const auto branch = t->videoBranch()) {
                branch->addMidExtension(int(*midId), *mid);
            }
            if (const auto branch = t->audioBranch()) {
                branch->addMidExtension(int(*midId), *mid);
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
    GstPadTemplate* templ = gst_element_class_get_pad_template(GST_ELEMENT_GET_CLASS(m_webrtc), "sink_%u");
    const struct {
        const char* kind;
        const char* streamId;
        int pt;
    } lines[] = {{"audio", "audio-stream", kAudioPayloadType},
                 {"video", "screen-stream", kScreenPayloadType},
                 {"video", "webcam-stream", kWebcamPayloadType}};
    std::vector<std::shared_ptr<RtpTransceiver>> made;
    for (int i = 0; i < 3; ++i) {
        const std::string name = "sink_" + std::to_string(i);
        GstPad* pad = gst_element_request_pad(m_webrtc, templ, name.c_str(), nullptr);
        if (!pad) {
            VUru::log(QStringLiteral("[WebRTC] Could not request %1").arg(QString::fromStdString(name)));
            if (i == 0 && audioSource) {
                gst::discard({audioSource});
            }
            return false;
        }
        GstWebRTCRTPTransceiver* gstTransceiver = nullptr;
        g_object_get(pad, "transceiver", &gstTransceiver, nullptr);
        RtpTransceiver::Line line;
        line.kind = lines[i].kind;
        line.mline = i;
        line.streamId = lines[i].streamId;
        line.payloadType = lines[i].pt;
        auto t = std::make_shared<RtpTransceiver>(std::move(line), gstTransceiver, nullptr);
        t->setSinkPad(pad); // the request reference
        if (gstTransceiver) {
            gst_object_unref(gstTransceiver);
        }
        g_object_set(pad, "msid", lines[i].streamId, nullptr);
        g_object_set(t->gstTransceiver(), "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDRECV, nullptr);
        if (i == 0) {
            gst::CapsPtr caps(gst_caps_from_string(audioCaps(kAudioPayloadType).c_str()));
            g_object_set(t->gstTransceiver(), "codec-preferences", caps.get(), nullptr);
            t->setCodec("OPUS", false);
            auto branch = AudioSendBranch::create(m_pipeline, audioSource, kAudioPayloadType);
            if (branch) {
                branch->setMuted(true); // silent until a track is set
                branch->linkTo(pad);
            }
            t->setAudioBranch(std::move(branch));
        }
        made.push_back(t);
    }
    m_transceivers->set(made);
    setCodecPreferences(made[1], screenCodecs);
    setCodecPreferences(made[2], webcamCodecs);
    return true;
}

void PeerConnection::setCodecPreferences(const std::shared_ptr<RtpTransceiver>& t,
                                         const std::vector<VideoCodecCapability>& codecs)
{
    if (!t || t->mediaKind() != "video") {
        return;
    }
    t->recordCodecPreferences(codecs);
    // One codec per video line: the first the policy puts that this machine can carry.
    std::string lead;
    bool rtx = false;
    for (const auto& c : codecs) {
        if (lead.empty() && MediaEngine::shared().codec(c.name)) {
            lead = c.name;
        }
        rtx = rtx || c.name == "RTX";
    }
    if (lead.empty()) {
        return;
    }
    if (t->videoBranch()) {
        // The branch is linked for the whole call; a later codec change is only recorded.
        return;
    }
    t->setCodec(lead, rtx);
    gst::CapsPtr caps(gst_caps_from_string(videoLineCaps(lead, t->payloadType()).c_str()));
    g_object_set(t->gstTransceiver(), "codec-preferences", caps.get(), "do-nack", rtx ? TRUE : FALSE, nullptr);
    auto branch = VideoSendBranch::create(m_pipeline, *MediaEngine::shared().codec(lead), t->payloadType(),
                                          t->streamId().empty() ? "video" : t->streamId(), *m_clock);
    if (branch && t->sinkPad()) {
        branch->linkTo(t->sinkPad());
    }
    t->setVideoBranch(std::move(branch));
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
    const std::string member(kind);
    std::weak_ptr<PeerConnection> weak = weak_from_this();
    GstPromise* promise =
        gst::promiseWith([weak, done, member](const std::string& replyError, const GstStructure* reply) {
            std::string error = replyError;
            std::optional<SessionDescription> desc;
            if (error.empty() && reply) {
                GstWebRTCSessionDescription* description = nullptr;
                gst_structure_get(reply, member.c_str(), GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &description, nullptr);
                desc = describe(description);
                if (description) {
                    gst_webrtc_session_description_free(description);
                }
                if (!desc) {
                    error = "no " + member + " in reply";
                }
            }
            platform::MainQueue::runOrPost([weak, done, desc, error] {
                auto self = weak.lock();
                done(self && !self->m_closed ? desc : std::nullopt, self ? error : std::string("peer connection gone"));
            });
        });
    const std::string signal = "create-" + member;
    g_signal_emit_by_name(m_webrtc, signal.c_str(), nullptr, promise);
    gst_promise_unref(promise);
}

void PeerConnection::setLocalDescription(const SessionDescription& description, ResultCallback done)
{
    if (m_closed) {
        done("peer connection closed");
        return;
    }
    GstWebRTCSessionDescription* d = toGstDescription(description);
    if (!d) {
        done("unparsable session description");
        return;
    }
    std::weak_ptr<PeerConnection> weak = weak_from_this();
    GstPromise* promise = gst::promiseWith([weak, done](const std::string& error, const GstStructure*) {
        platform::MainQueue::runOrPost([weak, done, error] {
            auto self = weak.lock();
            done(!self || self->m_closed ? std::string("peer connection closed") : error);
        });
    });
    g_signal_emit_by_name(m_webrtc, "set-local-description", d, promise);
    gst_promise_unref(promise);
    gst_webrtc_session_description_free(d);
}

void PeerConnection::setRemoteDescription(const SessionDescription& description, ResultCallback done)
{
    if (m_closed) {
        done("peer connection closed");
        return;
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
    GstWebRTCSessionDescription* d = toGstDescription(description);
    if (!d) {
        done("unparsable session description");
        return;
    }
    std::weak_ptr<PeerConnection> weak = weak_from_this();
    GstPromise* promise = gst::promiseWith([weak, done, adopting](const std::string& error, const GstStructure*) {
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
    g_signal_emit_by_name(m_webrtc, "set-remote-description", d, promise);
    gst_promise_unref(promise);
    gst_webrtc_session_description_free(d);
}

std::optional<SessionDescription> PeerConnection::localDescription() const
{
    if (!m_webrtc) {
        return std::nullopt;
    }
    GstWebRTCSessionDescription* d = nullptr;
    g_object_get(m_webrtc, "local-description", &d, nullptr);
    auto out = describe(d);
    if (d) {
        gst_webrtc_session_description_free(d);
    }
    return out;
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
    if (!m_webrtc) {
        return std::nullopt;
    }
    GstWebRTCSessionDescription* d = nullptr;
    g_object_get(m_webrtc, "remote-description", &d, nullptr);
    auto out = describe(d);
    if (d) {
        gst_webrtc_session_description_free(d);
    }
    return out;
}

SignalingState PeerConnection::signalingState() const
{
    if (m_closed || !m_webrtc) {
        return SignalingState::Closed;
    }
    GstWebRTCSignalingState s = GST_WEBRTC_SIGNALING_STATE_STABLE;
    g_object_get(m_webrtc, "signaling-state", &s, nullptr);
    return signalingStateFromGst(int(s));
}

IceConnectionState PeerConnection::iceConnectionState() const
{
    return m_iceState;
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
    for (const auto& server : servers) {
        for (const auto& url : server.urls) {
            if (auto turn = turnURI(url.toStdString(), server.username.value_or(QString()).toStdString(),
                                    server.credential.value_or(QString()).toStdString())) {
                gboolean ok = FALSE;
                g_signal_emit_by_name(m_webrtc, "add-turn-server", turn->c_str(), &ok);
            }
        }
    }
}

std::vector<StatsLine> PeerConnection::statsLines() const
{
    return StatsCollector::lines(transceivers(), m_webrtc);
}

std::vector<FrameFigures> PeerConnection::frameFigures() const
{
    return StatsCollector::frames(transceivers());
}

void PeerConnection::getStats(std::function<void(stats::StatReport entries, double reportTimeMs)> done)
{
    m_stats.request(m_closed ? nullptr : m_webrtc, transceivers(), std::move(done));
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
