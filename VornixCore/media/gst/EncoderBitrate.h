#pragma once
// An encoder's target bitrate in bits per second, whatever unit the element itself takes: the vpx
// encoders' "target-bitrate" is in bit/s, x264's "bitrate" in kbit/s, openh264's "bitrate" in bit/s.
#include <cstdint>

typedef struct _GstElement GstElement;

namespace vornix::media::gst {

// False for an element without a bitrate property (or a bitrate that is not positive).
bool setEncoderBitrate(GstElement* encoder, std::int64_t bitsPerSecond);
// What the encoder holds, in bits per second; 0 for an element without a bitrate property.
std::int64_t encoderBitrate(GstElement* encoder);

} // namespace vornix::media::gst
