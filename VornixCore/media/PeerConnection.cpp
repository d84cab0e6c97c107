#include "VornixCore/media/PeerConnection.h"

#include "Platform/MainQueue.h"
#include "VornixCore/events/VUru.h"
#include "VornixCore/media/MediaEngine.h"
#include "VornixCore/media/OfferLayout.h"
#include "VornixCore/media/SDPOptimizer.h"
#include "VornixCore/media/gst/GstSupport.h"
#include "VornixCore/media/stats/GstStatsAdapter.h"

#include <gst/app/gstappsink.h>
#include <gst/sdp/sdp.h>
#include <gst/video/video.h>
#include <gst/webrtc/webrtc.h>

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace vornix::media {

namespace {

constexpr int kAudioPayloadType = 111;
constexpr int kScreenPayloadType = 96;
constexpr int kWebcamPayloadType = 98;

std::int64_t monotonicMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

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

SignalingState mapSignaling(GstWebRTCSignalingState s)
{
    switch (s) {
    case GST_WEBRTC_SIGNALING_STATE_STABLE: return SignalingState::Stable;
    case GST_WEBRTC_SIGNALING_STATE_CLOSED: return SignalingState::Closed;
    case GST_WEBRTC_SIGNALING_STATE_HAVE_LOCAL_OFFER: return SignalingState::HaveLocalOffer;
    case GST_WEBRTC_SIGNALING_STATE_HAVE_REMOTE_OFFER: return SignalingState::HaveRemoteOffer;
    case GST_WEBRTC_SIGNALING_STATE_HAVE_LOCAL_PRANSWER: return SignalingState::HaveLocalPrAnswer;
    case GST_WEBRTC_SIGNALING_STATE_HAVE_REMOTE_PRANSWER: return SignalingState::HaveRemotePrAnswer;
    }
    return SignalingState::Stable;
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

std::string videoCapsFor(const std::string& codec, int pt)
{
    std::string caps = "application/x-rtp,media=video,encoding-name=" + codec + ",clock-rate=90000,payload=" + std::to_string(pt) +
                       ",rtcp-fb-nack-pli=(boolean)true,rtcp-fb-nack=(boolean)true,rtcp-fb-ccm-fir=(boolean)true";
    if (codec == "H264") {
        caps += ",packetization-mode=(string)1,level-asymmetry-allowed=(string)1";
    }
    return caps;
}

std::string audioCaps(int pt)
{
    return "application/x-rtp,media=audio,encoding-name=OPUS,clock-rate=48000,payload=" + std::to_string(pt);
}

std::string escape(const std::string& s)
{
    gchar* e = g_uri_escape_string(s.c_str(), nullptr, FALSE);
    std::string out = e ? e : "";
    g_free(e);
    return out;
}

struct SigData {
    std::weak_ptr<PeerConnection> pc;
};

} // namespace

// --- Stat ----------------------------------------------------------------------------------------

// --- RtpTransceiver ------------------------------------------------------------------------------

RtpTransceiver::~RtpTransceiver()
{
    if (m_sinkPad) {
        gst_object_unref(m_sinkPad);
    }
    if (m_gst) {
        gst_object_unref(m_gst);
    }
}

std::optional<std::string> RtpTransceiver::mid() const
{
    if (!m_gst) {
        return std::nullopt;
    }
    gchar* mid = nullptr;
    g_object_get(m_gst, "mid", &mid, nullptr);
    if (!mid) {
        return m_offeredMid;
    }
    std::string out = mid;
    g_free(mid);
    return out;
}

std::optional<FrameFigures> RtpTransceiver::decoderFigures() const
{
    std::shared_ptr<FrameProbe> probe;
    {
        std::lock_guard lock(m_probeMutex);
        probe = m_decoderProbe;
    }
    if (!probe) {
        return std::nullopt;
    }
    return probe->figures();
}

TransceiverDirection RtpTransceiver::direction() const
{
    if (!m_gst) {
        return TransceiverDirection::Inactive;
    }
    GstWebRTCRTPTransceiverDirection d = GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_NONE;
    g_object_get(m_gst, "direction", &d, nullptr);
    switch (d) {
    case GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDRECV: return TransceiverDirection::SendRecv;
    case GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY: return TransceiverDirection::SendOnly;
    case GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY: return TransceiverDirection::RecvOnly;
    default: return TransceiverDirection::Inactive;
    }
}

bool RtpTransceiver::setDirection(TransceiverDirection direction)
{
    if (!m_gst) {
        return false;
    }
    GstWebRTCRTPTransceiverDirection d = GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDRECV;
    switch (direction) {
    case TransceiverDirection::SendOnly: d = GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY; break;
    case TransceiverDirection::RecvOnly: d = GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY; break;
    case TransceiverDirection::Inactive:
    case TransceiverDirection::Stopped: d = GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_INACTIVE; break;
    default: break;
    }
    g_object_set(m_gst, "direction", d, nullptr);
    return true;
}

void RtpTransceiver::setSenderVideoTrack(const std::shared_ptr<FrameVideoTrack>& track)
{
    if (m_senderVideoTrack && m_videoBranch) {
        m_senderVideoTrack->removeRenderer(m_videoBranch);
    }
    m_senderVideoTrack = track;
    if (m_videoBranch) {
        m_videoBranch->setFeeding(track != nullptr);
        if (track) {
            track->addRenderer(m_videoBranch);
        }
    }
}

void RtpTransceiver::setAudioSending(bool sending)
{
    m_audioSending = sending;
    if (m_audioBranch) {
        m_audioBranch->setMuted(!sending);
    }
}

SendEncoding RtpTransceiver::encoding() const
{
    return m_videoBranch ? m_videoBranch->parameters() : SendEncoding{};
}

void RtpTransceiver::setEncoding(const SendEncoding& encoding)
{
    if (m_videoBranch) {
        m_videoBranch->setParameters(encoding);
    }
}

// --- PeerConnection ------------------------------------------------------------------------------

std::optional<std::string> PeerConnection::stunURI(const std::string& url)
{
    const auto lower = QString::fromStdString(url).toLower().toStdString();
    if (lower.rfind("stun:", 0) != 0) {
        return std::nullopt;
    }
    std::string rest = url.substr(5);
    if (rest.rfind("//", 0) == 0) {
        rest = rest.substr(2);
    }
    rest = rest.substr(0, rest.find('?'));
    if (rest.empty()) {
        return std::nullopt;
    }
    return "stun://" + rest;
}

std::optional<std::string> PeerConnection::turnURI(const std::string& url, const std::string& username, const std::string& credential)
{
    const auto lower = QString::fromStdString(url).toLower().toStdString();
    std::string scheme;
    std::string rest;
    if (lower.rfind("turns:", 0) == 0) {
        scheme = "turns";
        rest = url.substr(6);
    } else if (lower.rfind("turn:", 0) == 0) {
        scheme = "turn";
        rest = url.substr(5);
    } else {
        return std::nullopt;
    }
    if (rest.rfind("//", 0) == 0) {
        rest = rest.substr(2);
    }
    if (rest.empty() || rest[0] == '?') {
        return std::nullopt;
    }
    return scheme + "://" + escape(username) + ":" + escape(credential) + "@" + rest;
}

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
    if (config.audioReceiveSink) {
        pc->m_audioReceiveSink = GST_ELEMENT(gst_object_ref_sink(config.audioReceiveSink));
    }
    pc->m_events = std::move(events);
    if (!pc->build(config)) {
        pc->m_closed = true;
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
    m_pipeline = gst_pipeline_new(nullptr);
    m_webrtc = gst::make("webrtcbin");
    if (!m_pipeline || !m_webrtc) {
        if (m_pipeline) {
            gst_object_unref(m_pipeline);
            m_pipeline = nullptr;
        }
        return false;
    }
    gst_object_ref_sink(m_webrtc);
    gst_bin_add(GST_BIN(m_pipeline), m_webrtc);
    g_object_set(m_webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, "latency", 100u, "ice-transport-policy",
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
    bool haveStun = false;
    for (const auto& server : config.iceServers) {
        const std::string user = server.username.value_or(QString()).toStdString();
        const std::string pass = server.credential.value_or(QString()).toStdString();
        for (const auto& qurl : server.urls) {
            const std::string url = qurl.toStdString();
            if (auto stun = stunURI(url)) {
                if (!haveStun) {
                    g_object_set(m_webrtc, "stun-server", stun->c_str(), nullptr);
                    haveStun = true;
                }
            } else if (auto turn = turnURI(url, user, pass)) {
                gboolean ok = FALSE;
                g_signal_emit_by_name(m_webrtc, "add-turn-server", turn->c_str(), &ok);
                if (!ok) {
                    VUru::log(QStringLiteral("[WebRTC] TURN server refused by the ICE agent"));
                }
            }
        }
    }

    // Bus: errors and warnings are logged; nothing waits on the bus.
    GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(m_pipeline));
    gst_bus_set_sync_handler(
        bus,
        [](GstBus*, GstMessage* msg, gpointer) -> GstBusSyncReply {
            if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ERROR || GST_MESSAGE_TYPE(msg) == GST_MESSAGE_WARNING) {
                GError* err = nullptr;
                gchar* dbg = nullptr;
                if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ERROR) {
                    gst_message_parse_error(msg, &err, &dbg);
                } else {
                    gst_message_parse_warning(msg, &err, &dbg);
                }
                VUru::log(QStringLiteral("[WebRTC] pipeline %1 from %2: %3")
                              .arg(GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ERROR ? "error" : "warning",
                                   QString::fromUtf8(GST_OBJECT_NAME(GST_MESSAGE_SRC(msg))), QString::fromUtf8(err ? err->message : "?")));
                if (err) {
                    g_error_free(err);
                }
                g_free(dbg);
            }
            return GST_BUS_DROP;
        },
        nullptr, nullptr);
    gst_object_unref(bus);

    connectSignals();

    auto* timer = new QTimer();
    timer->setInterval(1000);
    std::weak_ptr<PeerConnection> weak = weak_from_this();
    QObject::connect(timer, &QTimer::timeout, [weak] {
        if (auto self = weak.lock(); self && !self->m_closed) {
            self->checkLiveness();
        }
    });
    timer->start();
    m_livenessTimer = timer;

    if (gst_element_set_state(m_pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        VUru::log(QStringLiteral("[WebRTC] pipeline refused to start"));
        return false;
    }
    return true;
}

void PeerConnection::connectSignals()
{
    std::weak_ptr<PeerConnection> weak = weak_from_this();
    auto add = [&](gpointer instance, const char* signal, GCallback cb) {
        m_handlers.push_back(gst::connect(instance, signal, cb, new SigData{weak}));
    };
    add(m_webrtc, "on-negotiation-needed", gst::callback(+[](GstElement*, SigData* d) {
            if (auto pc = d->pc.lock()) {
                pc->post([](PeerConnection& self) {
                    if (self.m_events.onNegotiationNeeded) {
                        self.m_events.onNegotiationNeeded();
                    }
                });
            }
        }));
    add(m_webrtc, "on-ice-candidate", gst::callback(+[](GstElement*, guint mline, gchar* candidate, SigData* d) {
            if (!candidate || !*candidate) {
                return;
            }
            IceCandidate c{QString::fromUtf8(candidate), static_cast<std::int32_t>(mline), std::nullopt};
            if (auto pc = d->pc.lock()) {
                pc->post([c](PeerConnection& self) mutable {
                    if (auto local = self.localDescription()) {
                        const auto mids = SDPOptimizer::parseMSectionMids(local->sdp.toStdString());
                        if (c.sdpMLineIndex >= 0 && std::size_t(c.sdpMLineIndex) < mids.size()) {
                            c.sdpMid = QString::fromStdString(mids[std::size_t(c.sdpMLineIndex)].mid);
                        }
                    }
                    if (self.m_events.onIceCandidate) {
                        self.m_events.onIceCandidate(c);
                    }
                });
            }
        }));
    add(m_webrtc, "notify::ice-gathering-state", gst::callback(+[](GstElement* wb, GParamSpec*, SigData* d) {
            GstWebRTCICEGatheringState s = GST_WEBRTC_ICE_GATHERING_STATE_NEW;
            g_object_get(wb, "ice-gathering-state", &s, nullptr);
            const auto state = static_cast<IceGatheringState>(int(s));
            if (auto pc = d->pc.lock()) {
                pc->post([state](PeerConnection& self) {
                    if (self.m_events.onIceGatheringState) {
                        self.m_events.onIceGatheringState(state);
                    }
                });
            }
        }));
    add(m_webrtc, "notify::ice-connection-state", gst::callback(+[](GstElement* wb, GParamSpec*, SigData* d) {
            GstWebRTCICEConnectionState s = GST_WEBRTC_ICE_CONNECTION_STATE_NEW;
            g_object_get(wb, "ice-connection-state", &s, nullptr);
            const auto state = static_cast<IceConnectionState>(int(s));
            if (auto pc = d->pc.lock()) {
                pc->post([state](PeerConnection& self) {
                    if (state == self.m_iceState) {
                        return;
                    }
                    // The agent may jump from checking straight to completed; the first
                    // connection is always reported as connected first.
                    if (state == IceConnectionState::completed && !self.m_everConnected) {
                        self.m_iceState = IceConnectionState::connected;
                        self.m_everConnected = true;
                        self.m_alive = true;
                        self.m_lastRxMs->store(monotonicMs());
                        if (self.m_events.onIceConnectionState) {
                            self.m_events.onIceConnectionState(IceConnectionState::connected);
                        }
                        if (self.m_closed) {
                            return;
                        }
                    }
                    self.m_iceState = state;
                    if (state == IceConnectionState::connected || state == IceConnectionState::completed) {
                        self.m_everConnected = true;
                        self.m_alive = true;
                        self.m_lastRxMs->store(monotonicMs());
                    }
                    if (self.m_events.onIceConnectionState) {
                        self.m_events.onIceConnectionState(state);
                    }
                });
            }
        }));
    add(m_webrtc, "notify::signaling-state", gst::callback(+[](GstElement* wb, GParamSpec*, SigData* d) {
            GstWebRTCSignalingState s = GST_WEBRTC_SIGNALING_STATE_STABLE;
            g_object_get(wb, "signaling-state", &s, nullptr);
            const auto state = mapSignaling(s);
            if (auto pc = d->pc.lock()) {
                pc->post([state](PeerConnection& self) {
                    if (state == SignalingState::Stable && self.remoteDescription() && self.localDescription()) {
                        self.openSendGates();
                    }
                    if (self.m_events.onSignalingState) {
                        self.m_events.onSignalingState(state);
                    }
                });
            }
        }));
    add(m_webrtc, "on-data-channel", gst::callback(+[](GstElement*, GstWebRTCDataChannel* channel, SigData* d) {
            auto dc = DataChannel::wrap(channel);
            if (auto pc = d->pc.lock()) {
                pc->post([dc](PeerConnection& self) {
                    self.m_channels.push_back(dc);
                    if (self.m_events.onDataChannel) {
                        self.m_events.onDataChannel(dc);
                    }
                });
            }
        }));
    add(m_webrtc, "pad-added", gst::callback(+[](GstElement*, GstPad* pad, SigData* d) {
            if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) {
                return;
            }
            if (auto pc = d->pc.lock()) {
                pc->handlePadAdded(pad);
            }
        }));
    // Liveness: every packet the ICE transport receives from the peer (RTP, RTCP, DTLS/SCTP).
    auto lastRx = m_lastRxMs;
    auto rxCount = m_rxPackets;
    struct RxData {
        std::shared_ptr<std::atomic<std::int64_t>> last;
        std::shared_ptr<std::atomic<std::uint64_t>> count;
    };
    m_handlers.push_back(gst::watchElements(m_pipeline, "nicesrc", [lastRx, rxCount](GstElement* element) {
        gst::ObjectPtr<GstPad> src(gst_element_get_static_pad(element, "src"));
        if (!src) {
            return;
        }
        gst_pad_add_probe(
            src.get(), GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
            [](GstPad*, GstPadProbeInfo*, gpointer user) -> GstPadProbeReturn {
                auto* r = static_cast<RxData*>(user);
                r->last->store(monotonicMs());
                r->count->fetch_add(1);
                return GST_PAD_PROBE_OK;
            },
            new RxData{lastRx, rxCount}, [](gpointer p) { delete static_cast<RxData*>(p); });
    }));

    // The peer's report blocks per stream, read from the RTCP itself (webrtcbin keeps only one
    // block per reporting source). The internal session exists once rtpbin made its session element.
    m_handlers.push_back(RtcpReportBook::watch(m_pipeline, m_rtcpReports));

    // A modelled network (tests, tools): packets the filter rejects never reach the wire.
    if (auto filter = MediaEngine::shared().outgoingPacketFilter()) {
        using Filter = OutgoingPacketFilter;
        m_handlers.push_back(gst::watchElements(m_pipeline, "nicesink", [filter](GstElement* element) {
            gst::ObjectPtr<GstPad> sink(gst_element_get_static_pad(element, "sink"));
            if (!sink) {
                return;
            }
            gst_pad_add_probe(
                sink.get(), GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                [](GstPad*, GstPadProbeInfo* info, gpointer user) -> GstPadProbeReturn {
                    auto* keep = static_cast<Filter*>(user);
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
                new Filter(filter), [](gpointer p) { delete static_cast<Filter*>(p); });
        }));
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
            midId = SDPOptimizer::negotiatedExtensionId(SdpDocument::parse(local->sdp.toStdString()), SDPOptimizer::kMidExtensionURI);
        }
        m_midExtensionApplied = true;
    }
    for (auto& t : transceivers()) {
        if (const auto mid = t->mid(); midId && mid) {
            if (t->m_videoBranch) {
                t->m_videoBranch->addMidExtension(int(*midId), *mid);
            }
            if (t->m_audioBranch) {
                t->m_audioBranch->addMidExtension(int(*midId), *mid);
            }
        }
        if (t->m_videoBranch) {
            t->m_videoBranch->setNegotiated(true);
        }
        if (t->m_audioBranch) {
            t->m_audioBranch->setNegotiated(true);
        }
    }
}

void PeerConnection::checkLiveness()
{
    if (!m_everConnected || m_iceState == IceConnectionState::closed || m_iceState == IceConnectionState::failed) {
        return;
    }
    const std::int64_t silentMs = monotonicMs() - m_lastRxMs->load();
    const bool alive = silentMs < MediaEngine::shared().livenessTimeoutMs();
    if (alive == m_alive) {
        return;
    }
    m_alive = alive;
    VUru::log(alive ? QStringLiteral("[WebRTC] Liveness: traffic from the peer again")
                    : QStringLiteral("[WebRTC] Liveness: no traffic from the peer for %1 ms").arg(silentMs));
    if (m_events.onLiveness) {
        m_events.onLiveness(alive);
    }
}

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
    } lines[] = {{"audio", "audio-stream", kAudioPayloadType}, {"video", "screen-stream", kScreenPayloadType},
                 {"video", "webcam-stream", kWebcamPayloadType}};
    std::vector<std::shared_ptr<RtpTransceiver>> made;
    for (int i = 0; i < 3; ++i) {
        const std::string name = "sink_" + std::to_string(i);
        GstPad* pad = gst_element_request_pad(m_webrtc, templ, name.c_str(), nullptr);
        if (!pad) {
            VUru::log(QStringLiteral("[WebRTC] Could not request %1").arg(QString::fromStdString(name)));
            if (i == 0 && audioSource) {
                gst_object_unref(audioSource);
            }
            return false;
        }
        auto t = std::make_shared<RtpTransceiver>();
        t->m_kind = lines[i].kind;
        t->m_mline = i;
        t->m_streamId = lines[i].streamId;
        t->m_sinkPad = pad; // the request reference
        t->m_payloadType = lines[i].pt;
        t->m_receiverId = std::string(lines[i].kind) + "-receiver-" + std::to_string(i);
        g_object_get(pad, "transceiver", &t->m_gst, nullptr);
        g_object_set(pad, "msid", lines[i].streamId, nullptr);
        g_object_set(t->m_gst, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDRECV, nullptr);
        if (i == 0) {
            gst::CapsPtr caps(gst_caps_from_string(audioCaps(kAudioPayloadType).c_str()));
            g_object_set(t->m_gst, "codec-preferences", caps.get(), nullptr);
            t->m_codecName = "OPUS";
            t->m_receiverAudioTrack = std::make_shared<RemoteAudioTrack>(QStringLiteral("audio-recv-0"));
            t->m_audioBranch = AudioSendBranch::create(m_pipeline, audioSource, kAudioPayloadType);
            if (t->m_audioBranch) {
                t->m_audioBranch->setMuted(true); // silent until a track is set
                t->m_audioBranch->linkTo(pad);
            }
        } else {
            t->m_receiverVideoTrack = std::make_shared<FrameVideoTrack>(QStringLiteral("video-recv-%1").arg(i));
        }
        made.push_back(t);
    }
    {
        std::lock_guard lock(m_transceiverMutex);
        m_transceivers = made;
    }
    setCodecPreferences(made[1], screenCodecs);
    setCodecPreferences(made[2], webcamCodecs);
    return true;
}

void PeerConnection::setCodecPreferences(const std::shared_ptr<RtpTransceiver>& t, const std::vector<VideoCodecCapability>& codecs)
{
    if (!t || t->m_kind != "video") {
        return;
    }
    t->m_codecPreferences = codecs;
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
    if (t->m_videoBranch) {
        // The branch is linked for the whole call; a later codec change is only recorded.
        return;
    }
    t->m_codecName = lead;
    t->m_doNack = rtx;
    gst::CapsPtr caps(gst_caps_from_string(videoCapsFor(lead, t->m_payloadType).c_str()));
    g_object_set(t->m_gst, "codec-preferences", caps.get(), "do-nack", rtx ? TRUE : FALSE, nullptr);
    t->m_videoBranch = VideoSendBranch::create(m_pipeline, *MediaEngine::shared().codec(lead), t->m_payloadType,
                                               t->m_streamId.empty() ? "video" : t->m_streamId);
    if (t->m_videoBranch && t->m_sinkPad) {
        t->m_videoBranch->linkTo(t->m_sinkPad);
    }
}

void PeerConnection::prepareViewerAudio(GstElement* audioSource)
{
    m_pendingAudio = AudioSendBranch::create(m_pipeline, audioSource, kAudioPayloadType);
    if (m_pendingAudio) {
        m_pendingAudio->setMuted(true);
    }
}

bool PeerConnection::adoptOfferLines(const std::string& offerSdp)
{
    const OfferLayoutPlan layout = OfferLayout::plan(SdpDocument::parse(offerSdp));
    if (!layout.accepted) {
        VUru::log(QStringLiteral("[WebRTC] Remote offer refused: %1").arg(QString::fromStdString(layout.reason)));
        return false;
    }
    GstSDPMessage* msg = nullptr;
    if (gst_sdp_message_new_from_text(offerSdp.c_str(), &msg) != GST_SDP_OK) {
        return false;
    }
    std::vector<std::shared_ptr<RtpTransceiver>> made;
    const guint n = gst_sdp_message_medias_len(msg);
    for (guint i = 0; i < n && i < layout.sections.size(); ++i) {
        const GstSDPMedia* media = gst_sdp_message_get_media(msg, i);
        const std::string kind = gst_sdp_media_get_media(media);
        const LayoutRole role = layout.sections[i].role;
        if (role == LayoutRole::outside) {
            VUru::log(QStringLiteral("[WebRTC] Remote offer: section %1 (%2) is outside the call's layout; answered inactive")
                          .arg(i)
                          .arg(QString::fromStdString(kind)));
        }
        if (kind != "audio" && kind != "video") {
            continue;
        }
        if (gst_sdp_media_formats_len(media) == 0) {
            continue;
        }
        const int pt = std::atoi(gst_sdp_media_get_format(media, 0));
        const char* offeredMid = gst_sdp_media_get_attribute_val(media, "mid");
        GstCaps* caps = gst_sdp_media_get_caps_from_media(media, pt);
        if (!caps) {
            continue;
        }
        caps = gst_caps_make_writable(caps);
        GstStructure* s = gst_caps_get_structure(caps, 0);
        gst_structure_set_name(s, "application/x-rtp");
        gst_structure_set(s, "media", G_TYPE_STRING, kind.c_str(), "payload", G_TYPE_INT, pt, nullptr);
        const char* encoding = gst_structure_get_string(s, "encoding-name");
        bool rtx = false;
        for (guint a = 0; a < gst_sdp_media_attributes_len(media); ++a) {
            const GstSDPAttribute* attr = gst_sdp_media_get_attribute(media, a);
            if (attr->key && attr->value && std::strcmp(attr->key, "rtpmap") == 0 && std::strstr(attr->value, "rtx/")) {
                rtx = true;
            }
        }
        // Lines of the layout start receive-only, as made from the offer; the client turns them to
        // send-receive before it answers. Lines outside it stay inactive.
        GstWebRTCRTPTransceiver* trans = nullptr;
        g_signal_emit_by_name(m_webrtc, "add-transceiver",
                              role == LayoutRole::outside ? GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_INACTIVE
                                                          : GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY,
                              caps, &trans);
        gst_caps_unref(caps);
        if (!trans) {
            continue;
        }
        if (role == LayoutRole::outside) {
            gst_object_unref(trans); // webrtcbin keeps the line; nothing of ours uses it
            continue;
        }
        if (kind == "video") {
            g_object_set(trans, "do-nack", rtx ? TRUE : FALSE, nullptr);
        }
        auto t = std::make_shared<RtpTransceiver>();
        t->m_kind = kind;
        t->m_mline = int(i);
        t->m_gst = trans;
        t->m_payloadType = pt;
        t->m_codecName = encoding ? encoding : "";
        t->m_doNack = rtx;
        t->m_receiverId = kind + "-receiver-" + std::to_string(i);
        if (offeredMid) {
            t->m_offeredMid = offeredMid;
        }
        if (kind == "audio") {
            t->m_streamId = SDPOptimizer::kAudioStreamId;
            t->m_receiverAudioTrack = std::make_shared<RemoteAudioTrack>(QStringLiteral("audio-recv-%1").arg(i));
        } else {
            t->m_streamId = role == LayoutRole::screen ? SDPOptimizer::kScreenStreamId : SDPOptimizer::kWebcamStreamId;
            t->m_receiverVideoTrack = std::make_shared<FrameVideoTrack>(QStringLiteral("video-recv-%1").arg(i));
        }
        made.push_back(t);
    }
    gst_sdp_message_free(msg);
    std::lock_guard lock(m_transceiverMutex);
    m_transceivers = std::move(made);
    return true;
}

GstPad* PeerConnection::ensureSinkPad(int mline)
{
    GstIterator* it = gst_element_iterate_sink_pads(m_webrtc);
    GValue item = G_VALUE_INIT;
    GstPad* found = nullptr;
    while (!found && gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        auto* pad = GST_PAD(g_value_get_object(&item));
        GstWebRTCRTPTransceiver* trans = nullptr;
        g_object_get(pad, "transceiver", &trans, nullptr);
        if (trans) {
            guint idx = G_MAXUINT;
            g_object_get(trans, "mlineindex", &idx, nullptr);
            if (int(idx) == mline) {
                found = GST_PAD(gst_object_ref(pad));
            }
            gst_object_unref(trans);
        }
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    if (found) {
        return found;
    }
    GstPadTemplate* templ = gst_element_class_get_pad_template(GST_ELEMENT_GET_CLASS(m_webrtc), "sink_%u");
    const std::string name = "sink_" + std::to_string(mline);
    return gst_element_request_pad(m_webrtc, templ, name.c_str(), nullptr);
}

void PeerConnection::linkViewerBranches()
{
    std::vector<std::shared_ptr<RtpTransceiver>> list = transceivers();
    for (auto& t : list) {
        if (t->m_sinkPad) {
            continue;
        }
        GstPad* pad = ensureSinkPad(t->m_mline);
        if (!pad) {
            VUru::log(QStringLiteral("[WebRTC] No sink pad for m-line %1").arg(t->m_mline));
            continue;
        }
        t->m_sinkPad = pad;
        g_object_set(pad, "msid", t->m_streamId.c_str(), nullptr);
        if (t->m_kind == "audio") {
            if (m_pendingAudio) {
                t->m_audioBranch = std::move(m_pendingAudio);
                t->m_audioBranch->setPayloadType(t->m_payloadType);
                t->m_audioBranch->linkTo(pad);
            }
        } else if (const auto* codec = MediaEngine::shared().codec(t->m_codecName)) {
            t->m_videoBranch = VideoSendBranch::create(m_pipeline, *codec, t->m_payloadType, t->m_streamId);
            if (t->m_videoBranch) {
                t->m_videoBranch->linkTo(pad);
            }
        } else {
            VUru::log(QStringLiteral("[WebRTC] No encoder here for %1; line %2 stays receive-only in practice")
                          .arg(QString::fromStdString(t->m_codecName))
                          .arg(t->m_mline));
        }
    }
}

std::vector<std::shared_ptr<RtpTransceiver>> PeerConnection::transceivers() const
{
    std::lock_guard lock(m_transceiverMutex);
    return m_transceivers;
}

std::shared_ptr<RtpTransceiver> PeerConnection::transceiverForPayload(int pt) const
{
    std::lock_guard lock(m_transceiverMutex);
    for (const auto& t : m_transceivers) {
        if (t->m_payloadType == pt) {
            return t;
        }
    }
    return nullptr;
}

namespace {

struct SampleData {
    std::shared_ptr<FrameVideoTrack> track;
};

GstFlowReturn onNewSample(GstAppSink* sink, gpointer user)
{
    auto* d = static_cast<SampleData*>(user);
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (!sample) {
        return GST_FLOW_EOS;
    }
    GstVideoInfo info;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    if (buffer && gst_video_info_from_caps(&info, gst_sample_get_caps(sample))) {
        GstVideoFrame vf;
        if (gst_video_frame_map(&vf, &info, buffer, GST_MAP_READ)) {
            const int w = GST_VIDEO_INFO_WIDTH(&info);
            const int h = GST_VIDEO_INFO_HEIGHT(&info);
            PixelBuffer frame = PixelBuffer::allocate(PixelFormat::I420, w, h);
            for (int p = 0; p < 3; ++p) {
                const int rows = p == 0 ? h : (h + 1) / 2;
                const int rowBytes = frame.strides[p];
                const auto* src = static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&vf, p));
                const int srcStride = GST_VIDEO_FRAME_PLANE_STRIDE(&vf, p);
                std::uint8_t* dst = frame.mutablePlane(p);
                for (int r = 0; r < rows; ++r) {
                    std::memcpy(dst + std::size_t(r) * rowBytes, src + std::size_t(r) * srcStride, std::size_t(rowBytes));
                }
            }
            frame.timestampNs = GST_BUFFER_PTS_IS_VALID(buffer) ? std::int64_t(GST_BUFFER_PTS(buffer)) : 0;
            gst_video_frame_unmap(&vf);
            d->track->deliver(frame);
        }
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

} // namespace

GstElement* PeerConnection::takeAudioReceiveSink()
{
    GstElement* sink = nullptr;
    {
        std::lock_guard lock(m_audioSinkMutex);
        std::swap(sink, m_audioReceiveSink);
    }
    if (sink) {
        return sink; // our reference moves into the bin
    }
    return MediaEngine::discardingAudioSink();
}

void PeerConnection::handlePadAdded(GstPad* pad)
{
    // Streaming thread: the pad must be linked before data flows, so the decode branch is built
    // here; the client hears of the track on the main thread.
    gst::CapsPtr caps(gst_pad_get_current_caps(pad));
    if (!caps) {
        caps.reset(gst_pad_query_caps(pad, nullptr));
    }
    const GstStructure* s = caps && gst_caps_get_size(caps.get()) > 0 ? gst_caps_get_structure(caps.get(), 0) : nullptr;
    int pt = -1;
    std::string encoding;
    std::string media;
    if (s) {
        gst_structure_get_int(s, "payload", &pt);
        if (const char* e = gst_structure_get_string(s, "encoding-name")) {
            encoding = e;
        }
        if (const char* m = gst_structure_get_string(s, "media")) {
            media = m;
        }
    }
    std::shared_ptr<RtpTransceiver> t = transceiverForPayload(pt);
    std::vector<std::string> streamIds;
    {
        gchar* msid = nullptr;
        g_object_get(pad, "msid", &msid, nullptr);
        if (msid) {
            streamIds.emplace_back(msid);
            g_free(msid);
        }
    }
    std::vector<GstElement*> chain;
    if (t && media == "video") {
        std::string depay;
        std::string decoder;
        for (const auto& c : MediaEngine::shared().videoCodecs()) {
            if (c.name == encoding) {
                depay = c.depayloader;
                decoder = c.decoder;
            }
        }
        if (!depay.empty()) {
            GstElement* appsink = gst::make("appsink");
            chain = {gst::make(depay.c_str()), gst::make("queue"), gst::make(decoder.c_str()), gst::make("videoconvert"),
                     gst::make("capsfilter"), appsink};
            if (std::find(chain.begin(), chain.end(), nullptr) == chain.end()) {
                gst::CapsPtr i420(gst_caps_from_string("video/x-raw,format=I420"));
                g_object_set(chain[4], "caps", i420.get(), nullptr);
                g_object_set(chain[1], "max-size-buffers", 0u, "max-size-bytes", 0u, "max-size-time", guint64(2 * GST_SECOND), nullptr);
                g_object_set(appsink, "sync", FALSE, "max-buffers", 2u, "drop", TRUE, "enable-last-sample", FALSE, nullptr);
                GstAppSinkCallbacks callbacks{};
                callbacks.new_sample = onNewSample;
                gst_app_sink_set_callbacks(GST_APP_SINK(appsink), &callbacks, new SampleData{t->m_receiverVideoTrack},
                                           [](gpointer p) { delete static_cast<SampleData*>(p); });
            }
        }
    } else if (t && media == "audio") {
        chain = {gst::make("rtpopusdepay"), gst::make("opusdec"), gst::make("audioconvert"), gst::make("audioresample"),
                 takeAudioReceiveSink()};
    }
    if (chain.empty() || std::find(chain.begin(), chain.end(), nullptr) != chain.end()) {
        for (GstElement* e : chain) {
            if (e) {
                gst_object_unref(e);
            }
        }
        GstElement* sink = gst::make("fakesink");
        g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
        chain = {sink};
        VUru::log(QStringLiteral("[WebRTC] Unrecognised remote stream (pt=%1 %2); discarded").arg(pt).arg(QString::fromStdString(encoding)));
        t = nullptr;
    }
    for (GstElement* e : chain) {
        gst_bin_add(GST_BIN(m_pipeline), e);
    }
    for (std::size_t i = 0; i + 1 < chain.size(); ++i) {
        gst_element_link(chain[i], chain[i + 1]);
    }
    for (GstElement* e : chain) {
        gst_element_sync_state_with_parent(e);
    }
    if (t && media == "video" && chain.size() > 2) {
        // Frames decoded, dropped and decode time: figures webrtcbin's statistics lack.
        auto probe = FrameProbe::attach(chain[2], FrameFigures::Role::decoder, {}, pt);
        std::lock_guard lock(t->m_probeMutex);
        t->m_decoderProbe = std::move(probe);
    }
    gst::ObjectPtr<GstPad> sinkPad(gst_element_get_static_pad(chain.front(), "sink"));
    if (gst_pad_link(pad, sinkPad.get()) != GST_PAD_LINK_OK) {
        VUru::log(QStringLiteral("[WebRTC] Could not link remote stream pt=%1").arg(pt));
    }
    if (t) {
        post([t, streamIds](PeerConnection& self) {
            if (self.m_events.onTrack) {
                self.m_events.onTrack(t, streamIds);
            }
        });
    }
}

std::shared_ptr<DataChannel> PeerConnection::createDataChannel(const std::string& label, bool ordered, std::optional<int> maxRetransmits)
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

void PeerConnection::createOffer(DescriptionCallback done) { createDescription("offer", std::move(done)); }

void PeerConnection::createAnswer(DescriptionCallback done) { createDescription("answer", std::move(done)); }

// `kind` is "offer" or "answer": the signal is "create-<kind>" and the reply holds the description under `kind`.
void PeerConnection::createDescription(const char* kind, DescriptionCallback done)
{
    if (m_closed) {
        done(std::nullopt, "peer connection closed");
        return;
    }
    // webrtcbin writes a line's a=ssrc only for a sink pad that has caps, and browsers find the
    // audio stream by it. The audio branch has caps a frame or two after it is linked, so the
    // description waits for them, checked every 10 ms for at most half a second.
    GstPad* audioPad = nullptr;
    for (const auto& t : transceivers()) {
        if (t->m_audioBranch && t->m_sinkPad && !gst_pad_has_current_caps(t->m_sinkPad)) {
            audioPad = t->m_sinkPad;
        }
    }
    if (audioPad && m_descriptionWaitMs < 500) {
        m_descriptionWaitMs += 10;
        std::weak_ptr<PeerConnection> weak = weak_from_this();
        std::string k(kind);
        QTimer::singleShot(10, [weak, k, done] {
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
    GstPromise* promise = gst::promiseWith([weak, done, member](const std::string& replyError, const GstStructure* reply) {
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
        if (!adoptOfferLines(description.sdp.toStdString())) {
            done("unparsable session description");
            return;
        }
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
                self->linkViewerBranches();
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
    return mapSignaling(s);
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
    g_signal_emit_by_name(m_webrtc, "add-ice-candidate", guint(std::max(0, candidate.sdpMLineIndex)), candidate.sdp.toUtf8().constData());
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

namespace {

// Calls the completion exactly once: with the report, or empty when the request is dropped unanswered.
struct StatsCompletion {
    explicit StatsCompletion(std::function<void(stats::StatReport, double)> fn) : done(std::move(fn)) {}
    StatsCompletion(const StatsCompletion&) = delete;
    StatsCompletion& operator=(const StatsCompletion&) = delete;
    std::function<void(stats::StatReport, double)> done;
    bool called = false;
    void operator()(stats::StatReport entries, double at)
    {
        if (!called) {
            called = true;
            done(std::move(entries), at);
        }
    }
    ~StatsCompletion()
    {
        if (!called && done) {
            done({}, 0);
        }
    }
};

} // namespace

std::vector<StatsLine> PeerConnection::statsLines() const
{
    std::vector<StatsLine> lines;
    for (const auto& t : transceivers()) {
        StatsLine line;
        line.mid = QString::fromStdString(t->mid().value_or(std::string()));
        line.kind = QString::fromStdString(t->m_kind);
        line.payloadType = t->m_payloadType;
        if (t->m_kind == "audio") {
            line.mimeType = QStringLiteral("audio/opus");
            line.clockRate = 48000;
            line.channels = 2;
        } else {
            line.mimeType = t->m_codecName.empty() ? QString() : QStringLiteral("video/") + QString::fromStdString(t->m_codecName);
            line.clockRate = 90000;
        }
        lines.push_back(std::move(line));
    }
    if (!m_webrtc) {
        return lines;
    }
    // The peer's streams: webrtcbin's source pads carry their SSRC and payload type once data flows.
    GstIterator* it = gst_element_iterate_src_pads(m_webrtc);
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        if (const auto id = GstStatsAdapter::rtpIdentity(GST_PAD(g_value_get_object(&item)))) {
            for (auto& line : lines) {
                if (line.payloadType == id->payloadType) {
                    line.ssrcs.insert(id->ssrc);
                }
            }
        }
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    return lines;
}

std::vector<FrameFigures> PeerConnection::frameFigures() const
{
    std::vector<FrameFigures> out;
    for (const auto& t : transceivers()) {
        const QString mid = QString::fromStdString(t->mid().value_or(std::string()));
        if (t->m_videoBranch) {
            if (auto f = t->m_videoBranch->frameFigures()) {
                f->mid = mid;
                out.push_back(std::move(*f));
            }
        }
        if (auto f = t->decoderFigures()) {
            f->mid = mid;
            out.push_back(std::move(*f));
        }
    }
    return out;
}

void PeerConnection::getStats(std::function<void(stats::StatReport entries, double reportTimeMs)> done)
{
    auto completion = std::make_shared<StatsCompletion>(std::move(done));
    if (m_closed || !m_webrtc) {
        (*completion)({}, 0);
        return;
    }
    // What the adapter needs is read here, on the main thread; the reply comes on a webrtcbin thread.
    auto lines = statsLines();
    auto frames = frameFigures();
    GstPromise* promise = gst::promiseWith([completion, lines = std::move(lines), frames = std::move(frames), book = m_rtcpReports](
                                               const std::string& error, const GstStructure* reply) {
        if (!error.empty() || !reply) {
            (*completion)({}, 0);
            return;
        }
        auto entries = GstStatsAdapter::fromStructure(reply, lines, frames, book->reports());
        const double at = GstStatsAdapter::reportTimestampMs(entries);
        (*completion)(std::move(entries), at);
    });
    g_signal_emit_by_name(m_webrtc, "get-stats", nullptr, promise);
    gst_promise_unref(promise);
}

void PeerConnection::close()
{
    if (m_closed) {
        return;
    }
    m_closed = true;
    if (m_livenessTimer) {
        auto* timer = static_cast<QTimer*>(m_livenessTimer);
        if (platform::MainQueue::isMainThread()) {
            delete timer;
        } else {
            timer->deleteLater();
        }
        m_livenessTimer = nullptr;
    }
    for (auto& dc : m_channels) {
        dc->detach();
    }
    auto list = transceivers();
    for (auto& t : list) {
        if (t->m_videoBranch) {
            t->m_videoBranch->setFeeding(false);
            if (t->m_senderVideoTrack) {
                t->m_senderVideoTrack->removeRenderer(t->m_videoBranch);
            }
        }
        if (t->m_receiverVideoTrack) {
            t->m_receiverVideoTrack->end();
        }
    }
    // Everything GStreamer is released on the teardown thread, after the pipeline reached NULL.
    struct Teardown {
        GstElement* pipeline;
        GstElement* webrtc;
        std::vector<unsigned long> handlers;
        std::vector<std::shared_ptr<DataChannel>> channels;
        std::vector<std::shared_ptr<RtpTransceiver>> transceivers;
        std::shared_ptr<AudioSendBranch> pendingAudio;
    };
    auto job = std::make_shared<Teardown>(Teardown{m_pipeline, m_webrtc, std::move(m_handlers), std::move(m_channels), std::move(list),
                                                   std::move(m_pendingAudio)});
    {
        std::lock_guard lock(m_transceiverMutex);
        m_transceivers.clear();
    }
    m_pipeline = nullptr;
    m_webrtc = nullptr;
    GstElement* unusedSink = nullptr;
    {
        std::lock_guard lock(m_audioSinkMutex);
        std::swap(unusedSink, m_audioReceiveSink);
    }
    MediaEngine::shared().runTeardown([job, unusedSink] {
        if (unusedSink) {
            gst_object_unref(unusedSink);
        }
        for (auto& dc : job->channels) {
            dc->close();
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
        if (job->webrtc) {
            gst_object_unref(job->webrtc);
        }
        if (job->pipeline) {
            gst_object_unref(job->pipeline);
        }
    });
}

} // namespace vornix::media
