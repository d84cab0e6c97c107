#pragma once
// The answering side takes its lines from the remote offer. Only the call's fixed layout is adopted
// (one audio line, the screen and webcam lines): each of its sections becomes a transceiver with
// the offer's payload type and codec, added to webrtcbin before the offer is set (receive-only; the
// client turns them to send-and-receive before it answers); a section outside the layout is
// answered inactive, and an offer no layout fits is refused. Once the offer is set, each line gets
// its send branch.
#include "Platform/Clock.h"
#include "VornixCore/media/connection/RtpTransceiver.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

typedef struct _GstElement GstElement;

namespace vornix::media {

// The layout's lines the offer describes, in m-line order; none when the offer is refused or
// cannot be parsed (logged).
// Each video line takes the offer's first codec that is in the line's list (screen, webcam) and
// that this machine encodes, else the offer's first codec encoded here, else the offer's first.
struct AnswerCodecOrder {
    std::vector<std::string> screen;
    std::vector<std::string> webcam;
};
std::optional<std::vector<std::shared_ptr<RtpTransceiver>>>
adoptOfferLines(GstElement* webrtc, const std::string& offerSdp, const AnswerCodecOrder& order);

// Links each adopted line that has no sink pad yet to a send branch inside `pipeline`; the audio
// line takes `pendingAudio` (the branch made at set-up).
void linkAdoptedLines(GstElement* webrtc, GstElement* pipeline,
                      const std::vector<std::shared_ptr<RtpTransceiver>>& lines,
                      std::shared_ptr<AudioSendBranch>& pendingAudio);

// The offering side: each video line follows the codec the answer chose for it (its branch, linked
// with the line's first codec before the offer, is replaced by one of the chosen codec under the
// same SSRC), and a line the answer rejected is left unused. Main thread, before media flows.
void followAnsweredCodecs(GstElement* pipeline, const std::vector<std::shared_ptr<RtpTransceiver>>& lines,
                          const std::string& answerSdp, const platform::Clock& clock);

// The caps a video line's transceiver takes for one codec under its payload type; the screen's
// line allows a higher H264 level.
std::string videoLineCaps(const std::string& codec, int payloadType, bool screen);

} // namespace vornix::media
