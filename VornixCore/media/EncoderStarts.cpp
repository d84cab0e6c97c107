/*
 * Follows a video encoder from its two ends with pad probes that share one EncoderStarts object.
 * The probe on the sink pad notes each new input format and, when it has the awaited size, passes
 * the waiting request to the main thread, where the send branch warms the encoder up. The blank
 * picture made for that carries a timestamp of its own, by which the probe on the source pad knows
 * it again, reports the encoder ready and drops it. Atomics carry the state between the threads.
 */
#include "VornixCore/media/EncoderStarts.h"

#include "VornixCore/media/SendBranch.h"

#include "Platform/Log.h"
#include "Platform/MainQueue.h"
#include "VornixCore/media/gst/GstSupport.h"
#include "VornixCore/media/stats/FrameTrace.h"

#include <gst/gst.h>
#include <gst/video/video.h>

#include <cstring>

namespace vornix::media {

struct EncoderStarts::Probes {
    using Held = std::shared_ptr<EncoderStarts>;

    static GstPadProbeReturn input(GstPad*, GstPadProbeInfo* info, gpointer data)
    {
        EncoderStarts& start = **static_cast<Held*>(data);
        GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
        if (GST_EVENT_TYPE(event) != GST_EVENT_CAPS) {
            return GST_PAD_PROBE_OK;
        }
        GstCaps* caps = nullptr;
        gst_event_parse_caps(event, &caps);
        // Whole caps are compared, so a change of frame rate alone counts as a start too.
        if (!caps || (start.m_lastCaps && gst_caps_is_equal(caps, start.m_lastCaps))) {
            return GST_PAD_PROBE_OK; // the same format again starts nothing
        }
        gst_caps_replace(&start.m_lastCaps, caps);
        GstVideoInfo video;
        // Caps that give no video info leave the former size in place, but still count as a start.
        if (gst_video_info_from_caps(&video, caps)) {
            start.width.store(GST_VIDEO_INFO_WIDTH(&video));
            start.height.store(GST_VIDEO_INFO_HEIGHT(&video));
        }
        // Counted after the size is stored, so whoever sees the new count does not read the size
        // before it.
        start.starts.fetch_add(1);
        platform::Log::print(QStringLiteral("[WebRTC] %1 encoder starts for %2x%3")
                                 .arg(QString::fromStdString(start.label))
                                 .arg(start.width.load())
                                 .arg(start.height.load()));
        // A waiting width of 0 means no request. With 1280x720 awaited, caps for 640x360 leave the
        // request waiting; caps for 1280x720 release it.
        if (start.waitingEncodedWidth.load() == start.width.load()
            && start.waitingEncodedHeight.load() == start.height.load() && start.waitingWidth.load() > 0) {
            // Taking the request by exchange lets it go out once, even if further caps of that
            // size follow.
            const int width = start.waitingWidth.exchange(0);
            const int height = start.waitingHeight.exchange(0);
            // The blank picture goes in from the main thread, which owns the branch.
            platform::MainQueue::async([weak = start.m_branch, width, height] {
                if (const auto branch = weak.lock()) {
                    branch->warmUpEncoder(width, height);
                }
            });
        }
        return GST_PAD_PROBE_OK;
    }

    static GstPadProbeReturn output(GstPad*, GstPadProbeInfo* info, gpointer data)
    {
        EncoderStarts& start = **static_cast<Held*>(data);
        GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
        // Real pictures differ from the blank one by timestamp, so they pass even while the
        // warm-up is pending.
        if (!start.warmUpPending.load() || !buffer || GST_BUFFER_PTS(buffer) != kWarmUpPts) {
            return GST_PAD_PROBE_OK;
        }
        start.warmUpPending.store(false);
        platform::Log::print(QStringLiteral("[WebRTC] %1 encoder ready for %2x%3")
                                 .arg(QString::fromStdString(start.label))
                                 .arg(start.width.load())
                                 .arg(start.height.load()));
        if (start.screen) {
            frametrace::mark("encoderReady");
        }
        return GST_PAD_PROBE_DROP; // the blank picture never reaches the payloader
    }
};

EncoderStarts::EncoderStarts(std::string label_, bool screen_, std::weak_ptr<VideoSendBranch> branch)
    : label(std::move(label_))
    , screen(screen_)
    , m_branch(std::move(branch))
{
}

EncoderStarts::~EncoderStarts()
{
    if (m_lastCaps) {
        gst_caps_unref(m_lastCaps);
    }
}

void EncoderStarts::watch(GstElement* encoder, const std::shared_ptr<EncoderStarts>& starts)
{
    const auto probe = [&](const char* padName, GstPadProbeType type, GstPadProbeCallback callback) {
        gst::ObjectPtr<GstPad> pad(gst_element_get_static_pad(encoder, padName));
        if (pad) {
            // Each probe owns its own shared reference, freed with the probe, so the state
            // outlives its owner while a pad can still call in.
            gst_pad_add_probe(pad.get(), type, callback, new Probes::Held(starts),
                              [](gpointer p) { delete static_cast<Probes::Held*>(p); });
        }
    };
    probe("sink", GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, Probes::input);
    probe("src", GST_PAD_PROBE_TYPE_BUFFER, Probes::output);
}

// The caller owns the returned buffer; null when the size is refused or memory cannot be had or
// mapped.
GstBuffer* EncoderStarts::blankPicture(int width, int height)
{
    GstVideoInfo info;
    if (!gst_video_info_set_format(&info, GST_VIDEO_FORMAT_I420, guint(width), guint(height))) {
        return nullptr;
    }
    GstBuffer* blank = gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&info), nullptr);
    GstMapInfo map;
    if (!blank || !gst_buffer_map(blank, &map, GST_MAP_WRITE)) {
        if (blank) {
            gst_buffer_unref(blank);
        }
        return nullptr;
    }
    // Black in video range: luma 16, chroma 128.
    const std::size_t luma = GST_VIDEO_INFO_PLANE_OFFSET(&info, 1);
    // The second plane's offset is the luma size: at 640x360, 230400 bytes of 16, then 115200 of
    // 128.
    std::memset(map.data, 16, luma);
    std::memset(map.data + luma, 128, map.size - luma);
    gst_buffer_unmap(blank, &map);
    GST_BUFFER_PTS(blank) = kWarmUpPts;
    GST_BUFFER_DTS(blank) = kWarmUpPts;
    GST_BUFFER_DURATION(blank) = GST_SECOND / 30;
    return blank;
}

} // namespace vornix::media
