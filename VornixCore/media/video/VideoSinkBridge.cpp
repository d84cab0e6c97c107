/*
 * Connects an appsink to a weakly held renderer through a small state block that belongs to the
 * sink. Each new sample is wrapped as a VideoFrame on the streaming thread, then passed on,
 * preceded by setSize if its dimensions differ from the last ones seen. retarget swaps the
 * renderer in that same block, under the same lock.
 */
#include "VornixCore/media/video/VideoSinkBridge.h"

#include "VornixCore/media/gst/GstSupport.h"

#include <gst/app/gstappsink.h>

#include <mutex>

namespace vornix::media {

namespace {
struct BridgeState {
    std::mutex lock;
    std::weak_ptr<VideoFrameRenderer> renderer;
    // The last size seen; 0x0 makes the next usable frame announce its size.
    int width = 0;
    int height = 0;
};

GstFlowReturn onSample(GstAppSink* sink, gpointer data)
{
    GstSample* sample = gst_app_sink_pull_sample(sink);
    // A null sample means the stream ended or the sink stopped, which is not an error here.
    if (sample == nullptr) {
        return GST_FLOW_OK;
    }
    auto* state = static_cast<BridgeState*>(data);
    std::shared_ptr<VideoFrameRenderer> renderer;
    bool sizeChanged = false;
    auto frame = VideoFrame::fromSample(sample);
    {
        std::lock_guard guard(state->lock);
        // Only the pointer is taken under the lock. The renderer is called after release, so it
        // cannot hold up retarget, though a delivery already under way may still reach the
        // previous renderer.
        renderer = state->renderer.lock();
        if (frame && (frame->width() != state->width || frame->height() != state->height)) {
            state->width = frame->width();
            state->height = frame->height();
            sizeChanged = true;
        }
    }
    if (renderer && frame) {
        if (sizeChanged) {
            renderer->setSize(QSizeF(frame->width(), frame->height()));
        }
        renderer->renderFrame(frame);
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}
} // namespace

GstElement* VideoSinkBridge::createSink(const std::weak_ptr<VideoFrameRenderer>& renderer)
{
    GstElement* sink = gst::make("appsink");
    if (sink == nullptr) {
        return nullptr;
    }
    GstCaps* caps = gst_caps_from_string("video/x-raw,format={NV12,I420,BGRA,BGRx}");
    // Only the newest frame matters: a slow renderer drops, never queues.
    g_object_set(sink, "caps", caps, "sync", FALSE, "max-buffers", 1u, "drop", TRUE, nullptr);
    gst_caps_unref(caps);
    auto* state = new BridgeState;
    state->renderer = renderer;
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = &onSample;
    // The sink now owns the state and deletes it with its callbacks. The object data below is a
    // borrowed pointer for retarget, so installing other callbacks would leave it dangling.
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, state,
                               [](gpointer p) { delete static_cast<BridgeState*>(p); });
    g_object_set_data(G_OBJECT(sink), "vornix-bridge", state);
    return sink;
}

void VideoSinkBridge::retarget(GstElement* sink, const std::weak_ptr<VideoFrameRenderer>& renderer)
{
    if (sink == nullptr) {
        return;
    }
    auto* state = static_cast<BridgeState*>(g_object_get_data(G_OBJECT(sink), "vornix-bridge"));
    if (state == nullptr) {
        return;
    }
    std::lock_guard guard(state->lock);
    state->renderer = renderer;
    // Clearing the size ensures the new renderer gets setSize before its first frame, even if the
    // video's dimensions have not changed.
    state->width = 0;
    state->height = 0;
}

} // namespace vornix::media
