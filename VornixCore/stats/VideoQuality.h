#pragma once
// What the sender favours when the connection cannot carry everything, and the video codec the
// screen line puts first.
#include "VornixCore/stats/RawValue.h"

#include <functional>

namespace vornix::stats {

enum class VideoQualityMode {
    sharp, // resolution and detail
    fluid, // frame rate
};

// "sharp" or "fluid", for log lines.
QString logText(VideoQualityMode mode);

enum class PreferredCodec {
    vp9,  // "VP9"
    h264, // "H264"
    av1,  // "AV1"
};

QString rawValue(PreferredCodec codec);
template <>
std::optional<PreferredCodec> fromRawValue<PreferredCodec>(QStringView text);

// Whether this machine can encode and packetise a codec for sending. AV1 never can here: no RTP
// payloader exists and its encoder's constant-rate mode aborts, so it is left out of what we send.
using CodecAvailability = std::function<bool(PreferredCodec)>;
bool canSendCodec(PreferredCodec codec); // asks the GStreamer registry (encoder and payloader)

// The codec to actually send for a preference: the preferred one when it can be sent, else the
// first sendable one of the screen's base order without it (VP9, then H264). A preference of AV1
// therefore sends VP9. When nothing is sendable the preference comes back unchanged.
PreferredCodec sendableCodec(PreferredCodec preferred, const CodecAvailability& available);
PreferredCodec sendableCodec(PreferredCodec preferred);

} // namespace vornix::stats
