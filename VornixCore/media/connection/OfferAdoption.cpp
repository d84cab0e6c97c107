/*
 * Builds the answering side's lines from an offer, and brings the offering side's video lines into
 * step with the answer. adoptOfferLines runs before the offer is set and makes the transceivers;
 * linkAdoptedLines runs afterwards and gives them pads and send branches. followAnsweredCodecs
 * works on lines that already have a video branch and swaps it where the answer picked another
 * codec or payload type. The m-line index ties a line to its SDP section and its webrtcbin pad
 * throughout.
 */
#include "VornixCore/media/connection/OfferAdoption.h"

#include "VornixCore/events/VUru.h"
#include "VornixCore/media/MediaEngine.h"
#include "VornixCore/media/OfferLayout.h"
#include "VornixCore/media/SDPOptimizer.h"
#include "VornixCore/media/SdpInterop.h"
#include "VornixCore/media/gst/GstSupport.h"

#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace vornix::media {

namespace {

// The payload type a video section is answered with (see AnswerCodecOrder).
std::string chosenFormat(const SdpSection& section, const std::vector<std::string>& order)
{
    // Two passes: the first wants a codec that is both in `order` and encodable here, the second
    // any encodable one. With formats 96 (VP8) and 98 (H264) and an order of H264, VP8, the result
    // is 96 if both can be encoded, because the outer loop follows the offer.
    const auto formats = section.formats();
    auto encodable = [&](const std::string& pt, const std::string& wanted) {
        const auto map = section.rtpmap(pt);
        if (!map) {
            return false;
        }
        // The encoding name is what stands before the first slash, so "vp8/90000" is compared as
        // "VP8".
        std::string name = map->substr(0, map->find('/'));
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::toupper(c)); });
        return (wanted.empty() || name == wanted) && MediaEngine::shared().codec(name) != nullptr;
    };
    // The offer's order decides among the line's codecs: the offering side chose it (its
    // preferred codec leads), and a browser sends in it too.
    for (const auto& pt : formats) {
        for (const auto& wanted : order) {
            if (encodable(pt, wanted)) {
                return pt;
            }
        }
    }
    for (const auto& pt : formats) {
        if (encodable(pt, {})) {
            return pt;
        }
    }
    // Nothing offered can be encoded here, yet the line is still adopted so that it can receive;
    // linkAdoptedLines then finds no encoder and gives it no branch.
    return formats.empty() ? std::string() : formats.front();
}

} // namespace

std::optional<std::vector<std::shared_ptr<RtpTransceiver>>>
adoptOfferLines(GstElement* webrtc, const std::string& offerSdp, const AnswerCodecOrder& order)
{
    // The offer is parsed twice: SdpDocument decides the layout and the codec, GstSDPMessage
    // supplies the caps. Both are indexed by the same section number, which is why the loop below
    // is bounded by both lengths.
    const SdpDocument offerDoc = SdpDocument::parse(offerSdp);
    const OfferLayoutPlan layout = OfferLayout::plan(offerDoc);
    if (!layout.accepted) {
        VUru::log(QStringLiteral("[WebRTC] Remote offer refused: %1").arg(QString::fromStdString(layout.reason)));
        return std::nullopt;
    }
    GstSDPMessage* msg = nullptr;
    if (gst_sdp_message_new_from_text(offerSdp.c_str(), &msg) != GST_SDP_OK) {
        return std::nullopt;
    }
    std::vector<std::shared_ptr<RtpTransceiver>> made;
    const guint n = gst_sdp_message_medias_len(msg);
    for (guint i = 0; i < n && i < layout.sections.size(); ++i) {
        const GstSDPMedia* media = gst_sdp_message_get_media(msg, i);
        const std::string kind = gst_sdp_media_get_media(media);
        const LayoutRole role = layout.sections[i].role;
        if (role == LayoutRole::outside) {
            VUru::log(
                QStringLiteral("[WebRTC] Remote offer: section %1 (%2) is outside the call's layout; answered inactive")
                    .arg(i)
                    .arg(QString::fromStdString(kind)));
        }
        // A data channel section gets no transceiver, but it still counts in `i`, so the m-line
        // indexes of later sections stay right.
        if (kind != "audio" && kind != "video") {
            continue;
        }
        if (gst_sdp_media_formats_len(media) == 0) {
            continue;
        }
        // Audio takes the section's first format; for video the role picks which codec list
        // applies.
        const std::string format =
            kind == "video" && i < offerDoc.sections.size()
                ? chosenFormat(offerDoc.sections[i], role == LayoutRole::webcam ? order.webcam : order.screen)
                : std::string(gst_sdp_media_get_format(media, 0));
        const int pt = std::atoi(format.c_str());
        const char* offeredMid = gst_sdp_media_get_attribute_val(media, "mid");
        GstCaps* caps = gst_sdp_media_get_caps_from_media(media, pt);
        if (!caps) {
            continue;
        }
        // Caps may only be changed while writable, and the structure pointer must be fetched after
        // this call because it may return a copy.
        caps = gst_caps_make_writable(caps);
        GstStructure* s = gst_caps_get_structure(caps, 0);
        // GStreamer names caps made from SDP "application/x-unknown"; they have to be RTP caps to
        // describe a transceiver's codec.
        gst_structure_set_name(s, "application/x-rtp");
        gst_structure_set(s, "media", G_TYPE_STRING, kind.c_str(), "payload", G_TYPE_INT, pt, nullptr);
        const char* encoding = gst_structure_get_string(s, "encoding-name");
        RtpTransceiver::Line line;
        line.kind = kind;
        line.mline = int(i);
        line.payloadType = pt;
        line.codecName = encoding ? encoding : "";
        // Retransmission counts as offered when the section maps any payload type to rtx, as in
        // "97 rtx/90000".
        for (guint a = 0; a < gst_sdp_media_attributes_len(media); ++a) {
            const GstSDPAttribute* attr = gst_sdp_media_get_attribute(media, a);
            if (attr->key && attr->value && std::strcmp(attr->key, "rtpmap") == 0 && std::strstr(attr->value, "rtx/")) {
                line.doNack = true;
            }
        }
        if (offeredMid) {
            line.offeredMid = offeredMid;
        }
        // Lines of the layout start receive-only, as made from the offer; the client turns them to
        // send-receive before it answers. Lines outside it stay inactive.
        GstWebRTCRTPTransceiver* trans = nullptr;
        // The caps stay ours after the signal and are released below; the transceiver comes back
        // with a reference, which each path out of the loop body must drop.
        g_signal_emit_by_name(webrtc, "add-transceiver",
                              role == LayoutRole::outside ? GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_INACTIVE
                                                          : GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY,
                              caps, &trans);
        gst_caps_unref(caps);
        if (!trans) {
            continue;
        }
        if (role == LayoutRole::outside) {
            gst_object_unref(trans); // webrtcbin keeps the line; nothing of ours uses it
            continue;
        }
        if (kind == "audio") {
            line.streamId = SDPOptimizer::kAudioStreamId;
        } else {
            line.streamId = role == LayoutRole::screen ? SDPOptimizer::kScreenStreamId : SDPOptimizer::kWebcamStreamId;
        }
        if (kind == "video") {
            // Set from the offer, so that webrtcbin does not ask for resends on a line that has no
            // rtx format.
            g_object_set(trans, "do-nack", line.doNack ? TRUE : FALSE, nullptr);
        }
        made.push_back(std::make_shared<RtpTransceiver>(std::move(line), trans, nullptr));
        gst_object_unref(trans);
    }
    gst_sdp_message_free(msg);
    return made;
}

namespace {

// The sink pad webrtcbin made for the line, or a new one by that line's name.
GstPad* sinkPadFor(GstElement* webrtc, int mline)
{
    // Setting the offer may already have given the transceiver a sink pad, and requesting a second
    // one for the same line would not fit it. The caller receives a reference on either path.
    GstIterator* it = gst_element_iterate_sink_pads(webrtc);
    GValue item = G_VALUE_INIT;
    GstPad* found = nullptr;
    while (!found && gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        auto* pad = GST_PAD(g_value_get_object(&item));
        GstWebRTCRTPTransceiver* trans = nullptr;
        g_object_get(pad, "transceiver", &trans, nullptr);
        if (trans) {
            // If the index is unset it stays G_MAXUINT, which becomes -1 as an int and matches no
            // real m-line.
            guint idx = G_MAXUINT;
            g_object_get(trans, "mlineindex", &idx, nullptr);
            if (int(idx) == mline) {
                // The found pad needs its own reference, because resetting the item drops the
                // iterator's.
                found = GST_PAD(gst_object_ref(pad));
            }
            gst_object_unref(trans);
        }
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    if (found) {
        return found;
    }
    GstPadTemplate* templ = gst_element_class_get_pad_template(GST_ELEMENT_GET_CLASS(webrtc), "sink_%u");
    const std::string name = "sink_" + std::to_string(mline);
    return gst_element_request_pad(webrtc, templ, name.c_str(), nullptr);
}

} // namespace

void linkAdoptedLines(GstElement* webrtc, GstElement* pipeline,
                      const std::vector<std::shared_ptr<RtpTransceiver>>& lines,
                      std::shared_ptr<AudioSendBranch>& pendingAudio)
{
    for (const auto& t : lines) {
        // Lines linked earlier are skipped, so a repeated call only completes those still without
        // a pad.
        if (t->sinkPad()) {
            continue;
        }
        GstPad* pad = sinkPadFor(webrtc, t->mlineIndex());
        if (!pad) {
            VUru::log(QStringLiteral("[WebRTC] No sink pad for m-line %1").arg(t->mlineIndex()));
            continue;
        }
        t->setSinkPad(pad);
        g_object_set(pad, "msid", t->streamId().c_str(), nullptr);
        if (t->mediaKind() == "audio") {
            // The branch is moved out, leaving `pendingAudio` null: it can serve one audio line
            // only.
            if (pendingAudio) {
                auto branch = std::move(pendingAudio);
                // The payload type comes from the offer, so it is set before the branch is linked
                // and can send anything to webrtcbin.
                branch->setPayloadType(t->payloadType());
                branch->linkTo(pad);
                t->setAudioBranch(std::move(branch));
            }
        } else if (const auto* codec = MediaEngine::shared().codec(t->codecName())) {
            // The branch is built with the offer's payload type, not one of our own, since the
            // peer maps that number to the codec.
            auto branch = VideoSendBranch::create(pipeline, *codec, t->payloadType(), t->streamId());
            if (branch) {
                branch->linkTo(pad);
            }
            t->setVideoBranch(std::move(branch));
        } else {
            VUru::log(QStringLiteral("[WebRTC] No encoder here for %1; line %2 stays receive-only in practice")
                          .arg(QString::fromStdString(t->codecName()))
                          .arg(t->mlineIndex()));
        }
    }
}

std::string videoLineCaps(const std::string& codec, int payloadType, bool screen)
{
    // For VP8 under 96 the string starts
    // "application/x-rtp,media=video,encoding-name=VP8,clock-rate=90000,payload=96"; only H264
    // gets the further fields below.
    std::string caps = "application/x-rtp,media=video,encoding-name=" + codec
                       + ",clock-rate=90000,payload=" + std::to_string(payloadType)
                       + ",rtcp-fb-nack-pli=(boolean)true,rtcp-fb-nack=(boolean)true,rtcp-fb-ccm-fir=(boolean)true"
                         // A receiver that negotiated it sends its own estimate (REMB), which our
                         // congestion control keeps to.
                         ",rtcp-fb-goog-remb=(boolean)true";
    if (codec == "H264") {
        // The profile the encoder makes (constrained baseline): a peer matches H264 by it. The
        // payloader hands the level on to the encoder, which refuses a picture above it: the
        // screen's line takes the level its offer announces, large enough for a large display.
        caps += ",packetization-mode=(string)1,level-asymmetry-allowed=(string)1,profile-level-id=(string)42e0"
                + std::string(screen ? SDPOptimizer::kScreenH264Level : "1f");
    }
    return caps;
}

void followAnsweredCodecs(GstElement* pipeline, const std::vector<std::shared_ptr<RtpTransceiver>>& lines,
                          const std::string& answerSdp, const platform::Clock& clock)
{
    const SdpDocument answer = SdpDocument::parse(answerSdp);
    for (const auto& t : lines) {
        const auto branch = t->videoBranch();
        // Lines without a branch, already unused, or beyond the answer's sections have nothing to
        // follow.
        if (!branch || t->isUnused() || t->mlineIndex() < 0 || std::size_t(t->mlineIndex()) >= answer.sections.size()) {
            continue;
        }
        const QString label = QString::fromStdString(t->streamId());
        const SdpSection& section = answer.sections[std::size_t(t->mlineIndex())];
        const auto chosen = SDPOptimizer::answeredCodec(section);
        // Every numeric format of an accepted section is recorded as receivable, not just the
        // chosen one, since the peer may send in any format it kept in its answer.
        if (!section.isRejected()) {
            std::vector<int> receivable;
            for (const auto& f : section.formats()) {
                if (const auto pt = SDPOptimizer::parseInteger(f)) {
                    receivable.push_back(int(*pt));
                }
            }
            t->setReceivePayloadTypes(std::move(receivable));
        }
        // Null covers two cases, which the log tells apart: the answer chose no codec, or it chose
        // one with no encoder here.
        const VideoCodecElements* codec = chosen ? MediaEngine::shared().codec(chosen->name) : nullptr;
        if (!codec) {
            VUru::log(chosen ? QStringLiteral("[WebRTC] %1 line: the answer chose %2, which is not encoded here; the "
                                              "line stays unused")
                                   .arg(label, QString::fromStdString(chosen->name))
                             : QStringLiteral("[WebRTC] %1 line: rejected by the peer; it stays unused").arg(label));
            t->setUnused();
            continue;
        }
        // Both must match: the same codec under another number still needs a new branch, because
        // the packets carry the payload type.
        if (chosen->name == branch->codecName() && chosen->payloadType == branch->payloadType()) {
            continue;
        }
        // The new branch is made before the old one is touched, and it takes over the old SSRC so
        // the stream keeps its identity.
        auto next =
            VideoSendBranch::create(pipeline, *codec, chosen->payloadType, t->streamId(), clock, branch->ssrc());
        if (!next) {
            VUru::log(QStringLiteral("[WebRTC] %1 line: no %2 branch could be made; the line stays unused")
                          .arg(label, QString::fromStdString(chosen->name)));
            t->setUnused();
            continue;
        }
        // The old branch has to leave first: a pad has a single peer, so the new one could not be
        // linked to the sink pad while the old one held it.
        branch->removeFrom(pipeline);
        gst::CapsPtr caps(gst_caps_from_string(
            videoLineCaps(chosen->name, chosen->payloadType, t->streamId() == SDPOptimizer::kScreenStreamId).c_str()));
        // The transceiver's preferences must name the new codec and payload type before the branch
        // is linked, or they would still describe the old one.
        g_object_set(t->gstTransceiver(), "codec-preferences", caps.get(), nullptr);
        if (!t->sinkPad() || !next->linkTo(t->sinkPad())) {
            t->setUnused();
            continue;
        }
        // The line's own record changes only after the link succeeded; each failure above marks it
        // unused instead.
        t->setCodec(chosen->name, chosen->rtx);
        t->setPayloadType(chosen->payloadType);
        t->replaceVideoBranch(std::move(next));
        VUru::log(QStringLiteral("[WebRTC] %1 line: the answer chose %2 (payload type %3); its encoder follows")
                      .arg(label, QString::fromStdString(chosen->name))
                      .arg(chosen->payloadType));
    }
}

} // namespace vornix::media
