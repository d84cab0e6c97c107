#pragma once
// The offering side makes its own lines: the call's fixed layout (audio, screen, webcam) requested
// from webrtcbin in that order, each with its payload type and stream id, and one codec per video
// line with its send branch. The answering side takes its lines from the offer (OfferAdoption).
#include "Platform/Clock.h"
#include "VornixCore/media/VideoCodecPolicy.h"
#include "VornixCore/media/connection/RtpTransceiver.h"

#include <memory>
#include <optional>
#include <vector>

typedef struct _GstElement GstElement;

namespace vornix::media {

inline constexpr int kAudioPayloadType = 111;
inline constexpr int kScreenPayloadType = 96;
inline constexpr int kWebcamPayloadType = 98;

// The three lines in m-line order, the audio line linked to a muted branch of `audioSource`
// (consumed); none when a line cannot be requested (logged).
std::optional<std::vector<std::shared_ptr<RtpTransceiver>>> requestHostLines(GstElement* webrtc, GstElement* pipeline,
                                                                             GstElement* audioSource);

// Records a video line's codec list and, while the line has no send branch yet, gives it the first
// codec this machine can carry and a branch of that codec inside `pipeline`.
void applyLineCodecs(GstElement* pipeline, const std::shared_ptr<RtpTransceiver>& line,
                     const std::vector<VideoCodecCapability>& codecs, platform::Clock& clock);

} // namespace vornix::media
