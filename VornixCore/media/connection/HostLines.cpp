/*
 * Sets up the three send lines of a connection on webrtcbin: audio, screen and webcam, in that
 * order. requestHostLines requests one sink pad per line, wraps its transceiver and completes the
 * audio line with its codec and branch. The video lines stay without a branch until
 * applyLineCodecs is given a codec list; it picks one codec, sets the caps and links a
 * VideoSendBranch to the stored pad. Once a video line has a branch, further calls only record the
 * preferences.
 */
#include "VornixCore/media/connection/HostLines.h"

#include "VornixCore/events/VUru.h"
#include "VornixCore/media/MediaEngine.h"
#include "VornixCore/media/SDPOptimizer.h"
#include "VornixCore/media/SendBranch.h"
#include "VornixCore/media/connection/OfferAdoption.h"
#include "VornixCore/media/gst/GstSupport.h"

#include <gst/webrtc/webrtc.h>

namespace vornix::media {

namespace {

std::string audioCaps(int pt)
{
    return "application/x-rtp,media=audio,encoding-name=OPUS,clock-rate=48000,payload=" + std::to_string(pt);
}

} // namespace

std::optional<std::vector<std::shared_ptr<RtpTransceiver>>> requestHostLines(GstElement* webrtc, GstElement* pipeline,
                                                                             GstElement* audioSource)
{
    GstPadTemplate* templ = gst_element_class_get_pad_template(GST_ELEMENT_GET_CLASS(webrtc), "sink_%u");
    const struct {
        const char* kind;
        const char* streamId;
        int pt;
    } lines[] = {{"audio", "audio-stream", kAudioPayloadType},
                 {"video", "screen-stream", kScreenPayloadType},
                 {"video", "webcam-stream", kWebcamPayloadType}};
    std::vector<std::shared_ptr<RtpTransceiver>> made;
    for (int i = 0; i < 3; ++i) {
        const std::string name = "sink_" + std::to_string(i);
        GstPad* pad = gst_element_request_pad(webrtc, templ, name.c_str(), nullptr);
        if (!pad) {
            VUru::log(QStringLiteral("[WebRTC] Could not request %1").arg(QString::fromStdString(name)));
            // Past the first pass the audio source has already been handed to
            // AudioSendBranch::create, so it is discarded here only when sink_0 itself fails.
            if (i == 0 && audioSource) {
                gst::discard({audioSource});
            }
            return std::nullopt;
        }
        GstWebRTCRTPTransceiver* gstTransceiver = nullptr;
        g_object_get(pad, "transceiver", &gstTransceiver, nullptr);
        RtpTransceiver::Line line;
        line.kind = lines[i].kind;
        line.mline = i;
        line.streamId = lines[i].streamId;
        line.payloadType = lines[i].pt;
        auto t = std::make_shared<RtpTransceiver>(std::move(line), gstTransceiver, nullptr);
        t->setSinkPad(pad); // the request reference
        // g_object_get returned a reference of its own, dropped now that the wrapper exists; later
        // steps go through t->gstTransceiver().
        if (gstTransceiver) {
            gst_object_unref(gstTransceiver);
        }
        g_object_set(pad, "msid", lines[i].streamId, nullptr);
        g_object_set(t->gstTransceiver(), "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDRECV, nullptr);
        if (i == 0) {
            gst::CapsPtr caps(gst_caps_from_string(audioCaps(kAudioPayloadType).c_str()));
            g_object_set(t->gstTransceiver(), "codec-preferences", caps.get(), nullptr);
            t->setCodec("OPUS", false);
            auto branch = AudioSendBranch::create(pipeline, audioSource, kAudioPayloadType);
            if (branch) {
                branch->setMuted(true); // silent until a track is set
                branch->linkTo(pad);
            }
            t->setAudioBranch(std::move(branch));
        }
        made.push_back(t);
    }
    return made;
}

void applyLineCodecs(GstElement* pipeline, const std::shared_ptr<RtpTransceiver>& line,
                     const std::vector<VideoCodecCapability>& codecs, platform::Clock& clock)
{
    if (!line || line->mediaKind() != "video") {
        return;
    }
    line->recordCodecPreferences(codecs);
    // One codec per video line: the first the policy puts that this machine can carry.
    std::string lead;
    bool rtx = false;
    // The whole list is walked even after a lead is found, because RTX may come at the end. With
    // VP9, H264, RTX and no VP9 in the engine, lead becomes H264 and rtx true.
    for (const auto& c : codecs) {
        if (lead.empty() && MediaEngine::shared().codec(c.name)) {
            lead = c.name;
        }
        rtx = rtx || c.name == "RTX";
    }
    // Nothing usable leaves the line without a branch, so a later call with another list can still
    // set it up.
    if (lead.empty()) {
        return;
    }
    if (line->videoBranch()) {
        // The branch is linked for the whole call; a later codec change is only recorded.
        return;
    }
    line->setCodec(lead, rtx);
    gst::CapsPtr caps(gst_caps_from_string(
        videoLineCaps(lead, line->payloadType(), line->streamId() == SDPOptimizer::kScreenStreamId).c_str()));
    // Retransmission requests are answered only when the policy lists RTX, in step with the flag
    // given to setCodec.
    g_object_set(line->gstTransceiver(), "codec-preferences", caps.get(), "do-nack", rtx ? TRUE : FALSE, nullptr);
    auto branch = VideoSendBranch::create(pipeline, *MediaEngine::shared().codec(lead), line->payloadType(),
                                          line->streamId().empty() ? "video" : line->streamId(), clock);
    // Linking comes before the move below, which leaves the local pointer empty.
    if (branch && line->sinkPad()) {
        branch->linkTo(line->sinkPad());
    }
    line->setVideoBranch(std::move(branch));
}

} // namespace vornix::media
