/*
 * Applies a screen encoding's limits to the elements of a running send branch and reads them back.
 * The picture size is set as caps on the filter after the scaler, the frame rate on videorate and
 * the bitrate on the encoder. The scale is a ratio, so a probe on the scaler's sink pad follows
 * the source size and applyScale() works out the caps again on a change of either. An element may
 * be null, and its part is then skipped. encoding() reports what the elements hold, not what was
 * asked, except for two stored values.
 */
#include "VornixCore/media/stats/SendBranchControl.h"

#include <gst/gst.h>
#include <gst/video/video.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

namespace vornix::media {

// Shared between the thread that sets the encoding and the streaming thread that brings new caps,
// hence the mutex. A source size of 0 means no caps have been seen yet.
struct GstSendBranchControl::State {
    std::mutex mutex;
    int sourceWidth = 0;
    int sourceHeight = 0;
    double scaleDownBy = 1.0;
    std::int64_t minBitrate = 0;
    bool maintainResolution = false;
};

namespace {

// Runs on the streaming thread for each downstream event and acts on caps alone. Caps that do not
// parse as raw video leave the last known size in place.
GstPadProbeReturn onSourceCaps(GstPad*, GstPadProbeInfo* info, gpointer user)
{
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    if (GST_EVENT_TYPE(event) == GST_EVENT_CAPS) {
        GstCaps* caps = nullptr;
        gst_event_parse_caps(event, &caps);
        GstVideoInfo vinfo;
        if (caps && gst_video_info_from_caps(&vinfo, caps)) {
            static_cast<GstSendBranchControl*>(user)->onSourceSize(GST_VIDEO_INFO_WIDTH(&vinfo),
                                                                   GST_VIDEO_INFO_HEIGHT(&vinfo));
        }
    }
    return GST_PAD_PROBE_OK;
}

const char* factoryName(GstElement* e)
{
    GstElementFactory* f = e ? gst_element_get_factory(e) : nullptr;
    return f ? GST_OBJECT_NAME(f) : "";
}

// Encoders whose "bitrate" is in kbit/s; the vpx encoders take "target-bitrate" in bit/s, openh264
// "bitrate" in bit/s.
bool bitrateInKbps(const char* name)
{
    return !std::strcmp(name, "x264enc") || !std::strcmp(name, "x265enc") || !std::strcmp(name, "avenc_h264_omx");
}

} // namespace

// Takes its own reference on each element, so they outlive the pipeline's hold on them until the
// destructor gives the references back.
GstSendBranchControl::GstSendBranchControl(GstElement* videoscale, GstElement* scaleCapsfilter, GstElement* videorate,
                                           GstElement* encoder)
    : m_videoscale(videoscale ? GST_ELEMENT(gst_object_ref(videoscale)) : nullptr)
    , m_scaleCaps(scaleCapsfilter ? GST_ELEMENT(gst_object_ref(scaleCapsfilter)) : nullptr)
    , m_videorate(videorate ? GST_ELEMENT(gst_object_ref(videorate)) : nullptr)
    , m_encoder(encoder ? GST_ELEMENT(gst_object_ref(encoder)) : nullptr)
    , m_state(new State)
{
    if (m_videoscale) {
        m_sourcePad = gst_element_get_static_pad(m_videoscale, "sink");
    }
    if (m_sourcePad) {
        // Caps that passed before the probe is added will not come by again, so the size already
        // negotiated is read from the pad first.
        if (GstCaps* caps = gst_pad_get_current_caps(m_sourcePad)) {
            GstVideoInfo vinfo;
            if (gst_video_info_from_caps(&vinfo, caps)) {
                m_state->sourceWidth = GST_VIDEO_INFO_WIDTH(&vinfo);
                m_state->sourceHeight = GST_VIDEO_INFO_HEIGHT(&vinfo);
            }
            gst_caps_unref(caps);
        }
        m_sourceProbe =
            gst_pad_add_probe(m_sourcePad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, onSourceCaps, this, nullptr);
    }
}

GstSendBranchControl::~GstSendBranchControl()
{
    if (m_sourcePad) {
        // The probe carries a bare pointer to this object, so it has to be removed before m_state
        // is deleted.
        gst_pad_remove_probe(m_sourcePad, m_sourceProbe);
        gst_object_unref(m_sourcePad);
    }
    for (GstElement* e : {m_videoscale, m_scaleCaps, m_videorate, m_encoder}) {
        if (e) {
            gst_object_unref(e);
        }
    }
    delete m_state;
}

void GstSendBranchControl::scaledSize(int sourceWidth, int sourceHeight, double scaleDownBy, int& width, int& height)
{
    // A ratio below 1, infinite or not a number counts as 1, so the picture is never enlarged.
    const double factor = scaleDownBy >= 1.0 && std::isfinite(scaleDownBy) ? scaleDownBy : 1.0;
    // Clearing the lowest bit rounds down to an even number, which formats with halved colour
    // planes need: 1366x768 at 1.5 gives 910x512, and a height of 1080 at 1.6 gives 675, then 674.
    // Tiny sources stop at 2.
    width = std::max(2, static_cast<int>(std::floor(sourceWidth / factor)) & ~1);
    height = std::max(2, static_cast<int>(std::floor(sourceHeight / factor)) & ~1);
}

// Finds the encoder's bitrate property by looking, with "target-bitrate" taking precedence over
// "bitrate". Returns false when the encoder is null, the rate is not positive or neither property
// exists; nothing is changed then.
bool GstSendBranchControl::setEncoderBitrate(GstElement* encoder, std::int64_t bitsPerSecond)
{
    if (!encoder || bitsPerSecond <= 0) {
        return false;
    }
    const char* name = factoryName(encoder);
    GObjectClass* klass = G_OBJECT_GET_CLASS(encoder);
    if (g_object_class_find_property(klass, "target-bitrate")) {
        GParamSpec* pspec = g_object_class_find_property(klass, "target-bitrate");
        // g_object_set is variadic and reads its argument by the property's declared type, so the
        // value is cast to exactly that type after being limited to its range.
        if (pspec->value_type == G_TYPE_INT) {
            g_object_set(encoder, "target-bitrate", static_cast<gint>(std::min<std::int64_t>(bitsPerSecond, G_MAXINT)),
                         nullptr);
        } else {
            g_object_set(encoder, "target-bitrate",
                         static_cast<guint>(std::min<std::int64_t>(bitsPerSecond, G_MAXUINT)), nullptr);
        }
        return true;
    }
    if (GParamSpec* pspec = g_object_class_find_property(klass, "bitrate")) {
        // 2500000 bit/s becomes 2500 for an encoder counting in kbit/s. A rate under 1000 would
        // divide to 0, which the clamp below raises to 1.
        const std::int64_t value = bitrateInKbps(name) ? bitsPerSecond / 1000 : bitsPerSecond;
        if (pspec->value_type == G_TYPE_INT) {
            g_object_set(encoder, "bitrate", static_cast<gint>(std::clamp<std::int64_t>(value, 1, G_MAXINT)), nullptr);
        } else {
            g_object_set(encoder, "bitrate", static_cast<guint>(std::clamp<std::int64_t>(value, 1, G_MAXUINT)),
                         nullptr);
        }
        return true;
    }
    return false;
}

// The reverse of setEncoderBitrate(), with the same order of properties and the same units, so the
// result is in bit/s. Rounding to whole kbit/s shows: 2500999 set on x264enc reads back as
// 2500000. Without an encoder or a known property it is 0.
std::int64_t GstSendBranchControl::encoderBitrate(GstElement* encoder)
{
    if (!encoder) {
        return 0;
    }
    GObjectClass* klass = G_OBJECT_GET_CLASS(encoder);
    const char* property = g_object_class_find_property(klass, "target-bitrate") ? "target-bitrate"
                           : g_object_class_find_property(klass, "bitrate")      ? "bitrate"
                                                                                 : nullptr;
    if (!property) {
        return 0;
    }
    GValue v = G_VALUE_INIT;
    g_value_init(&v, g_object_class_find_property(klass, property)->value_type);
    g_object_get_property(G_OBJECT(encoder), property, &v);
    std::int64_t value = G_VALUE_TYPE(&v) == G_TYPE_INT ? g_value_get_int(&v) : g_value_get_uint(&v);
    g_value_unset(&v);
    if (!std::strcmp(property, "bitrate") && bitrateInKbps(factoryName(encoder))) {
        value *= 1000;
    }
    return value;
}

// Called from the caps probe. Caps often repeat with the same size, and returning early then
// avoids setting the filter's caps again for nothing.
void GstSendBranchControl::onSourceSize(int width, int height)
{
    {
        std::lock_guard lock(m_state->mutex);
        if (width == m_state->sourceWidth && height == m_state->sourceHeight) {
            return;
        }
        m_state->sourceWidth = width;
        m_state->sourceHeight = height;
    }
    // The lock is released first because applyScale() takes the same mutex, which is not
    // recursive.
    applyScale();
}

void GstSendBranchControl::applyScale()
{
    if (!m_scaleCaps) {
        return;
    }
    int w = 0;
    int h = 0;
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->sourceWidth < 1 || m_state->sourceHeight < 1) {
            return; // applied when the first frame tells the size
        }
        scaledSize(m_state->sourceWidth, m_state->sourceHeight, m_state->scaleDownBy, w, h);
    }
    // Width and height alone are fixed, so pixel format and frame rate stay open to negotiation.
    // The filter takes its own reference on the caps, and ours is dropped afterwards.
    GstCaps* caps = gst_caps_new_simple("video/x-raw", "width", G_TYPE_INT, w, "height", G_TYPE_INT, h, nullptr);
    g_object_set(m_scaleCaps, "caps", caps, nullptr);
    gst_caps_unref(caps);
}

// The scale is stored before applyScale() reads it; if the source size is still unknown, the first
// caps event applies it later. A maximum bitrate of 0 leaves the encoder at its present rate,
// whereas a maximum frame rate of 0 lifts the cap.
void GstSendBranchControl::setEncoding(const ScreenEncoding& encoding)
{
    {
        std::lock_guard lock(m_state->mutex);
        m_state->scaleDownBy = encoding.scaleDownBy >= 1.0 ? encoding.scaleDownBy : 1.0;
        m_state->minBitrate = encoding.minBitrate;
        m_state->maintainResolution = encoding.maintainResolution;
    }
    applyScale();
    if (encoding.maxBitrate > 0) {
        setEncoderBitrate(m_encoder, encoding.maxBitrate);
    }
    setMaxFramerate(encoding.maxFramerate);
    if (m_videorate && g_object_class_find_property(G_OBJECT_GET_CLASS(m_videorate), "drop-only")) {
        // The cap only ever drops frames; it never invents them for a still screen.
        g_object_set(m_videorate, "drop-only", TRUE, nullptr);
    }
}

void GstSendBranchControl::setMaxFramerate(int fps)
{
    if (m_videorate) {
        // G_MAXINT is videorate's own value for no limit; encoding() turns it back into 0.
        g_object_set(m_videorate, "max-rate", fps > 0 ? fps : G_MAXINT, nullptr);
    }
}

ScreenEncoding GstSendBranchControl::encoding() const
{
    ScreenEncoding out;
    {
        std::lock_guard lock(m_state->mutex);
        // These two have no element property behind them, so what setEncoding() stored is
        // returned.
        out.minBitrate = m_state->minBitrate;
        out.maintainResolution = m_state->maintainResolution;
        out.scaleDownBy = 1.0;
        // The ratio is taken from the caps in force: 1366 over 910 is 1.5011, reported as 1.5.
        // Without a source size or a width in the caps it stays 1.
        if (m_scaleCaps && m_state->sourceWidth >= 1) {
            GstCaps* caps = nullptr;
            g_object_get(m_scaleCaps, "caps", &caps, nullptr);
            gint w = 0;
            if (caps && gst_caps_get_size(caps) > 0
                && gst_structure_get_int(gst_caps_get_structure(caps, 0), "width", &w) && w > 0) {
                // Read back to the ladder's precision (the even rounding moves the ratio slightly).
                out.scaleDownBy = std::round(static_cast<double>(m_state->sourceWidth) / w * 100.0) / 100.0;
            }
            if (caps) {
                gst_caps_unref(caps);
            }
        }
    }
    out.maxBitrate = encoderBitrate(m_encoder);
    if (m_videorate) {
        gint rate = 0;
        g_object_get(m_videorate, "max-rate", &rate, nullptr);
        out.maxFramerate = rate == G_MAXINT ? 0 : rate;
    }
    out.active = true;
    return out;
}

} // namespace vornix::media
