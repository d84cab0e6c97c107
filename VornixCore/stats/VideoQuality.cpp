/*
 * Picks the video codec to send by asking the GStreamer registry for an encoder and its matching
 * RTP payloader. The choice itself takes the availability check as a parameter, and the
 * one-argument form passes in canSendCodec, which starts GStreamer before any lookup.
 */
#include "VornixCore/stats/VideoQuality.h"

#include "Platform/MediaLibraries.h"

#include <gst/gst.h>

#include <array>

namespace vornix::stats {

namespace {

bool hasFactory(const char* name)
{
    GstElementFactory* factory = gst_element_factory_find(name);
    if (!factory) {
        return false;
    }
    // The find call hands over a reference, which has to be released even though only existence
    // matters.
    gst_object_unref(factory);
    return true;
}

} // namespace

bool canSendCodec(PreferredCodec codec)
{
    if (!platform::MediaLibraries::startGStreamer()) {
        return false;
    }
    switch (codec) {
    case PreferredCodec::vp9: return hasFactory("vp9enc") && hasFactory("rtpvp9pay");
    case PreferredCodec::h264: return (hasFactory("x264enc") || hasFactory("openh264enc")) && hasFactory("rtph264pay");
    case PreferredCodec::av1: return false;
    }
    return false;
}

PreferredCodec sendableCodec(PreferredCodec preferred, const CodecAvailability& available)
{
    // AV1 is refused before the check is asked, so even a check that accepts it cannot select it.
    if (preferred != PreferredCodec::av1 && available(preferred)) {
        return preferred;
    }
    // The screen's base order is AV1, VP9, H264; AV1 is never sent here.
    for (PreferredCodec fallback : std::array{PreferredCodec::vp9, PreferredCodec::h264}) {
        if (fallback != preferred && available(fallback)) {
            return fallback;
        }
    }
    return preferred;
}

PreferredCodec sendableCodec(PreferredCodec preferred)
{
    return sendableCodec(preferred, canSendCodec);
}

} // namespace vornix::stats
