/*
 * Sets and reads an encoder's bitrate in bits per second by looking up which property the element
 * has. Both directions try "target-bitrate" first, taken as bit/s, then "bitrate", scaled when the
 * factory name is on the kbit/s list. The two must choose and scale alike, or a value would not
 * read back as it was set.
 */
#include "VornixCore/media/gst/EncoderBitrate.h"

#include <gst/gst.h>

#include <algorithm>
#include <cstring>

namespace vornix::media::gst {

namespace {

const char* factoryName(GstElement* e)
{
    // Yields an empty string rather than null, so the result can go straight to strcmp.
    GstElementFactory* f = e ? gst_element_get_factory(e) : nullptr;
    return f ? GST_OBJECT_NAME(f) : "";
}

// Encoders whose "bitrate" is in kbit/s.
bool bitrateInKbps(const char* name)
{
    return !std::strcmp(name, "x264enc") || !std::strcmp(name, "x265enc") || !std::strcmp(name, "avenc_h264_omx");
}

void setIntegerProperty(GstElement* element, const char* property, GParamSpec* pspec, std::int64_t value)
{
    // g_object_set takes variable arguments, so the value must be passed in the property's own
    // width and type. The lower bound of 1 matters after scaling: 500 bit/s divides to 0 kbit/s
    // and is set as 1.
    if (pspec->value_type == G_TYPE_INT) {
        g_object_set(element, property, static_cast<gint>(std::clamp<std::int64_t>(value, 1, G_MAXINT)), nullptr);
    } else {
        g_object_set(element, property, static_cast<guint>(std::clamp<std::int64_t>(value, 1, G_MAXUINT)), nullptr);
    }
}

} // namespace

bool setEncoderBitrate(GstElement* encoder, std::int64_t bitsPerSecond)
{
    if (!encoder || bitsPerSecond <= 0) {
        return false;
    }
    GObjectClass* klass = G_OBJECT_GET_CLASS(encoder);
    if (GParamSpec* pspec = g_object_class_find_property(klass, "target-bitrate")) {
        setIntegerProperty(encoder, "target-bitrate", pspec, bitsPerSecond);
        return true;
    }
    if (GParamSpec* pspec = g_object_class_find_property(klass, "bitrate")) {
        setIntegerProperty(encoder, "bitrate", pspec,
                           bitrateInKbps(factoryName(encoder)) ? bitsPerSecond / 1000 : bitsPerSecond);
        return true;
    }
    return false;
}

std::int64_t encoderBitrate(GstElement* encoder)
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
    // Initialised with the property's own type, which then decides between the signed and unsigned
    // getter.
    g_value_init(&v, g_object_class_find_property(klass, property)->value_type);
    g_object_get_property(G_OBJECT(encoder), property, &v);
    std::int64_t value = G_VALUE_TYPE(&v) == G_TYPE_INT ? g_value_get_int(&v) : g_value_get_uint(&v);
    g_value_unset(&v);
    if (!std::strcmp(property, "bitrate") && bitrateInKbps(factoryName(encoder))) {
        value *= 1000;
    }
    return value;
}

} // namespace vornix::media::gst
