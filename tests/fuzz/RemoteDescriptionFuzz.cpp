// A peer's offer or answer from the signalling frame up to where its description is set: the frame
// parser, the message decoder, the completion of rejected sections, the check before webrtcbin and,
// for an offer, the answering side's layout. Up to the first NUL is the frame; after it, the local
// description the connection holds (none without a NUL).
// What the check accepts, GStreamer's SDP parser (the one webrtcbin reads with) reads alike: the
// same sections under the same mids and the same BUNDLE group. An accepted description also passes
// against itself, as a later one that keeps its lines does.
#include "FuzzSupport.h"

#include "VornixCore/media/OfferLayout.h"
#include "VornixCore/media/SdpInterop.h"
#include "VornixCore/media/SdpRemoteCheck.h"
#include "VornixCore/signaling/SignalingMessage.h"
#include "VornixCore/signaling/SignalingMessageParser.h"

#include <gst/sdp/sdp.h>

#include <cstring>
#include <optional>
#include <string>

using namespace vornix::media;
using namespace vornix::signaling;

namespace {

// The frame's offer or answer text, and whether it is an offer.
std::optional<std::pair<std::string, bool>> descriptionIn(const QByteArray& frame)
{
    const SignalingMessageParser parser;
    const auto event = parser.parse(frame);
    if (!event || event->kind != SignalingEvent::Kind::signalingMessage) {
        return std::nullopt;
    }
    const auto message = SignalingMessage::fromWireDict(event->message);
    if (!message) {
        return std::nullopt;
    }
    if (const auto* offer = message->as<OfferPayload>()) {
        return std::make_pair(offer->sdp.toStdString(), true);
    }
    if (const auto* answer = message->as<AnswerPayload>()) {
        return std::make_pair(answer->sdp.toStdString(), false);
    }
    return std::nullopt;
}

// GStreamer's reading of an accepted description agrees with ours (what the check judged): the
// same sections under the same mids, and the same group line.
void readAlikeByGStreamer(const std::string& text)
{
    const SdpDocument doc = SdpDocument::parse(text);
    std::optional<std::string> ourGroup;
    for (const auto& line : doc.session) {
        if (line.rfind("a=group:", 0) == 0) {
            ourGroup = line.substr(8);
        }
    }
    GstSDPMessage* msg = nullptr;
    gst_sdp_message_new(&msg);
    if (gst_sdp_message_parse_buffer(reinterpret_cast<const guint8*>(text.c_str()), guint(text.size()), msg)
        == GST_SDP_OK) {
        vornix::fuzz::check(gst_sdp_message_medias_len(msg) == doc.sections.size(), "GStreamer reads as many sections");
        for (guint i = 0; i < gst_sdp_message_medias_len(msg) && i < doc.sections.size(); ++i) {
            const char* mid = gst_sdp_media_get_attribute_val(gst_sdp_message_get_media(msg, i), "mid");
            vornix::fuzz::check(mid && doc.sections[i].mid() == std::string(mid), "GStreamer reads the same mid");
        }
        const char* group = gst_sdp_message_get_attribute_val(msg, "group");
        if (!ourGroup) {
            vornix::fuzz::check(group == nullptr, "GStreamer reads no group");
        } else {
            vornix::fuzz::check(group && *ourGroup == group, "GStreamer reads the same BUNDLE group");
        }
    }
    gst_sdp_message_free(msg);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray input = vornix::fuzz::bytesOf(data, size);
    const auto nul = input.indexOf('\0');
    const QByteArray frame = nul < 0 ? input : input.left(nul);
    const std::optional<std::string> local =
        nul < 0 ? std::nullopt : std::optional<std::string>(input.mid(nul + 1).toStdString());

    const auto description = descriptionIn(frame);
    if (!description) {
        return 0;
    }
    // As the client hands it on: rejected sections completed first.
    SdpDocument doc = SdpDocument::parse(description->first);
    std::string text = description->first;
    if (SDPOptimizer::completeRejectedSections(doc) > 0) {
        text = doc.text();
    }
    const bool isOffer = description->second;
    const auto kind = isOffer ? SdpRemoteCheck::Kind::offer : SdpRemoteCheck::Kind::answer;
    if (const auto why = SdpRemoteCheck::check(text, kind, local)) {
        vornix::fuzz::check(!why->reason.empty(), "a refusal says why");
        return 0;
    }
    readAlikeByGStreamer(text);
    vornix::fuzz::check(!SdpRemoteCheck::check(text, SdpRemoteCheck::Kind::answer, text),
                        "an accepted description keeps its own lines");
    if (isOffer && !local) {
        // The answering side's first offer: the lines it adopts.
        const auto plan = OfferLayout::plan(SdpDocument::parse(text));
        vornix::fuzz::check(!plan.accepted || plan.sections.size() == SdpDocument::parse(text).sections.size(),
                            "a plan for each section");
    }
    return 0;
}
