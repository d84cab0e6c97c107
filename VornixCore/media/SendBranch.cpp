#include "VornixCore/media/SendBranch.h"

#include "VornixCore/media/EncoderStarts.h"
#include "VornixCore/media/EncoderThreads.h"
#include "VornixCore/media/PictureBufferPool.h"
#include "VornixCore/media/SendBranchLinks.h"

#include "Platform/Log.h"
#include "Platform/Processors.h"
#include "Platform/ThreadName.h"

#include "VornixCore/events/VUru.h"
#include "VornixCore/images/VideoBufferLayout.h"
#include "VornixCore/media/MediaEngine.h"
#include "VornixCore/media/SDPOptimizer.h"
#include "VornixCore/media/gst/EncoderBitrate.h"
#include "VornixCore/media/gst/GstSupport.h"
#include "VornixCore/media/stats/FrameProbe.h"
#include "VornixCore/media/stats/FrameTrace.h"
#include "VornixCore/media/stats/KeyFrameAsks.h"
#include "VornixCore/media/video/ScreenToI420.h"
#include "VornixCore/stats/LatencyBarcode.h"

#include <gst/app/gstappsrc.h>
#include <gst/video/video.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

namespace vornix::media {

namespace {

const char* gstFormat(PixelFormat f)
{
    switch (f) {
    case PixelFormat::I420: return "I420";
    case PixelFormat::NV12: return "NV12";
    case PixelFormat::BGRA: return "BGRA";
    case PixelFormat::BGRx: return "BGRx";
    case PixelFormat::RGBA: return "RGBA";
    }
    return "I420";
}

GstVideoFormat videoFormat(PixelFormat f)
{
    switch (f) {
    case PixelFormat::I420: return GST_VIDEO_FORMAT_I420;
    case PixelFormat::NV12: return GST_VIDEO_FORMAT_NV12;
    case PixelFormat::BGRA: return GST_VIDEO_FORMAT_BGRA;
    case PixelFormat::BGRx: return GST_VIDEO_FORMAT_BGRx;
    case PixelFormat::RGBA: return GST_VIDEO_FORMAT_RGBA;
    }
    return GST_VIDEO_FORMAT_I420;
}

// VP9 for a live screen: the fastest real-time speed (9; on this 8-thread machine it encoded a
// changing 1080p picture in about half the time of speed 8), row-based multithreading, and threads
// and tile columns by the picture's size (EncoderThreads). Static blocks are skipped and the
// quantiser refreshes cyclically, as real-time screen coding wants.
constexpr int kVp9CpuUsed = 9;

// The branch's encoding thread (the queue's) takes the name "enc-<label>" at its first frame, and
// so do the encoder's own workers, which it starts: a process's threads then show where encoding
// goes (the viewer's cost bench leaves the host's encoding out by it).
void nameEncodingThread(GstElement* queue, const std::string& label)
{
    gst::ObjectPtr<GstPad> src(gst_element_get_static_pad(queue, "src"));
    if (!src) {
        return;
    }
    gst_pad_add_probe(
        src.get(), GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad*, GstPadProbeInfo*, gpointer name) {
            platform::nameCurrentThread(static_cast<const char*>(name));
            return GST_PAD_PROBE_REMOVE;
        },
        g_strdup(("enc-" + label).c_str()), g_free);
}

// The congestion control moves the bitrate up to once a second. Set from the main thread, it would
// wait for a frame being encoded or for the encoder's start (the encoder holds its lock for the
// whole of either: over 100 ms a frame and seconds for a start on a busy machine); the encoding
// thread sets it instead, as the next frame reaches the encoder.
void setBitrateBeforeEachFrame(GstElement* encoder, const std::shared_ptr<std::atomic<std::int64_t>>& pending)
{
    gst::ObjectPtr<GstPad> sink(gst_element_get_static_pad(encoder, "sink"));
    if (!sink) {
        return;
    }
    using Pending = std::shared_ptr<std::atomic<std::int64_t>>;
    gst_pad_add_probe(
        sink.get(), GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad* pad, GstPadProbeInfo*, gpointer data) {
            if (const std::int64_t bitrate = (*static_cast<Pending*>(data))->exchange(0); bitrate > 0) {
                if (GstElement* element = gst_pad_get_parent_element(pad)) {
                    gst::setEncoderBitrate(element, bitrate);
                    gst_object_unref(element);
                }
            }
            return GST_PAD_PROBE_OK;
        },
        new Pending(pending), [](gpointer data) { delete static_cast<Pending*>(data); });
}

// A picture that carries a latency mark: its buffer's offset says so (copied, like its time stamps,
// through the converter and the scaler), and the mark is painted again once it has its sent size.
constexpr guint64 kLatencyMarked = guint64(1) << 62;

void paintLatencyMarksAfterScaling(GstElement* scaleCaps)
{
    gst::ObjectPtr<GstPad> src(gst_element_get_static_pad(scaleCaps, "src"));
    if (!src) {
        return;
    }
    gst_pad_add_probe(
        src.get(), GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad* pad, GstPadProbeInfo* info, gpointer) {
            GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
            const guint64 offset = GST_BUFFER_OFFSET(buffer);
            if (offset == GST_BUFFER_OFFSET_NONE || (offset & kLatencyMarked) == 0) {
                return GST_PAD_PROBE_OK;
            }
            gst::CapsPtr caps(gst_pad_get_current_caps(pad));
            GstVideoInfo videoInfo;
            if (!caps || !gst_video_info_from_caps(&videoInfo, caps.get())) {
                return GST_PAD_PROBE_OK;
            }
            buffer = gst_buffer_make_writable(buffer); // a copy only when shared (an unscaled picture)
            GST_PAD_PROBE_INFO_DATA(info) = buffer;
            GST_BUFFER_OFFSET(buffer) = GST_BUFFER_OFFSET_NONE;
            GstVideoFrame frame;
            if (images::mapVideoBuffer(frame, videoInfo, buffer, true)) {
                stats::LatencyBarcode::write({stats::PixelLayout::i420,
                                              static_cast<std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0)),
                                              GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0), GST_VIDEO_FRAME_WIDTH(&frame),
                                              GST_VIDEO_FRAME_HEIGHT(&frame)},
                                             std::uint32_t(offset & 0x0FFFu));
                gst_video_frame_unmap(&frame);
            }
            return GST_PAD_PROBE_OK;
        },
        nullptr, nullptr);
}

} // namespace

std::shared_ptr<VideoSendBranch> VideoSendBranch::create(GstElement* pipeline, const VideoCodecElements& codec,
                                                         int payloadType, const std::string& label,
                                                         const platform::Clock& clock, unsigned ssrc)
{
    auto b = std::shared_ptr<VideoSendBranch>(new VideoSendBranch());
    b->m_clock = &clock;
    b->m_label = label;
    b->m_codecName = codec.name;
    b->m_payloadType = payloadType;
    b->m_pool = std::make_shared<PictureBufferPool>();
    GstElement* appsrc = gst::make("appsrc");
    GstElement* queue = gst::make("queue");
    GstElement* convert = gst::make("videoconvert");
    GstElement* scale = gst::make("videoscale");
    GstElement* caps = gst::make("capsfilter");
    GstElement* valve = gst::make("valve");
    GstElement* encoder = gst::make(codec.encoder.c_str());
    GstElement* encCaps = gst::make("capsfilter");
    GstElement* payloader = gst::make(codec.payloader.c_str());
    const std::vector<GstElement*> chain{appsrc, queue, convert, scale, caps, valve, encoder, encCaps, payloader};
    if (!gst::addChain(pipeline, chain, QStringLiteral("[WebRTC] %1 branch").arg(QString::fromStdString(label)))) {
        return nullptr;
    }
    g_object_set(appsrc, "is-live", TRUE, "do-timestamp", TRUE, "format", GST_FORMAT_TIME, "block", FALSE, "max-bytes",
                 guint64(64 * 1024 * 1024), nullptr);
    g_object_set(queue, "max-size-buffers", 2u, "max-size-bytes", 0u, "max-size-time", guint64(0), "leaky",
                 2 /* downstream */, nullptr);
    g_object_set(convert, "n-threads", 2u, nullptr);
    {
        b->m_scaleCapsText = "video/x-raw,format=I420";
        gst::CapsPtr c(gst_caps_from_string(b->m_scaleCapsText.c_str()));
        g_object_set(caps, "caps", c.get(), nullptr);
        // A size change while frames flow: a caps event of the old size may still be on its way
        // from the scaler. Taken as it is until the new size arrives, it never stops the stream
        // ("not-negotiated" ends the branch for good).
        gst_util_set_object_arg(G_OBJECT(caps), "caps-change-mode", "delayed");
    }
    if (codec.name == "VP8" || codec.name == "VP9") {
        g_object_set(encoder, "deadline", gint64(1), "cpu-used", 8, "end-usage", 1 /* cbr */, "lag-in-frames", 0,
                     "threads", 4, "keyframe-max-dist", 3000, "target-bitrate", 2500000, "static-threshold", 100,
                     nullptr);
        // Real-time rate control: a buffer of a second (not six), and frames skipped rather than the
        // target overshot when a busy picture would need more than the link carries.
        g_object_set(encoder, "buffer-size", 1000, "buffer-initial-size", 500, "buffer-optimal-size", 600,
                     "dropframe-threshold", 30, "undershoot", 100, nullptr);
        // A key frame at most three frames' worth: on a slow link an uncapped one (ten frames and
        // more of a wholly changing screen) overflows the queue on the way, its loss asks for the
        // next, and the picture stays frozen in a storm of key frames.
        g_object_set(encoder, "max-intra-bitrate", guint(kMaxIntraPercent), nullptr);
        if (codec.name == "VP9") {
            const Vp9Threads start = vp9ThreadsFor(1920, 1080, platform::usableProcessors());
            g_object_set(encoder, "row-mt", TRUE, "tile-columns", start.tileColumnsLog2, "threads", start.threads,
                         "cpu-used", kVp9CpuUsed, nullptr);
            fitVp9ThreadsToPictures(encoder, label);
            gst_util_set_object_arg(G_OBJECT(encoder), "aq-mode", "cyclic-refresh");
        }
        g_object_set(payloader, "picture-id-mode", 2 /* 15-bit */, nullptr);
    } else if (codec.name == "H264") {
        gst_util_set_object_arg(G_OBJECT(encoder), "tune", "zerolatency");
        gst_util_set_object_arg(G_OBJECT(encoder), "speed-preset", "ultrafast");
        // Sliced threads: each frame is encoded by all threads at once, so no frames wait inside the
        // encoder (frame threading would add a frame of latency per thread).
        g_object_set(encoder, "threads", 4u, "sliced-threads", TRUE, "key-int-max", 3000u, "bitrate", 2500u, nullptr);
        gst::CapsPtr c(gst_caps_from_string("video/x-h264,profile=constrained-baseline,stream-format=byte-stream"));
        g_object_set(encCaps, "caps", c.get(), nullptr);
        g_object_set(payloader, "config-interval", -1, nullptr);
        gst_util_set_object_arg(G_OBJECT(payloader), "aggregate-mode", "zero-latency");
    }
    // A viewer asks for a key frame after each lost packet; a burst of losses asks many times over
    // and must not turn into a burst of key frames (each many times a delta frame's size) that
    // loses more: requests within a quarter second become one. Not for x264enc: it shifts its
    // running time by 1000 hours, and the first request then holds back every later one.
    if (codec.name == "VP8" || codec.name == "VP9") {
        b->m_pacesKeyFrames = true;
        g_object_set(encoder, "min-force-key-unit-interval", guint64(keyFrameGapFor(0).count()) * GST_MSECOND, nullptr);
    }
    // The SSRC is ours so that the line can be announced before the first frame (see announceStream()).
    b->m_ssrc = ssrc != 0 ? ssrc : guint(g_random_int_range(1, G_MAXINT32));
    g_object_set(payloader, "pt", guint(payloadType), "mtu", 1200u, "ssrc", b->m_ssrc, nullptr);
    // Frame-level figures of the encoder (frames, key frames, encode time, size, rate) for the
    // statistics poll and the bench. The probe lets go of the pads when the branch goes.
    b->m_encoderProbe = FrameProbe::attach(encoder, FrameFigures::Role::encoder, {}, payloadType, clock);
    watchKeyFrameAnswers(encoder,
                         label == SDPOptimizer::kScreenStreamId   ? "screen stream"
                         : label == SDPOptimizer::kWebcamStreamId ? "webcam stream"
                                                                  : label,
                         clock);
    // After the figures' probes: they pass over the blank picture before it is dropped.
    b->m_start = std::make_shared<EncoderStarts>(label, label == SDPOptimizer::kScreenStreamId, b);
    b->m_warmsUp = codec.name == "VP8" || codec.name == "VP9";
    EncoderStarts::watch(encoder, b->m_start);
    // The shared screen's frames in the opt-in frame trace: in from the grabber, out to the connection.
    if (label == SDPOptimizer::kScreenStreamId) {
        frametrace::watchFrames(appsrc, "src", frametrace::Stage::captured);
        frametrace::watchPackets(payloader, "src", frametrace::Stage::sent);
    }
    // Own references: a capture thread may still push while the pipeline is being torn down.
    b->m_appsrc = GST_ELEMENT(gst_object_ref(appsrc));
    b->m_scaleCaps = GST_ELEMENT(gst_object_ref(caps));
    b->m_valve = GST_ELEMENT(gst_object_ref(valve));
    b->m_encoder = GST_ELEMENT(gst_object_ref(encoder));
    b->m_payloader = GST_ELEMENT(gst_object_ref(payloader));
    for (GstElement* e : chain) {
        b->m_chain.push_back(GST_ELEMENT(gst_object_ref(e)));
    }
    nameEncodingThread(queue, label);
    b->m_targetBitrate.store(gst::encoderBitrate(encoder)); // nothing encodes yet: the lock is free
    setBitrateBeforeEachFrame(encoder, b->m_pendingBitrate);
    paintLatencyMarksAfterScaling(caps);
    gst::syncChain(chain);
    return b;
}

VideoSendBranch::~VideoSendBranch()
{
    for (GstElement* e : {m_appsrc, m_scaleCaps, m_valve, m_encoder, m_payloader}) {
        if (e) {
            gst_object_unref(e);
        }
    }
    for (GstElement* e : m_chain) {
        gst_object_unref(e);
    }
}

void VideoSendBranch::removeFrom(GstElement* pipeline)
{
    m_feeding.store(false);
    m_negotiated.store(false);
    // Stopped before it is unlinked, so no streaming thread of it meets an unlinked pad.
    gst::stopForRemoval(m_chain);
    gst::ObjectPtr<GstPad> src(gst_element_get_static_pad(m_payloader, "src"));
    if (GstPad* peer = src ? gst_pad_get_peer(src.get()) : nullptr) {
        gst_pad_unlink(src.get(), peer);
        gst_object_unref(peer);
    }
    for (GstElement* e : m_chain) {
        if (GST_OBJECT_PARENT(e) == GST_OBJECT(pipeline)) {
            gst_bin_remove(GST_BIN(pipeline), e);
        }
    }
}

bool VideoSendBranch::linkTo(GstPad* webrtcSinkPad)
{
    if (!linkSrcTo(m_payloader, webrtcSinkPad, m_label.c_str())) {
        return false;
    }
    announceStream();
    return true;
}

// webrtcbin writes a line's a=ssrc and its msid (which browsers map a stream by, as for the audio
// line) only for a sink pad that has caps when the description is made. An idle video branch has
// none until its first encoded frame, so the line is announced with the caps the payloader will
// send, under the SSRC it was given.
void VideoSendBranch::announceStream()
{
    gst::ObjectPtr<GstPad> src(gst_element_get_static_pad(m_payloader, "src"));
    if (!src || gst_pad_has_current_caps(src.get())) {
        return;
    }
    gchar* streamId = gst_pad_create_stream_id(src.get(), m_payloader, m_label.c_str());
    const bool started = gst_pad_push_event(src.get(), gst_event_new_stream_start(streamId));
    g_free(streamId);
    gst::CapsPtr caps(gst_caps_new_simple("application/x-rtp", "media", G_TYPE_STRING, "video", "clock-rate",
                                          G_TYPE_INT, 90000, "encoding-name", G_TYPE_STRING, m_codecName.c_str(),
                                          "payload", G_TYPE_INT, m_payloadType, "ssrc", G_TYPE_UINT, m_ssrc, nullptr));
    if (!started || !gst_pad_push_event(src.get(), gst_event_new_caps(caps.get()))) {
        VUru::log(
            QStringLiteral("[WebRTC] %1 branch: could not announce its stream; the line goes out without its a=ssrc")
                .arg(QString::fromStdString(m_label)));
    }
}

void VideoSendBranch::applyRate()
{
    std::optional<std::int64_t> target = m_requestedBitrate;
    if (m_limitBitrate > 0) {
        target = target ? std::min(*target, m_limitBitrate) : m_limitBitrate;
    }
    if (target) {
        // Taken by the next picture that reaches the encoder; until then no picture needs it.
        const std::int64_t bitrate = std::max<std::int64_t>(*target, 10000);
        m_targetBitrate.store(bitrate);
        m_pendingBitrate->store(bitrate);
    }
    const double requested = m_maxFramerate.load();
    double fps = requested;
    if (m_limitFps > 0) {
        fps = requested > 0 ? std::min(requested, double(m_limitFps)) : double(m_limitFps);
    }
    m_effectiveFps.store(fps);
}

std::chrono::milliseconds VideoSendBranch::keyFrameGapFor(std::int64_t bitrate)
{
    constexpr std::chrono::milliseconds kShortest{250};
    constexpr std::chrono::milliseconds kLongest{1000};
    constexpr std::int64_t kFullRateFrom = 2'000'000;
    if (bitrate <= 0 || bitrate >= kFullRateFrom) {
        return kShortest;
    }
    // The time the last key frame takes to drain grows as the rate falls: at half the rate, twice.
    const auto gap = std::chrono::milliseconds(kShortest.count() * kFullRateFrom / bitrate);
    return std::min(gap, kLongest);
}

void VideoSendBranch::setSendLimit(std::int64_t bitrate, double scaleDownBy, int maxFramerate, bool pathLimited)
{
    m_pathLimited.store(pathLimited);
    if (m_pacesKeyFrames && std::max<std::int64_t>(bitrate, 0) != m_limitBitrate) {
        const auto gap = keyFrameGapFor(bitrate);
        g_object_set(m_encoder, "min-force-key-unit-interval", guint64(gap.count()) * GST_MSECOND, nullptr);
    }
    m_limitBitrate = std::max<std::int64_t>(bitrate, 0);
    m_limitFps = std::max(maxFramerate, 0);
    applyRate();
    std::lock_guard lock(m_capsMutex);
    m_limitScale = scaleDownBy >= 1.0 && std::isfinite(scaleDownBy) ? scaleDownBy : 1.0;
    applyScaleCaps();
}

std::int64_t VideoSendBranch::encoderTargetBitrate() const
{
    return m_targetBitrate.load();
}

void VideoSendBranch::setParameters(const SendEncoding& e)
{
    if (e.maxBitrate) {
        m_requestedBitrate = *e.maxBitrate;
    }
    if (e.maxFramerate) {
        m_maxFramerate.store(std::isfinite(*e.maxFramerate) && *e.maxFramerate > 0 ? *e.maxFramerate
                                                                                   : 0.0); // 0: no cap
    }
    applyRate();
    g_object_set(m_valve, "drop", e.active ? FALSE : TRUE, nullptr);
    {
        std::lock_guard lock(m_capsMutex);
        m_scale = e.scaleResolutionDownBy >= 1.0 ? e.scaleResolutionDownBy : 1.0;
        m_minBitrate = e.minBitrate;
        m_degradation = e.degradationPreference;
        applyScaleCaps();
    }
}

SendEncoding VideoSendBranch::parameters() const
{
    SendEncoding e;
    // The requested bitrate; without one, what the encoder holds. The congestion control's lower
    // target, when it sets one, is encoderTargetBitrate().
    e.maxBitrate = m_requestedBitrate ? *m_requestedBitrate : m_targetBitrate.load();
    if (const double fps = m_maxFramerate.load(); fps > 0) {
        e.maxFramerate = fps;
    }
    gboolean drop = FALSE;
    g_object_get(m_valve, "drop", &drop, nullptr);
    e.active = !drop;
    std::lock_guard lock(m_capsMutex);
    e.scaleResolutionDownBy = m_scale;
    e.minBitrate = m_minBitrate;
    e.degradationPreference = m_degradation;
    return e;
}

std::pair<int, int> VideoSendBranch::sourceSize() const
{
    std::lock_guard lock(m_capsMutex);
    return {m_srcWidth, m_srcHeight};
}

std::pair<int, int> VideoSendBranch::scaledSize(int sourceWidth, int sourceHeight, double scaleDownBy)
{
    const double factor = scaleDownBy >= 1.0 && std::isfinite(scaleDownBy) ? scaleDownBy : 1.0;
    const auto evenDown = [factor](int side) { return std::max(2, static_cast<int>(side / factor) & ~1); };
    return {evenDown(sourceWidth), evenDown(sourceHeight)};
}

void VideoSendBranch::applyScaleCaps()
{
    std::string text = "video/x-raw,format=I420";
    const double scale = std::max(m_scale, m_limitScale);
    if (m_srcWidth > 0 && m_srcHeight > 0 && scale > 1.0) {
        const auto [width, height] = scaledSize(m_srcWidth, m_srcHeight, scale);
        text += ",width=" + std::to_string(width) + ",height=" + std::to_string(height);
    }
    // Caps set again, even the same, make the scaler renegotiate, and a picture on its way through
    // it meanwhile can be lost: a branch's first picture, which no other follows soon.
    if (text == m_scaleCapsText) {
        return;
    }
    m_scaleCapsText = text;
    gst::CapsPtr c(gst_caps_from_string(text.c_str()));
    g_object_set(m_scaleCaps, "caps", c.get(), nullptr);
}

bool VideoSendBranch::setSourceCaps(PixelFormat format, int width, int height, bool converted)
{
    if (m_srcCapsSet && width == m_srcWidth && height == m_srcHeight && format == m_srcFormat
        && converted == m_srcConverted) {
        return false;
    }
    m_srcWidth = width;
    m_srcHeight = height;
    m_srcFormat = format;
    m_srcConverted = converted;
    m_srcCapsSet = true;
    // A nominal rate (the capture's top rate): with a variable one (0/1) x264 holds every frame
    // until the next arrives, a frame of latency. The push-side cap only drops.
    gchar* text =
        g_strdup_printf("video/x-raw,format=%s,width=%d,height=%d,framerate=30/1%s%s", gstFormat(format), width, height,
                        converted ? ",colorimetry=" : "", converted ? kScreenI420Colorimetry : "");
    gst::CapsPtr c(gst_caps_from_string(text));
    g_free(text);
    gst_app_src_set_caps(GST_APP_SRC(m_appsrc), c.get());
    applyScaleCaps();
    return true;
}

void VideoSendBranch::prepare(int width, int height)
{
    constexpr int kLargest = 16384;
    if (width <= 0 || height <= 0 || width > kLargest || height > kLargest) {
        return;
    }
    if (m_start->screen) {
        frametrace::mark("encoderPrepared");
    }
    std::lock_guard lock(m_capsMutex);
    const double scale = std::max(m_scale, m_limitScale);
    const auto encoded = scale > 1.0 ? scaledSize(width, height, scale) : std::pair{width, height};
    const bool running = m_start->starts.load() > 0 && m_start->width.load() == encoded.first
                         && m_start->height.load() == encoded.second;
    const bool warm = m_warmsUp && !running && !m_start->warmUpPending.load();
    m_pushedAtPrepare = m_pushed.load();
    if (warm) {
        // Set before the caps go: the encoder's caps probe may see them at once.
        m_start->waitingEncodedWidth.store(encoded.first);
        m_start->waitingEncodedHeight.store(encoded.second);
        m_start->waitingHeight.store(height);
        m_start->waitingWidth.store(width);
    }
    // The caps the first picture would bring (a screen picture is made I420 as it is pushed).
    const bool capsSent = setSourceCaps(PixelFormat::I420, width, height, true);
    if (warm && !capsSent && m_start->waitingWidth.exchange(0) != 0) {
        warmUpEncoder(width, height); // no new caps to wait for
    }
}

void VideoSendBranch::warmUpEncoder(int width, int height)
{
    if (m_pushed.load() != m_pushedAtPrepare) {
        return; // a real picture came first and starts the encoder itself
    }
    GstBuffer* blank = EncoderStarts::blankPicture(width, height);
    if (!blank) {
        return;
    }
    if (m_start->warmUpPending.exchange(true)) {
        gst_buffer_unref(blank); // one is on its way already
        return;
    }
    if (m_encoderProbe) {
        m_encoderProbe->passOver(EncoderStarts::kWarmUpPts);
    }
    if (gst_app_src_push_buffer(GST_APP_SRC(m_appsrc), blank) != GST_FLOW_OK) {
        m_start->warmUpPending.store(false);
        return;
    }
    // A real picture pushed meanwhile on the capture's thread went in before the blank one: the
    // next asks for a key frame again, so none refers to a picture that was never sent.
    m_needKeyFrame.store(true);
}

void VideoSendBranch::setFeeding(bool feeding)
{
    const bool was = m_feeding.exchange(feeding);
    if (feeding && !was) {
        m_needKeyFrame.store(true);
    }
}

void VideoSendBranch::setNegotiated(bool negotiated)
{
    if (!m_negotiated.exchange(negotiated) && negotiated) {
        m_needKeyFrame.store(true);
    }
}

bool VideoSendBranch::addMidExtension(int id, const std::string& mid)
{
    if (!m_midAdded) {
        m_midAdded = addMidExtensionTo(m_payloader, id, mid);
    }
    return m_midAdded;
}

bool VideoSendBranch::addTransportCcExtension(int id)
{
    if (!m_transportCcAdded) {
        m_transportCcAdded = addTransportCcExtensionTo(m_payloader, id);
    }
    return m_transportCcAdded;
}

std::optional<FrameFigures> VideoSendBranch::frameFigures() const
{
    if (!m_encoderProbe) {
        return std::nullopt;
    }
    FrameFigures figures = m_encoderProbe->figures();
    figures.bandwidthLimited = m_pathLimited.load();
    return figures;
}

void VideoSendBranch::renderFrame(const PixelBuffer& frame)
{
    push(frame);
}

std::optional<PixelBuffer> VideoSendBranch::toI420(const PixelBuffer& frame)
{
    const std::uint8_t* pixels = frame.plane(0);
    const std::size_t bytes = frame.data ? frame.data->size() : frame.borrowedSize;
    const std::size_t needed =
        std::size_t(frame.strides[0]) * std::size_t(frame.height - 1) + std::size_t(frame.width) * 4 + frame.offsets[0];
    if (!pixels || frame.strides[0] < frame.width * 4 || bytes < needed) {
        return std::nullopt;
    }
    PixelBuffer out;
    out.format = PixelFormat::I420;
    out.width = frame.width;
    out.height = frame.height;
    out.timestampNs = frame.timestampNs;
    const int cw = (frame.width + 1) / 2;
    const int ch = (frame.height + 1) / 2;
    out.strides[0] = frame.width;
    out.strides[1] = cw;
    out.strides[2] = cw;
    out.offsets[1] = std::size_t(frame.width) * std::size_t(frame.height);
    out.offsets[2] = out.offsets[1] + std::size_t(cw) * std::size_t(ch);
    auto converted = PictureBufferPool::take(m_pool, out.offsets[2] + std::size_t(cw) * std::size_t(ch));
    std::uint8_t* base = converted->data();
    const I420Planes planes{base,           out.strides[0],        base + out.offsets[1],
                            out.strides[1], base + out.offsets[2], out.strides[2]};
    // The picture where it lies, then what is painted over it (a mask, a mark) where it is.
    convertScreenToI420(pixels, frame.strides[0], frame.width, frame.height, planes);
    for (const PixelPatch& patch : frame.patches) {
        const bool fits = patch.pixels && patch.stride >= patch.width * 4 && patch.height > 0
                          && patch.pixels->size() >= std::size_t(patch.stride) * std::size_t(patch.height - 1)
                                                         + std::size_t(patch.width) * 4;
        if (!fits
            || !convertScreenPatchToI420(patch.pixels->data(), patch.stride, patch.x, patch.y, patch.width,
                                         patch.height, frame.width, frame.height, planes)) {
            return std::nullopt;
        }
    }
    out.data = std::move(converted);
    return out;
}

bool VideoSendBranch::push(const PixelBuffer& source)
{
    if (!m_feeding.load() || !m_negotiated.load() || !source.hasPixels() || source.width <= 0 || source.height <= 0) {
        return false;
    }
    // Frame-rate cap: the frames over it are dropped here, before they cost a conversion.
    const auto now = m_clock->monotonicNow().time_since_epoch();
    const std::int64_t nowUs = std::chrono::duration_cast<std::chrono::microseconds>(now).count();
    {
        std::lock_guard lock(m_rateCapMutex);
        if (!m_rateCap.admit(nowUs, m_effectiveFps.load())) {
            m_rateDropped.fetch_add(1);
            return false;
        }
    }
    // A screen picture is made I420 here, once, as it is read: videoconvert would make it in
    // several passes (unpack, convert, pack) on the branch's thread.
    const bool converted = source.format == PixelFormat::BGRA || source.format == PixelFormat::BGRx;
    if (!converted && (!source.data || !source.patches.empty())) {
        return false; // borrowed bytes and patches are a screen picture's, read by the conversion only
    }
    std::optional<PixelBuffer> made = converted ? toI420(source) : std::nullopt;
    if (converted && !made) {
        if (!m_unfitLogged.exchange(true)) {
            platform::Log::print(
                QStringLiteral("[WebRTC] Dropping a %1x%2 screen picture: its pixels do not fit its size")
                    .arg(source.width)
                    .arg(source.height));
        }
        return false;
    }
    const PixelBuffer& frame = converted ? *made : source;
    {
        std::lock_guard lock(m_capsMutex);
        setSourceCaps(frame.format, frame.width, frame.height, converted);
    }
    // The frame's bytes are shared, not copied: the buffer keeps a reference until it is freed.
    auto* keep = new std::shared_ptr<const std::vector<std::uint8_t>>(frame.data);
    GstBuffer* buffer =
        gst_buffer_new_wrapped_full(GST_MEMORY_FLAG_READONLY, const_cast<std::uint8_t*>(frame.data->data()),
                                    frame.data->size(), 0, frame.data->size(), keep, [](gpointer p) {
                                        delete static_cast<std::shared_ptr<const std::vector<std::uint8_t>>*>(p);
                                    });
    gsize offsets[GST_VIDEO_MAX_PLANES] = {frame.offsets[0], frame.offsets[1], frame.offsets[2], 0};
    gint strides[GST_VIDEO_MAX_PLANES] = {frame.strides[0], frame.strides[1], frame.strides[2], 0};
    gst_buffer_add_video_meta_full(buffer, GST_VIDEO_FRAME_FLAG_NONE, videoFormat(frame.format), guint(frame.width),
                                   guint(frame.height), guint(frame.planeCount()), offsets, strides);
    if (source.latencyMark) {
        GST_BUFFER_OFFSET(buffer) = kLatencyMarked | (*source.latencyMark & 0x0FFFu);
    }
    // Asked before the picture goes in, so the encoder has the request when the picture arrives,
    // and for a picture after the blank one prepare() may still have on its way (which would take
    // an "at once" request and leave the real picture a delta frame).
    if (m_needKeyFrame.exchange(false)) {
        gst::ObjectPtr<GstPad> src(gst_element_get_static_pad(m_encoder, "src"));
        gst_pad_send_event(src.get(),
                           gst_video_event_new_upstream_force_key_unit(EncoderStarts::kWarmUpPts + 1, TRUE, 0));
    }
    if (gst_app_src_push_buffer(GST_APP_SRC(m_appsrc), buffer) != GST_FLOW_OK) {
        return false;
    }
    m_pushed.fetch_add(1);
    return true;
}

} // namespace vornix::media
