/*
 * Turns webrtcbin's signals and the pipeline's bus messages into calls on one listener on the main
 * thread. Each handler copies what it needs out of GStreamer's data while still on the emitting
 * thread, then posts a small call that carries the copy. Only weak pointers to the listener are
 * kept, so a handler never prolongs its life, and a call that arrives after it has gone does
 * nothing.
 */
#include "VornixCore/media/connection/WebrtcbinEvents.h"

#include "Platform/MainQueue.h"
#include "VornixCore/events/VUru.h"
#include "VornixCore/media/gst/GstSupport.h"

#include <gst/webrtc/webrtc.h>

namespace vornix::media {

namespace {

using Listener = std::weak_ptr<WebrtcbinListener>;

// Hops to the main thread and calls `fn` with the listener while it lives.
template <typename Fn>
void toListener(const Listener& listener, Fn fn)
{
    // The weak pointer is locked inside the posted call, not before it, so a listener destroyed
    // while the call waits is skipped; once locked, it stays alive until fn returns.
    platform::MainQueue::runOrPost([listener, fn = std::move(fn)]() mutable {
        if (auto l = listener.lock()) {
            fn(*l);
        }
    });
}

} // namespace

SignalingState signalingStateFromGst(int gstState)
{
    switch (GstWebRTCSignalingState(gstState)) {
    case GST_WEBRTC_SIGNALING_STATE_STABLE: return SignalingState::Stable;
    case GST_WEBRTC_SIGNALING_STATE_CLOSED: return SignalingState::Closed;
    case GST_WEBRTC_SIGNALING_STATE_HAVE_LOCAL_OFFER: return SignalingState::HaveLocalOffer;
    case GST_WEBRTC_SIGNALING_STATE_HAVE_REMOTE_OFFER: return SignalingState::HaveRemoteOffer;
    case GST_WEBRTC_SIGNALING_STATE_HAVE_LOCAL_PRANSWER: return SignalingState::HaveLocalPrAnswer;
    case GST_WEBRTC_SIGNALING_STATE_HAVE_REMOTE_PRANSWER: return SignalingState::HaveRemotePrAnswer;
    }
    // Reached only for a number outside the enum, which is then taken as stable.
    return SignalingState::Stable;
}

std::vector<unsigned long> connectWebrtcbinSignals(GstElement* webrtc, Listener listener)
{
    std::vector<unsigned long> ids;
    auto add = [&](const char* signal, GCallback cb) {
        // Each handler gets its own heap copy of the weak pointer, passed back to it as the last
        // argument.
        ids.push_back(gst::connect(webrtc, signal, cb, new Listener(listener)));
    };
    // The plus sign turns the captureless lambda into a plain function pointer, which a GObject
    // callback has to be.
    add("on-negotiation-needed", gst::callback(+[](GstElement*, Listener* l) {
            toListener(*l, [](WebrtcbinListener& x) { x.webrtcbinNegotiationNeeded(); });
        }));
    add("on-ice-candidate", gst::callback(+[](GstElement*, guint mline, gchar* candidate, Listener* l) {
            // An empty candidate marks the end of gathering and is not passed on; the listener
            // learns of that through the gathering state.
            if (!candidate || !*candidate) {
                return;
            }
            // The text is copied here because the signal's string need not outlast the emission,
            // while the call may run later.
            IceCandidate c{QString::fromUtf8(candidate), static_cast<std::int32_t>(mline), std::nullopt};
            toListener(*l, [c](WebrtcbinListener& x) { x.webrtcbinIceCandidate(c); });
        }));
    add("notify::ice-gathering-state", gst::callback(+[](GstElement* wb, GParamSpec*, Listener* l) {
            GstWebRTCICEGatheringState s = GST_WEBRTC_ICE_GATHERING_STATE_NEW;
            // A notify signal carries only the property's description, so the value is read from
            // the element. It is the state at this moment, which may already be newer than the
            // change that raised the signal.
            g_object_get(wb, "ice-gathering-state", &s, nullptr);
            // Casting by number holds only while IceGatheringState numbers its states as GStreamer
            // does; the connection state below depends on the same match. The signalling state is
            // mapped by name instead.
            const auto state = static_cast<IceGatheringState>(int(s));
            toListener(*l, [state](WebrtcbinListener& x) { x.webrtcbinIceGatheringState(state); });
        }));
    add("notify::ice-connection-state", gst::callback(+[](GstElement* wb, GParamSpec*, Listener* l) {
            GstWebRTCICEConnectionState s = GST_WEBRTC_ICE_CONNECTION_STATE_NEW;
            g_object_get(wb, "ice-connection-state", &s, nullptr);
            const auto state = static_cast<IceConnectionState>(int(s));
            toListener(*l, [state](WebrtcbinListener& x) { x.webrtcbinIceConnectionState(state); });
        }));
    add("notify::signaling-state", gst::callback(+[](GstElement* wb, GParamSpec*, Listener* l) {
            GstWebRTCSignalingState s = GST_WEBRTC_SIGNALING_STATE_STABLE;
            g_object_get(wb, "signaling-state", &s, nullptr);
            const auto state = signalingStateFromGst(int(s));
            toListener(*l, [state](WebrtcbinListener& x) { x.webrtcbinSignalingState(state); });
        }));
    add("on-data-channel", gst::callback(+[](GstElement*, GstWebRTCDataChannel* channel, Listener* l) {
            auto dc = DataChannel::wrap(channel);
            // The posted call shares ownership of the wrapper, so the channel object lasts until
            // the listener has had its chance to take it.
            toListener(*l, [dc](WebrtcbinListener& x) { x.webrtcbinDataChannel(dc); });
        }));
    return ids;
}

void watchPipelineBus(GstElement* pipeline, Listener listener)
{
    GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(pipeline));
    // A sync handler runs on whichever thread posts the message, so it must not block or touch
    // main-thread state directly.
    gst_bus_set_sync_handler(
        bus,
        [](GstBus*, GstMessage* msg, gpointer user) -> GstBusSyncReply {
            if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_LATENCY) {
                // Passed on because dropping the message leaves nobody else to react to it; the
                // listener has to start the recalculation.
                toListener(*static_cast<Listener*>(user), [](WebrtcbinListener& x) { x.pipelineLatencyChanged(); });
                gst_message_unref(msg);
                return GST_BUS_DROP;
            }
            const bool error = GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ERROR;
            if (error || GST_MESSAGE_TYPE(msg) == GST_MESSAGE_WARNING) {
                // Both strings are copied out before the message is released below, since its
                // source may go with it.
                const QString element = QString::fromUtf8(GST_OBJECT_NAME(GST_MESSAGE_SRC(msg)));
                const QString text = gst::messageText(msg);
                VUru::log(
                    QStringLiteral("[WebRTC] pipeline %1 from %2: %3").arg(error ? "error" : "warning", element, text));
                if (error) {
                    const PipelineError e{element, text};
                    toListener(*static_cast<Listener*>(user), [e](WebrtcbinListener& x) { x.pipelineError(e); });
                }
            }
            // A dropping sync handler owns the message; each one holds its source element (and so
            // the webrtcbin and its pipeline) until it is freed.
            gst_message_unref(msg);
            return GST_BUS_DROP;
        },
        new Listener(std::move(listener)), [](gpointer p) { delete static_cast<Listener*>(p); });
    // Releases only the reference taken above; the pipeline keeps the bus, and the handler stays
    // installed on it.
    gst_object_unref(bus);
}

} // namespace vornix::media
