// The screen sender's encoding on a real branch: scale caps, encoder target, frame-rate cap (the
// element's and the push-side one).
#include "VornixCore/media/stats/SendBranchControl.h"
#include "Platform/Clock.h"
#include "VornixCore/media/MediaEngine.h"
#include "VornixCore/media/SendBranch.h"
#include "VornixCore/media/stats/FrameProbe.h"
#include "tests/support/TestUtil.h"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <memory>
#include <thread>

using namespace vornix::media;

namespace {

class Branch {
public:
    Branch(int width, int height, const char* encoder)
    {
        if (!gst_is_initialized()) {
            gst_init(nullptr, nullptr);
        }
        const std::string desc =
            "videotestsrc is-live=true pattern=ball ! video/x-raw,format=I420,width=" + std::to_string(width)
            + ",height=" + std::to_string(height)
            + ",framerate=30/1 ! videoscale name=vscale ! capsfilter name=vscalecaps ! videorate name=vrate ! "
            + encoder + " name=venc ! fakesink sync=false async=false";
        pipeline = gst_parse_launch(desc.c_str(), nullptr);
    }
    ~Branch()
    {
        control.reset();
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
    }
    GstElement* get(const char* name)
    {
        GstElement* e = gst_bin_get_by_name(GST_BIN(pipeline), name);
        gst_object_unref(e); // the pipeline keeps it
        return e;
    }
    void makeControl()
    {
        control = std::make_unique<GstSendBranchControl>(get("vscale"), get("vscalecaps"), get("vrate"), get("venc"));
    }

    GstElement* pipeline = nullptr;
    std::unique_ptr<GstSendBranchControl> control;
};

} // namespace

TEST(SendBranchControl, ScaledSizesAreEvenAndNeverVanish)
{
    struct Case {
        int w, h;
        double factor;
        int ew, eh;
    };
    for (const Case c : {Case{1920, 1080, 1.0, 1920, 1080}, Case{1920, 1080, 1.5, 1280, 720},
                         Case{1920, 1080, 2.0, 960, 540}, Case{1366, 768, 1.5, 910, 512},
                         Case{2560, 1600, 1.5, 1706, 1066}, Case{3, 3, 2.0, 2, 2}, Case{1920, 1080, 0.5, 1920, 1080}}) {
        int w = 0;
        int h = 0;
        GstSendBranchControl::scaledSize(c.w, c.h, c.factor, w, h);
        EXPECT_EQ(w, c.ew) << c.w << "x" << c.h << "/" << c.factor;
        EXPECT_EQ(h, c.eh) << c.w << "x" << c.h << "/" << c.factor;
    }
}

TEST(SendBranchControl, StepsReachTheEncodedPictureTheEncoderTargetAndTheRateCap)
{
    Branch branch(1920, 1080, "x264enc tune=zerolatency speed-preset=ultrafast threads=2");
    ASSERT_TRUE(branch.pipeline);
    auto probe = FrameProbe::attach(branch.get("venc"), FrameFigures::Role::encoder, {}, 96);
    ASSERT_TRUE(probe);
    branch.makeControl();
    ASSERT_NE(gst_element_set_state(branch.pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);

    // Set before the first frame: applied once the source tells its size.
    ScreenEncoding step;
    step.scaleDownBy = 1.5;
    step.maxBitrate = 8000000;
    step.minBitrate = 1500000;
    step.maxFramerate = 24;
    step.maintainResolution = true;
    branch.control->setEncoding(step);
    ASSERT_TRUE(vornix::test::waitUntil(
        [&] { return probe->figures().width == 1280 && probe->figures().framesOut > 2; }, 30000))
        << probe->figures().width;
    EXPECT_EQ(probe->figures().height, 720);
    EXPECT_EQ(branch.control->encoding(), step);
    guint kbps = 0;
    g_object_get(branch.get("venc"), "bitrate", &kbps, nullptr);
    EXPECT_EQ(kbps, 8000u);

    // Down a step while running: the picture follows without a restart.
    step.scaleDownBy = 2.0;
    step.maxBitrate = 3000000;
    step.maxFramerate = 20;
    branch.control->setEncoding(step);
    ASSERT_TRUE(vornix::test::waitUntil([&] { return probe->figures().width == 960; }, 30000));
    EXPECT_EQ(probe->figures().height, 540);
    EXPECT_EQ(branch.control->encoding(), step);

    // The rate cap alone.
    branch.control->setMaxFramerate(10);
    EXPECT_EQ(branch.control->encoding().maxFramerate, 10);
    gint rate = 0;
    g_object_get(branch.get("vrate"), "max-rate", &rate, nullptr);
    EXPECT_EQ(rate, 10);
    EXPECT_EQ(branch.control->encoding().scaleDownBy, 2.0);
}

TEST(SendBranchControl, BitrateGoesToEachEncodersOwnUnit)
{
    if (!gst_is_initialized()) {
        gst_init(nullptr, nullptr);
    }
    struct Case {
        const char* factory;
        const char* property;
        std::int64_t expected; // in the property's unit
    };
    for (const Case c : {Case{"x264enc", "bitrate", 5000}, Case{"vp8enc", "target-bitrate", 5000000},
                         Case{"vp9enc", "target-bitrate", 5000000}}) {
        GstElement* e = gst_element_factory_make(c.factory, nullptr);
        if (!e) {
            continue; // not installed here
        }
        gst_object_ref_sink(e);
        ASSERT_TRUE(GstSendBranchControl::setEncoderBitrate(e, 5000000)) << c.factory;
        GValue v = G_VALUE_INIT;
        g_value_init(&v, g_object_class_find_property(G_OBJECT_GET_CLASS(e), c.property)->value_type);
        g_object_get_property(G_OBJECT(e), c.property, &v);
        const std::int64_t got = G_VALUE_TYPE(&v) == G_TYPE_INT ? g_value_get_int(&v) : g_value_get_uint(&v);
        EXPECT_EQ(got, c.expected) << c.factory;
        EXPECT_EQ(GstSendBranchControl::encoderBitrate(e), 5000000) << c.factory;
        g_value_unset(&v);
        gst_object_unref(e);
    }
    GstElement* identity = gst_element_factory_make("identity", nullptr);
    gst_object_ref_sink(identity);
    EXPECT_FALSE(GstSendBranchControl::setEncoderBitrate(identity, 1000));
    gst_object_unref(identity);
}

TEST(SendBranchControl, TheSendersFrameRateCapCountsTimeOnItsClock)
{
    if (!gst_is_initialized()) {
        gst_init(nullptr, nullptr);
    }
    vornix::platform::ManualClock clock;
    GstElement* pipeline = gst_pipeline_new(nullptr);
    GstElement* sink = gst_element_factory_make("fakesink", nullptr);
    g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
    gst_bin_add(GST_BIN(pipeline), sink);
    const VideoCodecElements vp8{"VP8", "vp8enc", "rtpvp8pay", "rtpvp8depay", "vp8dec"};
    auto branch = VideoSendBranch::create(pipeline, vp8, 96, "video", clock);
    ASSERT_TRUE(branch);
    GstPad* sinkPad = gst_element_get_static_pad(sink, "sink");
    ASSERT_TRUE(branch->linkTo(sinkPad));
    gst_object_unref(sinkPad);
    ASSERT_NE(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    branch->setFeeding(true);
    branch->setNegotiated(true);
    SendEncoding tenPerSecond;
    tenPerSecond.maxFramerate = 10; // a frame may follow the last one after 90 ms (a tenth of slack)
    branch->setParameters(tenPerSecond);

    const PixelBuffer frame = PixelBuffer::allocate(PixelFormat::I420, 64, 64);
    EXPECT_TRUE(branch->push(frame));
    EXPECT_FALSE(branch->push(frame)); // no time has passed on the branch's clock
    clock.advance(std::chrono::milliseconds(50));
    EXPECT_FALSE(branch->push(frame));
    clock.advance(std::chrono::milliseconds(40));
    EXPECT_TRUE(branch->push(frame));
    EXPECT_EQ(branch->pushedFrames(), 2u);

    branch.reset();
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
}
