/*
 * Turns a screen encoding into property writes on GStreamer elements and reads most of it back
 * from them. The source size comes from the caps already on videoscale's sink pad, then from caps
 * events caught by a pad probe. Both setEncoding() and a changed size end in applyScale(), which
 * writes the target size into the capsfilter. The size, scale factor and kept settings share one
 * mutex because the probe runs on a streaming thread; properties are set only after it is
 * released.
 */
#include "support/GstSendBranchControl.h"

#include "VornixCore/media/SendBranch.h"
#include "VornixCore/media/gst/EncoderBitrate.h"

#include <gst/gst.h>
#include <gst/video/video.h>

#include <cmath>

namespace vornix::media::test {

namespace {

GstPadProbeReturn onSourceCaps(GstPad*, GstPadProbeInfo* info, gpointer user)
{
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    if (GST_EVENT_TYPE(event) == GST_EVENT_CAPS) {
        // The parsed caps still belong to the event, so they are not unreffed here.
        GstCaps* caps = nullptr;
        gst_event_parse_caps(event, &caps);
        GstVideoInfo vinfo;
        // Caps that do not describe raw video leave the last known size in place.
        if (caps && gst_video_info_from_caps(&vinfo, caps)) {
            static_cast<GstSendBranchControl*>(user)->onSourceSize(GST_VIDEO_INFO_WIDTH(&vinfo),
                                                                   GST_VIDEO_INFO_HEIGHT(&vinfo));
        }
    }
    return GST_PAD_PROBE_OK;
}

} // namespace

// Takes a reference on each element given; null is accepted. Without videoscale there is no pad
// and no probe, so a size can then come only through onSourceSize().
GstSendBranchControl::GstSendBranchControl(GstElement* videoscale, GstElement* scaleCapsfilter, GstElement* videorate,
                                           GstElement* encoder)
    : m_videoscale(videoscale ? GST_ELEMENT(gst_object_ref(videoscale)) : nullptr)
    , m_scaleCaps(scaleCapsfilter ? GST_ELEMENT(gst_object_ref(scaleCapsfilter)) : nullptr)
    , m_videorate(videorate ? GST_ELEMENT(gst_object_ref(videorate)) : nullptr)
    , m_encoder(encoder ? GST_ELEMENT(gst_object_ref(encoder)) : nullptr)
{
    if (m_videoscale) {
        m_sourcePad = gst_element_get_static_pad(m_videoscale, "sink");
    }
    if (m_sourcePad) {
        // Caps that passed before the probe existed may not come again, so the current ones are
        // read first.
        if (GstCaps* caps = gst_pad_get_current_caps(m_sourcePad)) {
            GstVideoInfo vinfo;
            if (gst_video_info_from_caps(&vinfo, caps)) {
                // Written without the lock: the probe that brings in the streaming thread is added
                // further down.
                m_sourceWidth = GST_VIDEO_INFO_WIDTH(&vinfo);
                m_sourceHeight = GST_VIDEO_INFO_HEIGHT(&vinfo);
            }
            gst_caps_unref(caps);
        }
        m_sourceProbe =
            gst_pad_add_probe(m_sourcePad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, onSourceCaps, this, nullptr);
    }
}

GstSendBranchControl::~GstSendBranchControl()
{
    // The probe carries a bare pointer to this object, so it comes off the pad before anything
    // else is released.
    if (m_sourcePad) {
        gst_pad_remove_probe(m_sourcePad, m_sourceProbe);
        gst_object_unref(m_sourcePad);
    }
    for (GstElement* e : {m_videoscale, m_scaleCaps, m_videorate, m_encoder}) {
        if (e) {
            gst_object_unref(e);
        }
    }
}

void GstSendBranchControl::onSourceSize(int width, int height)
{
    {
        std::lock_guard lock(m_mutex);
        // Caps can change in other ways, such as frame rate; an unchanged size does not rewrite
        // the capsfilter.
        if (width == m_sourceWidth && height == m_sourceHeight) {
            return;
        }
        m_sourceWidth = width;
        m_sourceHeight = height;
    }
    // Called outside the block above because applyScale() locks the same non-recursive mutex.
    applyScale();
}

void GstSendBranchControl::applyScale()
{
    if (!m_scaleCaps) {
        return;
    }
    std::pair<int, int> size;
    {
        std::lock_guard lock(m_mutex);
        if (m_sourceWidth < 1 || m_sourceHeight < 1) {
            return; // applied when the first frame tells the size
        }
        size = VideoSendBranch::scaledSize(m_sourceWidth, m_sourceHeight, m_scaleDownBy);
    }
    // Only width and height are fixed, leaving format and frame rate open to negotiation.
    GstCaps* caps =
        gst_caps_new_simple("video/x-raw", "width", G_TYPE_INT, size.first, "height", G_TYPE_INT, size.second, nullptr);
    g_object_set(m_scaleCaps, "caps", caps, nullptr);
    gst_caps_unref(caps);
}

void GstSendBranchControl::setEncoding(const ScreenEncoding& encoding)
{
    {
        std::lock_guard lock(m_mutex);
        // A factor below 1 would enlarge the picture: 0.5 is stored as 1.0, and so is NaN, since
        // its comparison is false.
        m_scaleDownBy = encoding.scaleDownBy >= 1.0 ? encoding.scaleDownBy : 1.0;
        m_minBitrate = encoding.minBitrate;
        m_maintainResolution = encoding.maintainResolution;
    }
    applyScale();
    // Zero or less leaves the encoder at the bitrate it already has.
    if (encoding.maxBitrate > 0) {
        media::gst::setEncoderBitrate(m_encoder, encoding.maxBitrate);
    }
    setMaxFramerate(encoding.maxFramerate);
    // Looked up first because setting a property the element's class lacks makes GObject log a
    // warning.
    if (m_videorate && g_object_class_find_property(G_OBJECT_GET_CLASS(m_videorate), "drop-only")) {
        // The cap only ever drops frames; it never invents them for a still screen.
        g_object_set(m_videorate, "drop-only", TRUE, nullptr);
    }
}

void GstSendBranchControl::setMaxFramerate(int fps)
{
    if (m_videorate) {
        // G_MAXINT is videorate's "no limit"; encoding() turns it back into 0.
        g_object_set(m_videorate, "max-rate", fps > 0 ? fps : G_MAXINT, nullptr);
    }
}

ScreenEncoding GstSendBranchControl::encoding() const
{
    ScreenEncoding out;
    {
        std::lock_guard lock(m_mutex);
        out.minBitrate = m_minBitrate;
        out.maintainResolution = m_maintainResolution;
        out.scaleDownBy = 1.0;
        // The factor is worked out from the capsfilter, not from m_scaleDownBy, so it shows what
        // was applied. For example, a 1366 wide source with 910 in the caps gives 1.5011, which
        // rounds to 1.5.
        if (m_scaleCaps && m_sourceWidth >= 1) {
            GstCaps* caps = nullptr;
            g_object_get(m_scaleCaps, "caps", &caps, nullptr);
            gint w = 0;
            if (caps && gst_caps_get_size(caps) > 0
                && gst_structure_get_int(gst_caps_get_structure(caps, 0), "width", &w) && w > 0) {
                // Read back to the ladder's precision (the even rounding moves the ratio slightly).
                out.scaleDownBy = std::round(static_cast<double>(m_sourceWidth) / w * 100.0) / 100.0;
            }
            // g_object_get handed over a reference of its own.
            if (caps) {
                gst_caps_unref(caps);
            }
        }
    }
    out.maxBitrate = media::gst::encoderBitrate(m_encoder);
    if (m_videorate) {
        gint rate = 0;
        g_object_get(m_videorate, "max-rate", &rate, nullptr);
        out.maxFramerate = rate == G_MAXINT ? 0 : rate;
    }
    out.active = true;
    return out;
}

} // namespace vornix::media::test
