// The voice's send branch: source -> Opus -> payloader -> a gate closed until negotiated.
#include "VornixCore/media/SendBranch.h"

#include "VornixCore/media/SendBranchLinks.h"
#include "VornixCore/media/gst/GstSupport.h"

#include <algorithm>

namespace vornix::media {

// Builds and configures the whole chain, or returns null when the elements cannot be added to the
// pipeline. The new branch starts with its gate closed and sends nothing until
// setNegotiated(true).
std::shared_ptr<AudioSendBranch> AudioSendBranch::create(GstElement* pipeline, GstElement* source, int payloadType)
{
    auto b = std::shared_ptr<AudioSendBranch>(new AudioSendBranch());
    GstElement* convert = gst::make("audioconvert");
    GstElement* resample = gst::make("audioresample");
    GstElement* caps = gst::make("capsfilter");
    GstElement* volume = gst::make("volume");
    GstElement* gate = gst::make("valve");
    GstElement* encoder = gst::make("opusenc");
    GstElement* payloader = gst::make("rtpopuspay");
    const std::vector<GstElement*> chain{source, convert, resample, caps, volume, encoder, payloader, gate};
    if (!gst::addChain(pipeline, chain, QStringLiteral("[WebRTC] audio branch"))) {
        return nullptr;
    }
    gst::CapsPtr c(gst_caps_from_string("audio/x-raw,rate=48000,channels=1"));
    // Fixes the encoder's input to 48 kHz mono; the converter and resampler ahead of the filter
    // adapt whatever the source delivers.
    g_object_set(caps, "caps", c.get(), nullptr);
    // What the rewritten SDP promises: in-band FEC on, DTX off, variable rate.
    g_object_set(encoder, "inband-fec", TRUE, "dtx", FALSE, "bitrate", kStartBitrate, nullptr);
    gst_util_set_object_arg(G_OBJECT(encoder), "bitrate-type", "vbr");
    g_object_set(payloader, "pt", guint(payloadType), nullptr);
    // The gate sits last and passes the payloader's caps while it drops: webrtcbin writes the
    // line's a=ssrc (which browsers map the stream by) only for a pad that has caps.
    g_object_set(gate, "drop", TRUE, nullptr);
    gst_util_set_object_arg(G_OBJECT(gate), "drop-mode", "forward-sticky-events");
    // The branch takes its own references to the elements it adjusts later, so they stay valid
    // until its destructor even if the pipeline lets go of them.
    b->m_volume = GST_ELEMENT(gst_object_ref(volume));
    b->m_gate = GST_ELEMENT(gst_object_ref(gate));
    b->m_encoder = GST_ELEMENT(gst_object_ref(encoder));
    b->m_payloader = GST_ELEMENT(gst_object_ref(payloader));
    gst::syncChain(chain);
    return b;
}

AudioSendBranch::~AudioSendBranch()
{
    for (GstElement* e : {m_volume, m_gate, m_encoder, m_payloader}) {
        // Null when create() gave up before taking the references.
        if (e) {
            gst_object_unref(e);
        }
    }
}

bool AudioSendBranch::linkTo(GstPad* webrtcSinkPad)
{
    return linkSrcTo(m_gate, webrtcSinkPad, "audio");
}

// Silences the raw samples ahead of the encoder, so packets keep flowing; closing the gate stops
// them instead.
void AudioSendBranch::setMuted(bool muted)
{
    g_object_set(m_volume, "mute", muted ? TRUE : FALSE, nullptr);
}

void AudioSendBranch::setBitrate(int bitsPerSecond)
{
    // Kept as asked even when a limit is lower, so that raising or lifting the limit brings the
    // requested rate back.
    m_requestedBitrate = bitsPerSecond;
    applyBitrate();
}

void AudioSendBranch::setBitrateLimit(int bitsPerSecond)
{
    if (bitsPerSecond == m_limitBitrate) {
        return;
    }
    m_limitBitrate = bitsPerSecond;
    applyBitrate();
}

void AudioSendBranch::applyBitrate()
{
    // A limit of zero or less means no limit. A request of 64000 with a limit of 32000 gives
    // 32000, and with a limit of 0 gives 64000. The clamp comes last, so a limit below 4000 still
    // yields 4000.
    const int bitrate = m_limitBitrate > 0 ? std::min(m_requestedBitrate, m_limitBitrate) : m_requestedBitrate;
    g_object_set(m_encoder, "bitrate", std::clamp(bitrate, 4000, 650000), nullptr);
}

void AudioSendBranch::setNegotiated(bool negotiated)
{
    g_object_set(m_gate, "drop", negotiated ? FALSE : TRUE, nullptr);
}

void AudioSendBranch::setPayloadType(int payloadType)
{
    g_object_set(m_payloader, "pt", guint(payloadType), nullptr);
}

bool AudioSendBranch::addMidExtension(int id, const std::string& mid)
{
    // Added at most once: after a success, later calls return true and ignore their id and mid.
    // After a failure the next call tries again.
    if (!m_midAdded) {
        m_midAdded = addMidExtensionTo(m_payloader, id, mid);
    }
    return m_midAdded;
}

} // namespace vornix::media
