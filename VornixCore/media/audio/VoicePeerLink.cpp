// A peer's voice link: the samples it moves on the streaming threads, and the elements it makes for
// the peer's own pipeline.
#include "VornixCore/media/audio/VoicePeerLinkState.h"

#include "VornixCore/media/gst/GstSupport.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>

namespace vornix::media {

GstCaps* voiceCaps()
{
    return gst_caps_from_string(kVoiceCapsText);
}

GstElement* makeVoiceAppSrc(const char* name)
{
    GstElement* src = gst::make("appsrc", name);
    if (src == nullptr) {
        return nullptr;
    }
    GstCaps* caps = voiceCaps();
    // Buffers arrive already stamped, so do-timestamp is off, and block is off so that a push does
    // not hold up the streaming thread of the other pipeline. The limit is 48000 * 2 / 5 = 19200
    // bytes, which at 2 bytes per mono sample is 200 ms. The cast is needed because the variadic
    // call does not convert the number to the property's 64-bit type.
    g_object_set(src, "caps", caps, "is-live", TRUE, "do-timestamp", FALSE, "format", GST_FORMAT_TIME, "block", FALSE,
                 "max-bytes", static_cast<guint64>(kVoiceSampleRate * 2 / 5), nullptr);
    gst_util_set_object_arg(G_OBJECT(src), "leaky-type", "downstream");
    gst_caps_unref(caps);
    return src;
}

void setRef(GstElement*& slot, GstElement* value)
{
    // The new reference is taken before the old one is dropped, so storing the element already in
    // the slot cannot free it. The slots in a link's state need the state's lock held by the
    // caller.
    if (value != nullptr) {
        gst_object_ref(value);
    }
    if (slot != nullptr) {
        gst_object_unref(slot);
    }
    slot = value;
}

namespace {

gpointer holdState(const LinkStatePtr& state)
{
    // GStreamer carries a bare pointer, which counts no references, so a heap copy of the
    // shared_ptr does; releaseState deletes that copy.
    return new LinkStatePtr(state);
}

void releaseState(gpointer data)
{
    delete static_cast<LinkStatePtr*>(data);
}

// Engine side: the processed microphone for one peer leaves here.
GstFlowReturn onCapturedSample(GstAppSink* sink, gpointer data)
{
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (sample == nullptr) {
        // A null sample means the stream ended or is stopping, which is not reported as an error.
        return GST_FLOW_OK;
    }
    auto& state = *static_cast<LinkStatePtr*>(data);
    GstElement* target = nullptr;
    {
        // The lock covers just the taking of a reference. The push runs outside it, so a detach
        // does not wait for the push, and the element stays alive even if the slot is emptied
        // meanwhile.
        std::lock_guard guard(state->lock);
        if (state->peerSendSrc != nullptr) {
            target = GST_ELEMENT(gst_object_ref(state->peerSendSrc));
        }
    }
    if (target != nullptr) {
        // The mute flag is read for each buffer, so a change takes effect from the next one.
        // Without a copy, nothing is pushed.
        if (GstBuffer* copy =
                restampedCopy(gst_sample_get_buffer(sample), state->muted.load(), target, state->sendStamps)) {
            // The push takes ownership of the copy, so it is not released here.
            gst_app_src_push_buffer(GST_APP_SRC(target), copy);
        }
        gst_object_unref(target);
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

// Peer side: the peer's decoded audio enters the shared mixer here.
GstFlowReturn onReceivedSample(GstAppSink* sink, gpointer data)
{
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (sample == nullptr) {
        return GST_FLOW_OK;
    }
    auto& state = *static_cast<LinkStatePtr*>(data);
    GstElement* target = nullptr;
    {
        std::lock_guard guard(state->lock);
        if (state->mixerSrc != nullptr) {
            target = GST_ELEMENT(gst_object_ref(state->mixerSrc));
        }
    }
    if (target != nullptr) {
        // Mute concerns the outgoing voice, so it is fixed to false in this direction.
        if (GstBuffer* copy = restampedCopy(gst_sample_get_buffer(sample), false, target, state->receiveStamps)) {
            gst_app_src_push_buffer(GST_APP_SRC(target), copy);
        }
        gst_object_unref(target);
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

void attachSinkCallbacks(GstElement* appsink, GstFlowReturn (*fn)(GstAppSink*, gpointer), const LinkStatePtr& state)
{
    // Zeroed so that the unused callbacks are null. GStreamer copies the struct, so a local one is
    // enough.
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = fn;
    gst_app_sink_set_callbacks(GST_APP_SINK(appsink), &callbacks, holdState(state), releaseState);
}

} // namespace

void attachCapturedSamples(GstElement* appsink, const LinkStatePtr& state)
{
    attachSinkCallbacks(appsink, &onCapturedSample, state);
}

GstElement* VoicePeerLink::createSendSource()
{
    GstElement* src = makeVoiceAppSrc(nullptr);
    if (src == nullptr) {
        return nullptr;
    }
    std::lock_guard guard(m_state->lock);
    // The slot adds its own reference and leaves the element floating for the caller's bin to
    // take. A second call replaces the slot, after which the earlier source gets no more samples.
    setRef(m_state->peerSendSrc, src);
    return src;
}

GstElement* VoicePeerLink::createReceiveSink()
{
    GstElement* bin = gst_bin_new(nullptr);
    GstElement* convert = gst::make("audioconvert");
    GstElement* resample = gst::make("audioresample");
    GstElement* sink = gst::make("appsink");
    if (convert == nullptr || resample == nullptr || sink == nullptr) {
        // Nothing is in the bin yet, so the parts have to be dropped separately from it.
        gst::discard({convert, resample, sink, bin});
        return nullptr;
    }
    GstCaps* caps = voiceCaps();
    // sync off passes samples on as they arrive. When 20 buffers are waiting the oldest is
    // dropped, so the peer's pipeline is not blocked.
    g_object_set(sink, "caps", caps, "sync", FALSE, "async", FALSE, "max-buffers", 20u, "drop", TRUE, nullptr);
    gst_caps_unref(caps);
    gst::addChain(bin, {convert, resample, sink}, QStringLiteral("[Audio] received voice"));
    GstPad* target = gst_element_get_static_pad(convert, "sink");
    // The ghost pad lets the peer's pipeline link to the bin as if it were a single sink.
    gst_element_add_pad(bin, gst_ghost_pad_new("sink", target));
    gst_object_unref(target);
    attachSinkCallbacks(sink, &onReceivedSample, m_state);
    return bin;
}

void VoicePeerLink::setSendMuted(bool muted)
{
    m_state->muted.store(muted);
}
bool VoicePeerLink::isSendMuted() const
{
    return m_state->muted.load();
}

} // namespace vornix::media
