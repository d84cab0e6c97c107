/*
 * Picks a VP9 encoder's thread and tile-column counts from the picture size and the processor
 * count, and applies them as the stream's format changes. A probe on the encoder's sink pad reads
 * the size from each caps event, asks vp9ThreadsFor() for the pair and sets the encoder's
 * properties when it differs from the last one. The probe returns OK on every path, so no event is
 * held back.
 */
#include "VornixCore/media/EncoderThreads.h"

#include "Platform/Processors.h"
#include "VornixCore/events/VUru.h"
#include "VornixCore/media/gst/GstSupport.h"

#include <gst/gst.h>
#include <gst/video/video.h>

#include <algorithm>

namespace vornix::media {

Vp9Threads vp9ThreadsFor(int width, int height, unsigned usableProcessors)
{
    // Negative sizes count as 0, and the product is taken in 64 bits so that large pictures do not
    // overflow an int.
    const long long pixels = static_cast<long long>(std::max(width, 0)) * std::max(height, 0);
    int threads = 8;
    if (width < 640) {
        threads = 1;
    } else if (pixels <= 1280LL * 720) {
        threads = 2;
    } else if (pixels <= 1920LL * 1080) {
        threads = 4;
    }
    // A processor count of 0 still gives one thread; with three, the 4 for a 1920x1080 picture
    // becomes 3.
    threads = std::clamp(threads, 1, std::max(1, static_cast<int>(std::min(usableProcessors, 8u))));
    // A tile is at least 256 pixels wide; one column per thread as far as the width allows.
    int tiles = 0;
    // Counts the exponent, not the columns: 1920 wide with 4 threads stops at 2 (four columns),
    // with 3 threads at 1 (two columns).
    while ((2 << tiles) <= threads && (256 << (tiles + 1)) <= width) {
        ++tiles;
    }
    return {threads, tiles};
}

namespace {

struct Fitting {
    std::string label;
    // No computed pair holds -1, so the first readable video caps always count as a change.
    Vp9Threads current{-1, -1}; // streaming thread only
};

} // namespace

void fitVp9ThreadsToPictures(GstElement* encoder, const std::string& label)
{
    gst::ObjectPtr<GstPad> sink(gst_element_get_static_pad(encoder, "sink"));
    if (!sink) {
        return;
    }
    gst_pad_add_probe(
        sink.get(), GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM,
        [](GstPad* pad, GstPadProbeInfo* info, gpointer data) {
            GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
            if (GST_EVENT_TYPE(event) != GST_EVENT_CAPS) {
                return GST_PAD_PROBE_OK;
            }
            GstCaps* caps = nullptr;
            gst_event_parse_caps(event, &caps);
            GstVideoInfo video;
            if (!caps || !gst_video_info_from_caps(&video, caps)) {
                return GST_PAD_PROBE_OK;
            }
            auto* fitting = static_cast<Fitting*>(data);
            const Vp9Threads wanted = vp9ThreadsFor(GST_VIDEO_INFO_WIDTH(&video), GST_VIDEO_INFO_HEIGHT(&video),
                                                    platform::usableProcessors());
            // Sizes that share a pair change nothing: with two or more processors, 1280x720 and
            // 1024x576 both give two threads and two columns.
            if (wanted == fitting->current) {
                return GST_PAD_PROBE_OK;
            }
            fitting->current = wanted;
            if (GstElement* element = gst_pad_get_parent_element(pad)) {
                // Set before the caps reach the encoder, which starts anew with them.
                g_object_set(element, "threads", wanted.threads, "tile-columns", wanted.tileColumnsLog2, nullptr);
                gst_object_unref(element);
            }
            VUru::log(QStringLiteral("[WebRTC] %1 encoder threads %2, tile columns %3 for %4x%5")
                          .arg(QString::fromStdString(fitting->label))
                          .arg(wanted.threads)
                          .arg(1 << wanted.tileColumnsLog2)
                          .arg(GST_VIDEO_INFO_WIDTH(&video))
                          .arg(GST_VIDEO_INFO_HEIGHT(&video)));
            return GST_PAD_PROBE_OK;
        },
        new Fitting{label}, [](gpointer p) { delete static_cast<Fitting*>(p); });
}

} // namespace vornix::media
