/*
 * Converts between webrtcbin's SDP objects and SessionDescription, and carries the requests that
 * make, set or read them. Requests go out as action signals with a GstPromise whose callback hands
 * the outcome to the caller's reply, so they return before the answer is necessarily in. Reads of
 * held descriptions and the signaling state are plain property gets. Descriptions obtained from
 * GStreamer are copied out by describe() and then freed here.
 */
#include "VornixCore/media/connection/DescriptionExchange.h"

#include "VornixCore/media/connection/WebrtcbinEvents.h"
#include "VornixCore/media/gst/GstSupport.h"

#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

namespace vornix::media {

namespace {

GstWebRTCSDPType toGst(SdpType t)
{
    switch (t) {
    case SdpType::offer: return GST_WEBRTC_SDP_TYPE_OFFER;
    case SdpType::pranswer: return GST_WEBRTC_SDP_TYPE_PRANSWER;
    case SdpType::answer: return GST_WEBRTC_SDP_TYPE_ANSWER;
    case SdpType::rollback: return GST_WEBRTC_SDP_TYPE_ROLLBACK;
    }
    return GST_WEBRTC_SDP_TYPE_OFFER;
}

SdpType fromGst(GstWebRTCSDPType t)
{
    // An offer and any unlisted value both come back as offer.
    switch (t) {
    case GST_WEBRTC_SDP_TYPE_PRANSWER: return SdpType::pranswer;
    case GST_WEBRTC_SDP_TYPE_ANSWER: return SdpType::answer;
    case GST_WEBRTC_SDP_TYPE_ROLLBACK: return SdpType::rollback;
    default: return SdpType::offer;
    }
}

std::optional<SessionDescription> describe(GstWebRTCSessionDescription* d)
{
    if (d == nullptr || d->sdp == nullptr) {
        return std::nullopt;
    }
    // The text is newly allocated, so it is copied into the QString and then released; g_free
    // accepts null.
    gchar* text = gst_sdp_message_as_text(d->sdp);
    SessionDescription out{fromGst(d->type), QString::fromUtf8(text ? text : "")};
    g_free(text);
    return out;
}

GstWebRTCSessionDescription* toGstDescription(const SessionDescription& d)
{
    GstSDPMessage* msg = nullptr;
    // A rollback carries no SDP to parse, so it gets an empty message. Empty text of any other
    // type takes the same path and does not count as a parse failure.
    if (d.type == SdpType::rollback || d.sdp.isEmpty()) {
        gst_sdp_message_new(&msg);
    } else if (gst_sdp_message_new_from_text(d.sdp.toUtf8().constData(), &msg) != GST_SDP_OK) {
        return nullptr;
    }
    // The new description takes over msg, so freeing the description later frees both.
    return gst_webrtc_session_description_new(toGst(d.type), msg);
}

} // namespace

void requestDescription(GstElement* webrtc, const std::string& kind, DescriptionReply reply)
{
    GstPromise* promise =
        gst::promiseWith([reply = std::move(reply), kind](const std::string& replyError, const GstStructure* answer) {
            std::string error = replyError;
            std::optional<SessionDescription> desc;
            if (error.empty() && answer) {
                GstWebRTCSessionDescription* description = nullptr;
                // gst_structure_get hands out a copy of the boxed description, which is why it is
                // freed below once describe() has read it.
                gst_structure_get(answer, kind.c_str(), GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &description, nullptr);
                desc = describe(description);
                if (description) {
                    gst_webrtc_session_description_free(description);
                }
                // An answer without a usable description becomes an error text, for example "no
                // offer in reply" for kind "offer".
                if (!desc) {
                    error = "no " + kind + " in reply";
                }
            }
            reply(desc, error);
        });
    const std::string signal = "create-" + kind;
    g_signal_emit_by_name(webrtc, signal.c_str(), nullptr, promise);
    // Drops only this function's reference; webrtcbin keeps its own until it has answered.
    gst_promise_unref(promise);
}

bool applyDescription(GstElement* webrtc, bool remote, const SessionDescription& description, SetDescriptionReply reply)
{
    // Parsing comes before the promise is made, so on false nothing was sent and reply was not
    // moved from or run.
    GstWebRTCSessionDescription* d = toGstDescription(description);
    if (!d) {
        return false;
    }
    GstPromise* promise =
        gst::promiseWith([reply = std::move(reply)](const std::string& error, const GstStructure*) { reply(error); });
    g_signal_emit_by_name(webrtc, remote ? "set-remote-description" : "set-local-description", d, promise);
    gst_promise_unref(promise);
    gst_webrtc_session_description_free(d);
    return true;
}

std::optional<SessionDescription> heldDescription(GstElement* webrtc, bool remote)
{
    if (!webrtc) {
        return std::nullopt;
    }
    GstWebRTCSessionDescription* d = nullptr;
    g_object_get(webrtc, remote ? "remote-description" : "local-description", &d, nullptr);
    auto out = describe(d);
    if (d) {
        gst_webrtc_session_description_free(d);
    }
    return out;
}

SignalingState heldSignalingState(GstElement* webrtc)
{
    GstWebRTCSignalingState s = GST_WEBRTC_SIGNALING_STATE_STABLE;
    g_object_get(webrtc, "signaling-state", &s, nullptr);
    return signalingStateFromGst(int(s));
}

} // namespace vornix::media
