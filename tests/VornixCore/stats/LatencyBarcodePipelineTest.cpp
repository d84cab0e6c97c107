// The latency barcode through real GStreamer frames: painted into a captured frame by the host,
// read back by the viewer from the same frame and after a colour conversion into the other
// pixel layout (what the encoder and decoder paths do to it).
#include "VornixCore/stats/LatencyMeasurement.h"

#include "Printers.h"
#include "support/ManualClock.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <gtest/gtest.h>

#include <string>

using namespace vornix::stats;

namespace {

// Runs a pipeline with an appsink named "sink" (and an appsrc named "src" fed with `input`,
// whose ownership is taken) and returns the first sample, or null.
GstSample* pullOne(const std::string& launch, GstBuffer* input = nullptr)
{
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(launch.c_str(), &error);
    if (error) {
        ADD_FAILURE() << launch << ": " << error->message;
        g_error_free(error);
        if (input) {
            gst_buffer_unref(input);
        }
        return nullptr;
    }
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    if (input) {
        GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
        gst_app_src_push_buffer(GST_APP_SRC(src), input);
        gst_app_src_end_of_stream(GST_APP_SRC(src));
        gst_object_unref(src);
    }
    GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 10 * GST_SECOND); // failure guard only
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
    return sample;
}

struct Frame {
    GstBuffer* buffer = nullptr; // writable, owned
    GstVideoInfo info;
    GstCaps* caps = nullptr;

    explicit Frame(GstSample* sample)
    {
        gst_video_info_init(&info);
        if (!sample) {
            return;
        }
        caps = gst_caps_ref(gst_sample_get_caps(sample));
        gst_video_info_from_caps(&info, caps);
        buffer = gst_buffer_copy_deep(gst_sample_get_buffer(sample));
        gst_sample_unref(sample);
    }
    ~Frame()
    {
        if (buffer) {
            gst_buffer_unref(buffer);
        }
        if (caps) {
            gst_caps_unref(caps);
        }
    }
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;
};

struct Conversion {
    const char* from;
    const char* to;
};

class LatencyBarcodePipeline : public ::testing::TestWithParam<Conversion> {
protected:
    static void SetUpTestSuite() { gst_init(nullptr, nullptr); }
};

} // namespace

TEST_P(LatencyBarcodePipeline, PaintedFrameReadsBackItsTickId)
{
    const Conversion c = GetParam();
    vornix::platform::ManualClock clock(LatencyMeasurement::dateFromAbsoluteTime(800000000.0));
    LatencyMeasurement viewer(clock);
    LatencyMeasurement sameLayoutViewer(clock); // reads the host's own layout
    LatencyMeasurement host(clock);

    // The viewer's tick 2650 (0xA5A: a mixed bit pattern) reaches the host.
    std::optional<LatencyMeasurement::Tick> tick;
    for (int i = 0; i < 2650; ++i) {
        clock.advance(2.0);
        tick = LatencyMeasurement::parseTick(*viewer.createTick()).toOptional();
        sameLayoutViewer.createTick();
    }
    ASSERT_EQ(tick->tickId, 2650u);
    host.setWatermarkTickId(tick->tickId);

    // A captured frame in the host's layout; the smpte pattern's top-left bar is neutral grey.
    Frame captured(pullOne(std::string("videotestsrc pattern=smpte num-buffers=1 ! video/x-raw,format=") + c.from
                           + ",width=64,height=48,framerate=30/1 ! appsink name=sink"));
    ASSERT_TRUE(captured.buffer);
    ASSERT_TRUE(host.paintWatermark(captured.buffer, &captured.info));
    EXPECT_FALSE(host.paintWatermark(captured.buffer, &captured.info)); // the id is used once

    // The same buffer read as it is.
    const auto same = sameLayoutViewer.checkFrame(captured.buffer, &captured.info);
    ASSERT_TRUE(same) << c.from;
    EXPECT_EQ(same->tickId, 2650u);

    // Converted into the viewer's layout, the frame completes the viewer's tick.
    gchar* caps = gst_caps_to_string(captured.caps);
    const std::string convert = std::string("appsrc name=src caps=\"") + caps
                                + "\" ! videoconvert ! video/x-raw,format=" + c.to + " ! appsink name=sink";
    g_free(caps);
    Frame received(pullOne(convert, gst_buffer_ref(captured.buffer)));
    ASSERT_TRUE(received.buffer);
    ASSERT_EQ(GST_VIDEO_INFO_FORMAT(&received.info), gst_video_format_from_string(c.to));
    clock.advance(0.120);
    const auto m = viewer.checkFrame(received.buffer, &received.info);
    ASSERT_TRUE(m) << c.from << " -> " << c.to;
    EXPECT_EQ(m->tickId, 2650u);
    EXPECT_NEAR(m->roundTripMs, 120.0, 1e-3);
    EXPECT_FALSE(viewer.checkFrame(received.buffer, &received.info));
}

INSTANTIATE_TEST_SUITE_P(Layouts, LatencyBarcodePipeline,
                         ::testing::Values(Conversion{"BGRx", "NV12"}, Conversion{"BGRA", "I420"},
                                           Conversion{"NV12", "BGRx"}, Conversion{"I420", "BGRA"},
                                           Conversion{"NV12", "I420"}, Conversion{"BGRx", "BGRA"}),
                         [](const ::testing::TestParamInfo<Conversion>& p) {
                             return std::string(p.param.from) + "_to_" + p.param.to;
                         });

TEST(LatencyBarcodePipelineFormats, OtherLayoutsAreNotPaintedAndTheIdIsSpent)
{
    gst_init(nullptr, nullptr);
    LatencyMeasurement host;
    Frame rgb(pullOne("videotestsrc num-buffers=1 ! video/x-raw,format=RGB,width=32,height=16 ! appsink name=sink"));
    ASSERT_TRUE(rgb.buffer);
    host.setWatermarkTickId(3);
    EXPECT_FALSE(host.paintWatermark(rgb.buffer, &rgb.info));
    Frame nv12(pullOne("videotestsrc num-buffers=1 ! video/x-raw,format=NV12,width=32,height=16 ! appsink name=sink"));
    EXPECT_FALSE(host.paintWatermark(nv12.buffer, &nv12.info));
    EXPECT_FALSE(LatencyMeasurement().checkFrame(rgb.buffer, &rgb.info));
    EXPECT_FALSE(host.paintWatermark(nullptr, &nv12.info));
}
