/*
 * Builds a complete sender-to-receiver WebRTC call inside one process, so that code reading real
 * webrtcbin statistics or encoder state has a live connection to work on. The constructor parses
 * the pipeline and connects the signals; start() then sets everything moving. From there the
 * callbacks drive each other: negotiation-needed on "a" leads to an offer, the offer to an answer
 * from "b", and candidates cross over as they are found. Once media arrives, the pad callback
 * attaches decoders to "b" and raises the atomic counters, which a test thread can poll to learn
 * that the call is up.
 */
#pragma once
// Two webrtcbins in one pipeline, connected over loopback: "a" sends an Opus line and a screen-like
// 1080p video line, "b" receives and decodes both. Signalling is in-process. Only 127.0.0.1 is
// gathered and UPnP is off, so no packet leaves the machine.
#include <gst/gst.h>
#define GST_USE_UNSTABLE_API
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include <atomic>
#include <mutex>
#include <string>

namespace vornix::media::test {

// The signal handlers and promises hold a raw pointer to this object, so it must stay at one
// address while the pipeline runs. The atomic members already rule out copying and moving.
class WebrtcbinPair {
public:
    // Only picks the receive chain in onPadAdded; it must name the same codec that the videoBranch
    // string encodes.
    enum class Codec { h264, vp8 };

    // `videoBranch` takes the raw 1080p test picture to "a." (encoder, payloader, caps), e.g.
    // "x264enc name=venc ... ! rtph264pay pt=96 ! application/x-rtp,...,payload=96 ! a. ".
    WebrtcbinPair(const std::string& videoBranch, Codec codec) : m_codec(codec)
    {
        if (!gst_is_initialized()) {
            gst_init(nullptr, nullptr);
        }
        // The two-buffer leaky queue drops old frames when the encoder falls behind, so a slow
        // encoder doesn't hold up the live source. videoBranch is appended as is and has to end by
        // linking to "a.".
        const std::string desc =
            "webrtcbin name=a bundle-policy=max-bundle webrtcbin name=b bundle-policy=max-bundle "
            "audiotestsrc is-live=true wave=ticks ! audioconvert ! audioresample ! opusenc ! rtpopuspay pt=111 ! "
            "application/x-rtp,media=audio,encoding-name=OPUS,payload=111 ! a. "
            "videotestsrc is-live=true pattern=ball ! video/x-raw,format=I420,width=1920,height=1080,framerate=30/1 ! "
            "queue max-size-buffers=2 leaky=downstream ! "
            + videoBranch;
        GError* error = nullptr;
        pipeline = gst_parse_launch(desc.c_str(), &error);
        if (error) {
            // After a parse error a and b stay null and no signal is connected, so check
            // parseError before using either.
            parseError = error->message;
            g_error_free(error);
            return;
        }
        a = gst_bin_get_by_name(GST_BIN(pipeline), "a");
        b = gst_bin_get_by_name(GST_BIN(pipeline), "b");
        // Has to happen before the pipeline plays, since gathering uses the addresses known to the
        // agent at that time.
        loopbackOnly(a);
        loopbackOnly(b);
        // Connected on "a" alone: it is the side that offers, and "b" only answers.
        g_signal_connect(a, "on-negotiation-needed", G_CALLBACK(onNegotiationNeeded), this);
        g_signal_connect(a, "on-ice-candidate", G_CALLBACK(onCandidateA), this);
        g_signal_connect(b, "on-ice-candidate", G_CALLBACK(onCandidateB), this);
        g_signal_connect(b, "pad-added", G_CALLBACK(onPadAdded), this);
    }

    ~WebrtcbinPair()
    {
        // Elements must be in NULL before their last reference goes; this also stops the streaming
        // threads that call back into this object.
        if (pipeline) {
            gst_element_set_state(pipeline, GST_STATE_NULL);
        }
        if (a) {
            gst_object_unref(a);
        }
        if (b) {
            gst_object_unref(b);
        }
        if (GstElement* dec = receiveDecoder.load()) {
            gst_object_unref(dec);
        }
        if (pipeline) {
            gst_object_unref(pipeline);
        }
    }

    // True also covers an asynchronous state change, so it doesn't mean that the peers are
    // connected; wait on the pad counters for that.
    bool start() { return pipeline && gst_element_set_state(pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE; }

    // Blocks on the promise; the caller owns the reply (gst_structure_free).
    static GstStructure* getStats(GstElement* webrtc)
    {
        GstPromise* promise = gst_promise_new();
        g_signal_emit_by_name(webrtc, "get-stats", nullptr, promise);
        gst_promise_wait(promise);
        const GstStructure* reply = gst_promise_get_reply(promise);
        // The reply belongs to the promise and goes with it, hence the copy. The result is null
        // when the promise ended without a reply.
        GstStructure* copy = reply ? gst_structure_copy(reply) : nullptr;
        gst_promise_unref(promise);
        return copy;
    }

    // Returns a new reference that the caller must unref, or null if no element has that name.
    GstElement* element(const char* name) const { return gst_bin_get_by_name(GST_BIN(pipeline), name); }

    GstElement* pipeline = nullptr;
    GstElement* a = nullptr;
    GstElement* b = nullptr;
    std::string parseError;
    std::atomic<int> videoPadsAtB{0};
    std::atomic<int> audioPadsAtB{0};
    // Set once b decodes video: its decoder (for a receive-side probe).
    std::atomic<GstElement*> receiveDecoder{nullptr};

private:
    Codec m_codec;

    static void loopbackOnly(GstElement* webrtc)
    {
        GstWebRTCICE* ice = nullptr;
        g_object_get(webrtc, "ice-agent", &ice, nullptr);
        if (!ice) {
            return;
        }
        GObject* agent = nullptr;
        // The property is looked up first because reading one that the ICE object lacks would log
        // a GLib warning.
        if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "agent")) {
            g_object_get(ice, "agent", &agent, nullptr);
        }
        if (agent) {
            g_object_set(agent, "upnp", FALSE, nullptr);
            g_object_unref(agent);
        }
        gboolean ok = FALSE;
        g_signal_emit_by_name(ice, "add-local-ip-address", "127.0.0.1", &ok);
        gst_object_unref(ice);
    }

    static void onNegotiationNeeded(GstElement*, gpointer user)
    {
        auto* self = static_cast<WebrtcbinPair*>(user);
        GstPromise* promise = gst_promise_new_with_change_func(onOfferCreated, self, nullptr);
        g_signal_emit_by_name(self->a, "create-offer", nullptr, promise);
    }

    // Consumes the promise. The description is a copy that the caller frees, or null if there was
    // no reply or it lacks the field.
    static GstWebRTCSessionDescription* takeDescription(GstPromise* promise, const char* field)
    {
        const GstStructure* reply = gst_promise_get_reply(promise);
        GstWebRTCSessionDescription* desc = nullptr;
        if (reply) {
            gst_structure_get(reply, field, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &desc, nullptr);
        }
        gst_promise_unref(promise);
        return desc;
    }

    static void onOfferCreated(GstPromise* promise, gpointer user)
    {
        auto* self = static_cast<WebrtcbinPair*>(user);
        GstWebRTCSessionDescription* offer = takeDescription(promise, "offer");
        if (!offer) {
            return;
        }
        // No promise is passed, so nothing waits here; webrtcbin queues these requests in order,
        // and "b" has the offer before it is asked for an answer.
        g_signal_emit_by_name(self->a, "set-local-description", offer, nullptr);
        g_signal_emit_by_name(self->b, "set-remote-description", offer, nullptr);
        gst_webrtc_session_description_free(offer);
        GstPromise* answerPromise = gst_promise_new_with_change_func(onAnswerCreated, self, nullptr);
        g_signal_emit_by_name(self->b, "create-answer", nullptr, answerPromise);
    }

    static void onAnswerCreated(GstPromise* promise, gpointer user)
    {
        auto* self = static_cast<WebrtcbinPair*>(user);
        GstWebRTCSessionDescription* answer = takeDescription(promise, "answer");
        if (!answer) {
            return;
        }
        g_signal_emit_by_name(self->b, "set-local-description", answer, nullptr);
        g_signal_emit_by_name(self->a, "set-remote-description", answer, nullptr);
        gst_webrtc_session_description_free(answer);
    }

    static void onCandidateA(GstElement*, guint mline, gchar* candidate, gpointer user)
    {
        auto* self = static_cast<WebrtcbinPair*>(user);
        // The m-line index carries over unchanged because offer and answer list their media in the
        // same order.
        g_signal_emit_by_name(self->b, "add-ice-candidate", mline, candidate);
    }

    static void onCandidateB(GstElement*, guint mline, gchar* candidate, gpointer user)
    {
        auto* self = static_cast<WebrtcbinPair*>(user);
        g_signal_emit_by_name(self->a, "add-ice-candidate", mline, candidate);
    }

    // Decodes what b receives: VP8 through a named decoder, Opus into a fake sink.
    static void onPadAdded(GstElement*, GstPad* pad, gpointer user)
    {
        auto* self = static_cast<WebrtcbinPair*>(user);
        // webrtcbin also adds sink pads for media to be sent; received streams come as source
        // pads.
        if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) {
            return;
        }
        GstCaps* caps = gst_pad_get_current_caps(pad);
        if (!caps) {
            caps = gst_pad_query_caps(pad, nullptr);
        }
        const GstStructure* s = gst_caps_get_structure(caps, 0);
        const char* encoding = gst_structure_get_string(s, "encoding-name");
        // The encoding string lives inside the caps, so it is compared before they are released.
        // "OPUS" matches neither name and takes the audio chain.
        const bool video =
            encoding && (g_ascii_strcasecmp(encoding, "VP8") == 0 || g_ascii_strcasecmp(encoding, "H264") == 0);
        gst_caps_unref(caps);
        GError* error = nullptr;
        // TRUE exposes the queue's unlinked input as a ghost pad named "sink", which is fetched
        // below. async=false keeps a sink added this late from making the running pipeline wait
        // for preroll.
        GstElement* bin = gst_parse_bin_from_description(
            !video ? "queue ! rtpopusdepay ! opusdec ! fakesink sync=false async=false"
            : self->m_codec == Codec::vp8
                ? "queue ! rtpvp8depay ! vp8dec name=vdec ! fakesink sync=false async=false"
                : "queue ! rtph264depay ! avdec_h264 name=vdec ! fakesink sync=false async=false",
            TRUE, &error);
        if (error) {
            g_error_free(error);
            return;
        }
        gst_bin_add(GST_BIN(self->pipeline), bin);
        // A bin added to a running pipeline doesn't follow its state by itself; it is brought up
        // before linking so that the first buffers find it ready.
        gst_element_sync_state_with_parent(bin);
        GstPad* sink = gst_element_get_static_pad(bin, "sink");
        gst_pad_link(pad, sink);
        gst_object_unref(sink);
        if (video) {
            // Stored before the counter goes up, so a thread that sees videoPadsAtB at 1 also
            // finds the decoder set.
            self->receiveDecoder.store(gst_bin_get_by_name(GST_BIN(bin), "vdec"));
            ++self->videoPadsAtB;
        } else {
            ++self->audioPadsAtB;
        }
    }
};

} // namespace vornix::media::test
