/*
 * Fans each video frame out to in-process callbacks and to GStreamer source bins built for peer
 * pipelines. The producer's thread copies both lists under the lock, then calls the callbacks and
 * pushes into the bins with the lock released. A bin belongs to the pipeline that takes it; only a
 * weak reference to its appsrc stays here, so a bin that has gone is noticed at the next delivered
 * frame and its entry dropped.
 */
#include "VornixCore/media/video/LocalVideoTrack.h"

#include "VornixCore/media/audio/GstHelpers.h"

#include <gst/app/gstappsrc.h>

#include <vector>

namespace vornix::media {

LocalVideoTrack::LocalVideoTrack(QString trackId, int sendWidth, int sendHeight, int sendFps)
    : m_trackId(std::move(trackId))
    , m_sendWidth(sendWidth)
    , m_sendHeight(sendHeight)
    , m_sendFps(sendFps)
{
}

LocalVideoTrack::~LocalVideoTrack() = default;

void LocalVideoTrack::deliver(const VideoFramePtr& frame)
{
    if (!frame || !m_enabled.load()) {
        return;
    }
    // Copies are used so that a sink may call addSink() or removeSink() without deadlocking on
    // m_lock.
    std::vector<std::shared_ptr<FrameSink>> sinks;
    std::vector<std::shared_ptr<SendSource>> sources;
    {
        std::lock_guard guard(m_lock);
        for (const auto& [token, sink] : m_sinks) {
            sinks.push_back(sink);
        }
        sources = m_sendSources;
    }
    for (const auto& sink : sinks) {
        (*sink)(frame);
    }
    bool pruned = false;
    for (const auto& source : sources) {
        if (!source->push(*frame)) {
            pruned = true;
        }
    }
    // Tests the weak references again under the lock, since createSendSource() may have added
    // entries after the copy was taken.
    if (pruned) {
        std::lock_guard guard(m_lock);
        std::erase_if(m_sendSources, [](const std::shared_ptr<SendSource>& s) {
            GObject* o = static_cast<GObject*>(g_weak_ref_get(&s->appsrc));
            if (o != nullptr) {
                g_object_unref(o);
            }
            return o == nullptr;
        });
    }
    m_delivered.fetch_add(1);
}

int LocalVideoTrack::addSink(FrameSink sink)
{
    std::lock_guard guard(m_lock);
    // Tokens are not reused, so removing a stale one does nothing.
    const int token = m_nextToken++;
    m_sinks.emplace(token, std::make_shared<FrameSink>(std::move(sink)));
    return token;
}

void LocalVideoTrack::removeSink(int token)
{
    // Does not wait for a deliver() in progress, which may still call this sink from its copy.
    std::lock_guard guard(m_lock);
    m_sinks.erase(token);
}

LocalVideoTrack::SendSource::~SendSource()
{
    g_weak_ref_clear(&appsrc);
    if (caps != nullptr) {
        gst_caps_unref(caps);
    }
}

bool LocalVideoTrack::SendSource::push(const VideoFrame& frame)
{
    // Yields a strong reference, which each later return path must release.
    auto* element = static_cast<GstElement*>(g_weak_ref_get(&appsrc));
    if (element == nullptr) {
        return false; // its pipeline is gone
    }
    // Frames faster than the send rate are skipped here (the producer's stamps are not kept, so
    // a rate element downstream could not do it).
    const qint64 now = g_get_monotonic_time() * 1000;
    if (lastPushNs != 0 && now - lastPushNs < minIntervalNs) {
        gst_object_unref(element);
        // A skipped frame still reports true, as false would mark the source for pruning.
        return true;
    }
    lastPushNs = now;
    GstCaps* frameCaps = frame.makeCaps();
    if (caps == nullptr || !gst_caps_is_equal(caps, frameCaps)) {
        gst_app_src_set_caps(GST_APP_SRC(element), frameCaps);
        gst_caps_replace(&caps, frameCaps);
    }
    gst_caps_unref(frameCaps);
    // The frame's buffer is shared with other receivers, so the timestamps are cleared on a copy;
    // without them, do-timestamp stamps it on arrival. The push takes ownership of the copy.
    GstBuffer* buffer = gst_buffer_copy(frame.buffer());
    GST_BUFFER_PTS(buffer) = GST_CLOCK_TIME_NONE;
    GST_BUFFER_DTS(buffer) = GST_CLOCK_TIME_NONE;
    gst_app_src_push_buffer(GST_APP_SRC(element), buffer);
    gst_object_unref(element);
    return true;
}

GstElement* LocalVideoTrack::createSendSource()
{
    if (!ensureGstInitialized()) {
        return nullptr;
    }
    GstElement* bin = gst_bin_new(nullptr);
    GstElement* src = makeGstElement("appsrc");
    GstElement* convert = makeGstElement("videoconvert");
    GstElement* scale = makeGstElement("videoscale");
    GstElement* caps = makeGstElement("capsfilter");
    if (!src || !convert || !scale || !caps) {
        discardGstElements({src, convert, scale, caps, bin});
        return nullptr;
    }
    // With two buffers at most and the leaky type below, a slow pipeline loses its oldest queued
    // frames instead of blocking the producer.
    g_object_set(src, "is-live", TRUE, "do-timestamp", TRUE, "format", GST_FORMAT_TIME, "block", FALSE, "max-buffers",
                 static_cast<guint64>(2), nullptr);
    gst_util_set_object_arg(G_OBJECT(src), "leaky-type", "downstream");
    g_object_set(scale, "add-borders", TRUE, nullptr);
    GstCaps* out = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "I420", "width", G_TYPE_INT, m_sendWidth,
                                       "height", G_TYPE_INT, m_sendHeight, "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1,
                                       nullptr);
    g_object_set(caps, "caps", out, nullptr);
    gst_caps_unref(out);
    gst_bin_add_many(GST_BIN(bin), src, convert, scale, caps, nullptr);
    gst_element_link_many(src, convert, scale, caps, nullptr);
    GstPad* target = gst_element_get_static_pad(caps, "src");
    gst_element_add_pad(bin, gst_ghost_pad_new("src", target));
    gst_object_unref(target);

    auto source = std::make_shared<SendSource>();
    // The 2 ms slack tolerates jitter: at 30 fps the interval is 31,333,333 ns, so a frame
    // arriving after 33 ms still passes. A rate of zero or less means no limit.
    source->minIntervalNs = m_sendFps > 0 ? 1'000'000'000LL / m_sendFps - 2'000'000 : 0;
    g_weak_ref_set(&source->appsrc, src);
    std::lock_guard guard(m_lock);
    m_sendSources.push_back(std::move(source));
    return bin;
}

} // namespace vornix::media
