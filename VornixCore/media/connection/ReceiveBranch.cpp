#include "VornixCore/media/connection/ReceiveBranch.h"

#include "VornixCore/events/VUru.h"
#include "VornixCore/images/VideoBufferLayout.h"
#include "VornixCore/media/MediaEngine.h"
#include "VornixCore/media/gst/GstSupport.h"
#include "VornixCore/media/stats/FrameTrace.h"

#include <gst/app/gstappsink.h>
#include <gst/rtp/gstrtpbuffer.h>
#include <gst/video/video.h>

#include <atomic>
#include <cstring>

namespace vornix::media {

namespace {

struct SampleData {
    std::shared_ptr<FrameVideoTrack> track;
    std::atomic<bool> refusalLogged{false};
};

// Streaming thread: one decoded picture into the line's receive track, mapped with the layout its
// buffer carries (the decoder's video meta, or its rows as they lie).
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
        if (images::mapVideoBuffer(vf, info, buffer)) {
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
                    std::memcpy(dst + std::size_t(r) * rowBytes, src + std::size_t(r) * srcStride,
                                std::size_t(rowBytes));
                }
            }
            frame.timestampNs = GST_BUFFER_PTS_IS_VALID(buffer) ? std::int64_t(GST_BUFFER_PTS(buffer)) : 0;
            gst_video_frame_unmap(&vf);
            d->track->deliver(frame);
        } else if (!d->refusalLogged.exchange(true)) {
            VUru::log(QStringLiteral("[WebRTC] Decoded picture %1x%2 of %3 bytes fits no layout; dropped")
                          .arg(GST_VIDEO_INFO_WIDTH(&info))
                          .arg(GST_VIDEO_INFO_HEIGHT(&info))
                          .arg(gst_buffer_get_size(buffer)));
        }
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

// The VP9 depayloader of this GStreamer (1.22) mishandles a lost-packet event that comes while a
// picture is being assembled: it reads a stored lost event it does not have, and every such packet
// raises two GStreamer-CRITICAL assertions. The events only push a gap downstream, which the
// appsink does not use, and the sequence-number gap still marks the next packet as a
// discontinuity, so the depayloader drops the broken picture just the same. They are dropped
// before it.
GstPadProbeReturn dropLostPacketEvents(GstPad*, GstPadProbeInfo* info, gpointer)
{
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    if (event && GST_EVENT_TYPE(event) == GST_EVENT_CUSTOM_DOWNSTREAM
        && gst_event_has_name(event, "GstRTPPacketLost")) {
        return GST_PAD_PROBE_DROP;
    }
    return GST_PAD_PROBE_OK;
}

void guardLostPacketEvents(GstElement* depayloader)
{
    GstElementFactory* factory = gst_element_get_factory(depayloader);
    if (!factory || std::strcmp(GST_OBJECT_NAME(factory), "rtpvp9depay") != 0) {
        return;
    }
    GstPad* sink = gst_element_get_static_pad(depayloader, "sink");
    if (sink) {
        gst_pad_add_probe(sink, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, dropLostPacketEvents, nullptr, nullptr);
        gst_object_unref(sink);
    }
}

} // namespace

void prepareVideoDepayloader(GstElement* depayloader)
{
    guardLostPacketEvents(depayloader);
    // The sender sends a key frame only when asked (a screen may sit still for minutes): after a
    // lost packet every later picture would be decoded against one that never arrived and show
    // smeared until then. So the depayloader holds pictures back from the loss to the next key
    // frame, and asks the sender for one at once (a PLI on the wire).
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(depayloader), "request-keyframe")
        && g_object_class_find_property(G_OBJECT_GET_CLASS(depayloader), "wait-for-keyframe")) {
        g_object_set(depayloader, "request-keyframe", TRUE, "wait-for-keyframe", TRUE, nullptr);
    }
}

namespace {

std::vector<GstElement*> videoChain(const std::string& encoding, const std::shared_ptr<RtpTransceiver>& line)
{
    const VideoCodecElements* codec = MediaEngine::shared().codec(encoding);
    if (!codec) {
        return {};
    }
    GstElement* appsink = gst::make("appsink");
    std::vector<GstElement*> chain{gst::make(codec->depayloader.c_str()),
                                   gst::make("queue"),
                                   gst::make(codec->decoder.c_str()),
                                   gst::make("videoconvert"),
                                   gst::make("capsfilter"),
                                   appsink};
    if (std::find(chain.begin(), chain.end(), nullptr) != chain.end()) {
        return chain; // the caller discards it
    }
    prepareVideoDepayloader(chain[0]);
    gst::CapsPtr i420(gst_caps_from_string("video/x-raw,format=I420"));
    g_object_set(chain[4], "caps", i420.get(), nullptr);
    g_object_set(chain[1], "max-size-buffers", 0u, "max-size-bytes", 0u, "max-size-time", guint64(2 * GST_SECOND),
                 nullptr);
    g_object_set(appsink, "sync", FALSE, "max-buffers", 2u, "drop", TRUE, "enable-last-sample", FALSE, nullptr);
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = onNewSample;
    gst_app_sink_set_callbacks(GST_APP_SINK(appsink), &callbacks, new SampleData{line->receiverVideoTrack()},
                               [](gpointer p) { delete static_cast<SampleData*>(p); });
    return chain;
}

struct JitterBufferWatch {
    std::weak_ptr<TransceiverList> lines;
    std::weak_ptr<ScreenJitterBuffer> screen;
    GstElement* jitterBuffer; // not owned: the probe goes with its pad
};

// Streaming thread: the stream's first packet tells which line it is on. The shared screen is
// shown the moment it is decoded (its sender says so with the playout-delay extension it writes),
// so its buffer waits only for a missing packet, as long as ScreenJitterBuffer says; audio and the
// webcam keep the connection's own buffer.
GstPadProbeReturn tuneOnFirstPacket(GstPad*, GstPadProbeInfo* info, gpointer user)
{
    auto* watch = static_cast<JitterBufferWatch*>(user);
    GstBuffer* buffer = nullptr;
    if (info->type & GST_PAD_PROBE_TYPE_BUFFER) {
        buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    } else if (GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info); list && gst_buffer_list_length(list) > 0) {
        buffer = gst_buffer_list_get(list, 0);
    }
    GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
    if (!buffer || !gst_rtp_buffer_map(buffer, GST_MAP_READ, &rtp)) {
        return GST_PAD_PROBE_OK; // not RTP: look at the next one
    }
    const int pt = gst_rtp_buffer_get_payload_type(&rtp);
    gst_rtp_buffer_unmap(&rtp);
    const auto lines = watch->lines.lock();
    const auto line = lines ? lines->forPayload(pt) : nullptr;
    const auto screen = watch->screen.lock();
    if (line && screen && line->mlineIndex() == int(MediaSlot::screen)) {
        // Retransmission as the line negotiated it, with the wait that lets it work.
        screen->adopt(watch->jitterBuffer, line->doNack());
        VUru::log(
            QStringLiteral("[WebRTC] screen stream pt=%1: jitter buffer %2 ms, retransmission %3, shown as decoded")
                .arg(pt)
                .arg(RetransmissionWait::kClean.count())
                .arg(line->doNack() ? QStringLiteral("asked for") : QStringLiteral("not negotiated")));
    } else if (line && !line->doNack()) {
        // webrtcbin sets every jitter buffer of the bundle from the last of its lines it matches, not
        // the stream's own: a stream that negotiated no retransmission would ask for packets
        // nothing resends.
        g_object_set(watch->jitterBuffer, "do-retransmission", FALSE, nullptr);
        VUru::log(QStringLiteral("[WebRTC] %1 stream pt=%2: no retransmission negotiated, lost packets not asked for")
                      .arg(QString::fromStdString(line->mediaKind()))
                      .arg(pt));
    }
    return GST_PAD_PROBE_REMOVE;
}

} // namespace

ReceiveBranches::ReceiveBranches(GstElement* pipeline, std::shared_ptr<TransceiverList> lines, GstElement* audioSink,
                                 TrackStarted started, std::shared_ptr<ReceiveLoad> load, const platform::Clock& clock)
    : m_pipeline(GST_ELEMENT(gst_object_ref(pipeline)))
    , m_lines(std::move(lines))
    , m_started(std::move(started))
    , m_load(std::move(load))
    , m_keyFrameAsks(std::make_shared<KeyFrameAsks>(clock))
    , m_audioSink(audioSink ? GST_ELEMENT(gst_object_ref_sink(audioSink)) : nullptr)
{
}

ReceiveBranches::~ReceiveBranches()
{
    if (m_audioSink) {
        gst_object_unref(m_audioSink);
    }
    gst_object_unref(m_pipeline);
}

unsigned long ReceiveBranches::connectTo(GstElement* webrtc)
{
    using Holder = std::shared_ptr<ReceiveBranches>;
    return gst::connect(webrtc, "pad-added", gst::callback(+[](GstElement*, GstPad* pad, Holder* self) {
                            if (GST_PAD_DIRECTION(pad) == GST_PAD_SRC) {
                                (*self)->onPadAdded(pad);
                            }
                        }),
                        new Holder(shared_from_this()));
}

unsigned long ReceiveBranches::tuneJitterBuffers()
{
    struct Held {
        std::weak_ptr<TransceiverList> lines;
        std::weak_ptr<ScreenJitterBuffer> screen;
    };
    return gst::watchElements(m_pipeline, "rtpbin", [held = Held{m_lines, m_screenBuffer}](GstElement* rtpbin) {
        gst::connect(rtpbin, "new-jitterbuffer",
                     gst::callback(+[](GstElement*, GstElement* jitterBuffer, guint, guint, Held* h) {
                         gst::ObjectPtr<GstPad> sink(gst_element_get_static_pad(jitterBuffer, "sink"));
                         if (!sink) {
                             return;
                         }
                         gst_pad_add_probe(sink.get(),
                                           GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                                           tuneOnFirstPacket, new JitterBufferWatch{h->lines, h->screen, jitterBuffer},
                                           [](gpointer p) { delete static_cast<JitterBufferWatch*>(p); });
                     }),
                     new Held(held));
    });
}

void ReceiveBranches::tuneScreenWait(std::optional<double> pathRoundTrip)
{
    m_screenBuffer->tune(pathRoundTrip);
    m_keyFrameAsks->setRoundTrip(pathRoundTrip);
}

GstElement* ReceiveBranches::takeAudioSink()
{
    GstElement* sink = nullptr;
    std::lock_guard lock(m_sinkMutex);
    std::swap(sink, m_audioSink);
    return sink;
}

void ReceiveBranches::onPadAdded(GstPad* pad)
{
    // The pad must be linked before data flows, so the branch is built here, on the streaming thread.
    gst::CapsPtr caps(gst_pad_get_current_caps(pad));
    if (!caps) {
        caps.reset(gst_pad_query_caps(pad, nullptr));
    }
    const GstStructure* s = caps && gst_caps_get_size(caps.get()) > 0 ? gst_caps_get_structure(caps.get(), 0) : nullptr;
    int pt = -1;
    guint ssrc = 0;
    std::string encoding;
    std::string media;
    if (s) {
        gst_structure_get_int(s, "payload", &pt);
        gst_structure_get_uint(s, "ssrc", &ssrc);
        if (const char* e = gst_structure_get_string(s, "encoding-name")) {
            encoding = e;
        }
        if (const char* m = gst_structure_get_string(s, "media")) {
            media = m;
        }
    }
    std::shared_ptr<RtpTransceiver> line = m_lines->forPayload(pt);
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
    // The client's audio sink, with the reference these branches held: not floating, so the bin
    // that takes it adds a reference of its own, and this one is given back once the chain is made
    // (or discarded).
    gst::ObjectPtr<GstElement> heldSink;
    if (line && media == "video") {
        chain = videoChain(encoding, line);
    } else if (line && media == "audio") {
        heldSink.reset(takeAudioSink());
        chain = {gst::make("rtpopusdepay"), gst::make("opusdec"), gst::make("audioconvert"), gst::make("audioresample"),
                 heldSink ? heldSink.get() : MediaEngine::discardingAudioSink()};
    }
    const bool added =
        !chain.empty() && gst::addChain(m_pipeline, chain, QStringLiteral("[WebRTC] remote stream pt=%1").arg(pt));
    heldSink.reset();
    if (!added) {
        GstElement* sink = MediaEngine::discardingAudioSink();
        chain = {sink};
        gst::addChain(m_pipeline, chain, QStringLiteral("[WebRTC] discarded stream"));
        VUru::log(QStringLiteral("[WebRTC] Unrecognised remote stream (pt=%1 %2); discarded")
                      .arg(pt)
                      .arg(QString::fromStdString(encoding)));
        line = nullptr;
    }
    gst::syncChain(chain);
    if (line && media == "video") {
        // Frames decoded, dropped and decode time: figures webrtcbin's statistics lack.
        line->setDecoderProbe(FrameProbe::attach(chain[2], FrameFigures::Role::decoder, {}, pt));
        // Whether this side keeps up with the stream: what it tells the sender when it does not.
        ReceiveLoad::watch(m_load, ssrc, chain[0], chain[1]);
        KeyFrameAsks::pace(m_keyFrameAsks, chain[0], chain[2],
                           line->mlineIndex() == int(MediaSlot::screen) ? "screen stream" : "webcam stream");
        // The shared screen's frames in the opt-in frame trace: in from the connection, out of the decoder.
        if (line->mlineIndex() == int(MediaSlot::screen)) {
            frametrace::watchPackets(chain[0], "sink", frametrace::Stage::received);
            frametrace::watchFrames(chain[2], "src", frametrace::Stage::decoded);
        }
    }
    gst::ObjectPtr<GstPad> sinkPad(gst_element_get_static_pad(chain.front(), "sink"));
    if (gst_pad_link(pad, sinkPad.get()) != GST_PAD_LINK_OK) {
        VUru::log(QStringLiteral("[WebRTC] Could not link remote stream pt=%1").arg(pt));
    }
    if (line) {
        m_started(line, std::move(streamIds));
    }
}

} // namespace vornix::media
