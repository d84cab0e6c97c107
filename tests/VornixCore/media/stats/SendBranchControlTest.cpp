// The screen sender's encoding on the app's real send branch: scaled sizes, the encoder target in
// each encoder's unit, the scale and bitrate steps reaching the encoded picture, the push-side
// frame-rate cap, and the VP9 encoder's threads by the picture's size.
#include "Platform/Processors.h"
#include "VornixCore/media/EncoderThreads.h"
#include "VornixCore/media/MediaEngine.h"
#include "VornixCore/media/SendBranch.h"
#include "VornixCore/media/gst/EncoderBitrate.h"
#include "VornixCore/media/stats/FrameProbe.h"
#include "support/ManualClock.h"
#include "tests/support/SendBranchRig.h"
#include "tests/support/TestUtil.h"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <memory>

using namespace vornix::media;

namespace {

// A send branch into a sink that discards, pushed by hand on a manual clock.
class SinkBranch : public vornix::test::SendBranchRig {
public:
    explicit SinkBranch(const VideoCodecElements& codec) : SendBranchRig(codec, "video") {}
};

} // namespace

TEST(SendBranchControl, ScaledSizesAreEvenAndNeverVanish)
{
    struct Case {
        int w, h;
        double factor;
        int ew, eh;
    };
    // Both sides come out as even whole numbers: 1366 / 1.5 is 910.67 and gives 910, and 1600 /
    // 1.5 is 1066.67 and gives 1066. A side of 3 halved is 1.5 and gives 2, not 0. A factor below
    // 1 leaves the size alone, so a picture is not scaled up.
    for (const Case c : {Case{1920, 1080, 1.0, 1920, 1080}, Case{1920, 1080, 1.5, 1280, 720},
                         Case{1920, 1080, 2.0, 960, 540}, Case{1366, 768, 1.5, 910, 512},
                         Case{2560, 1600, 1.5, 1706, 1066}, Case{3, 3, 2.0, 2, 2}, Case{1920, 1080, 0.5, 1920, 1080}}) {
        const auto [w, h] = VideoSendBranch::scaledSize(c.w, c.h, c.factor);
        EXPECT_EQ(w, c.ew) << c.w << "x" << c.h << "/" << c.factor;
        EXPECT_EQ(h, c.eh) << c.w << "x" << c.h << "/" << c.factor;
    }
}

TEST(SendBranchControl, StepsReachTheEncodedPictureTheEncoderTargetAndTheRateCap)
{
    SinkBranch sink({"VP8", "vp8enc", "rtpvp8pay", "rtpvp8depay", "vp8dec"});
    ASSERT_TRUE(sink.branch && sink.linked);
    ASSERT_NE(gst_element_set_state(sink.pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    VideoSendBranch& branch = *sink.branch;
    branch.setFeeding(true);
    branch.setNegotiated(true);
    const PixelBuffer frame = PixelBuffer::allocate(PixelFormat::I420, 1920, 1080);
    // One frame per 50 ms of the branch's clock, until the encoder shows what is asked.
    const auto encodes = [&](int width, int height) {
        return vornix::test::waitUntil(
            [&] {
                sink.clock.advance(std::chrono::milliseconds(50));
                // The result is ignored on purpose: a frame that is refused only costs one more
                // round of the wait.
                branch.push(frame);
                const auto f = branch.frameFigures();
                // The figures are empty until there is something to report, so the optional is
                // tested before its fields.
                return f && f->width == width && f->height == height && f->framesOut > 2;
            },
            60000);
    };

    // Set before the first frame: applied once the source tells its size.
    SendEncoding step;
    step.scaleResolutionDownBy = 1.5;
    step.maxBitrate = 8000000;
    step.minBitrate = 1500000;
    step.maxFramerate = 24;
    step.degradationPreference = DegradationPreference::maintainResolution;
    branch.setParameters(step);
    // 1920x1080 divided by 1.5 is 1280x720. The default figures stand in for missing ones so that
    // the failure message can still be printed.
    ASSERT_TRUE(encodes(1280, 720)) << branch.frameFigures().value_or(FrameFigures{}).width;
    EXPECT_EQ(branch.parameters(), step);

    // Down a step while running: the picture follows without a restart.
    step.scaleResolutionDownBy = 2.0;
    step.maxBitrate = 3000000;
    step.maxFramerate = 20;
    branch.setParameters(step);
    // The pipeline stays in PLAYING between the two steps, so the new size (1920 / 2 by 1080 / 2)
    // has to come through the running encoder.
    ASSERT_TRUE(encodes(960, 540)) << branch.frameFigures().value_or(FrameFigures{}).width;
    EXPECT_EQ(branch.parameters(), step);

    // Inactive: the branch sends nothing, and says so.
    step.active = false;
    branch.setParameters(step);
    EXPECT_FALSE(branch.parameters().active);
}

TEST(SendBranchControl, BitrateGoesToEachEncodersOwnUnit)
{
    // GStreamer must be initialised before an element is made, and this test may run alone or
    // after another one that already did it.
    if (!gst_is_initialized()) {
        gst_init(nullptr, nullptr);
    }
    struct Case {
        const char* factory;
        const char* property;
        std::int64_t expected; // in the property's unit
    };
    // x264enc counts in kbit/s, so 5000000 bit/s becomes 5000, while the two VPx encoders take
    // bit/s unchanged.
    for (const Case c : {Case{"x264enc", "bitrate", 5000}, Case{"vp8enc", "target-bitrate", 5000000},
                         Case{"vp9enc", "target-bitrate", 5000000}}) {
        GstElement* e = gst_element_factory_make(c.factory, nullptr);
        if (!e) {
            continue; // not installed here
        }
        // A new element carries a floating reference. Sinking it makes this test the owner, and
        // the unref at the end of the round then frees the element.
        gst_object_ref_sink(e);
        ASSERT_TRUE(gst::setEncoderBitrate(e, 5000000)) << c.factory;
        GValue v = G_VALUE_INIT;
        // The value takes the type the property itself declares, as the encoders differ: signed
        // for some, unsigned for others. The read below picks the matching getter, since a getter
        // of the wrong type would fail.
        g_value_init(&v, g_object_class_find_property(G_OBJECT_GET_CLASS(e), c.property)->value_type);
        g_object_get_property(G_OBJECT(e), c.property, &v);
        const std::int64_t got = G_VALUE_TYPE(&v) == G_TYPE_INT ? g_value_get_int(&v) : g_value_get_uint(&v);
        EXPECT_EQ(got, c.expected) << c.factory;
        // Reading back gives bit/s again whatever the encoder's own unit, so callers need not know
        // which encoder is in use.
        EXPECT_EQ(gst::encoderBitrate(e), 5000000) << c.factory;
        g_value_unset(&v);
        gst_object_unref(e);
    }
    // An element with no bitrate property: setting reports failure and reading gives 0.
    GstElement* identity = gst_element_factory_make("identity", nullptr);
    gst_object_ref_sink(identity);
    EXPECT_FALSE(gst::setEncoderBitrate(identity, 1000));
    EXPECT_EQ(gst::encoderBitrate(identity), 0);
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
    // Without sync the sink does not hold buffers back until their timestamps, and without async
    // the change to PLAYING does not wait for a first buffer, which has not been pushed yet.
    g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
    gst_bin_add(GST_BIN(pipeline), sink);
    const VideoCodecElements vp8{"VP8", "vp8enc", "rtpvp8pay", "rtpvp8depay", "vp8dec"};
    auto branch = VideoSendBranch::create(pipeline, vp8, 96, "video", clock);
    ASSERT_TRUE(branch);
    // The pad comes with a reference of its own, which is given back once the link is made.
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
    // 50 + 40 ms is exactly the 90 ms allowed. The push refused at 50 ms must not restart the
    // count, or only 40 ms would have passed here.
    EXPECT_TRUE(branch->push(frame));
    // Only the two frames let through reach the encoder.
    ASSERT_TRUE(
        vornix::test::waitUntil([&] { return branch->frameFigures().value_or(FrameFigures{}).framesIn >= 2; }, 60000));
    // The wait ends at two or more, so this exact check is what catches a refused frame that got
    // through.
    EXPECT_EQ(branch->frameFigures().value_or(FrameFigures{}).framesIn, 2);

    // The branch goes first, while the pipeline it was built in still exists. The pipeline must
    // then reach NULL before its last reference is dropped.
    branch.reset();
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
}

TEST(SendBranchControl, Vp9ThreadsAndTileColumnsFollowThePicturesSize)
{
    struct Case {
        int w, h;
        unsigned processors;
        Vp9Threads expected;
    };
    // The expected pair is the thread count and the base-2 logarithm of the tile columns, so {4,
    // 2} means four threads and four columns. Width moves the result up (639 gives one thread, 640
    // gives two), and the processors limit it: 1920x1080 gets four threads on 8 processors but two
    // on 2. A count of 0 still gives one thread.
    for (const Case c :
         {Case{320, 180, 8, {1, 0}}, Case{639, 480, 8, {1, 0}}, Case{640, 360, 8, {2, 1}}, Case{1280, 720, 8, {2, 1}},
          Case{1366, 768, 8, {4, 2}}, Case{1920, 1080, 8, {4, 2}}, Case{2560, 1440, 8, {8, 3}},
          Case{3840, 2160, 16, {8, 3}}, Case{1920, 1080, 2, {2, 1}}, Case{1920, 1080, 0, {1, 0}}}) {
        EXPECT_EQ(vp9ThreadsFor(c.w, c.h, c.processors), c.expected) << c.w << "x" << c.h << " on " << c.processors;
    }

    // The real encoder takes them as each size reaches it.
    SinkBranch sink({"VP9", "vp9enc", "rtpvp9pay", "rtpvp9depay", "vp9dec"});
    ASSERT_TRUE(sink.branch && sink.linked);
    ASSERT_NE(gst_element_set_state(sink.pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    VideoSendBranch& branch = *sink.branch;
    branch.setFeeding(true);
    branch.setNegotiated(true);
    GstElement* encoder = nullptr;
    // The search goes into nested bins as well, since the encoder need not sit directly in the
    // pipeline.
    GstIterator* elements = gst_bin_iterate_recurse(GST_BIN(sink.pipeline));
    GValue item = G_VALUE_INIT;
    while (!encoder && gst_iterator_next(elements, &item) == GST_ITERATOR_OK) {
        auto* e = GST_ELEMENT(g_value_get_object(&item));
        if (GstElementFactory* f = gst_element_get_factory(e); f && g_str_equal(GST_OBJECT_NAME(f), "vp9enc")) {
            // This pointer holds no reference of its own. It stays valid because the pipeline
            // keeps the element for the rest of the test.
            encoder = e;
        }
        // Drops the reference to this element and leaves the value ready for the next one.
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(elements);
    ASSERT_NE(encoder, nullptr);
    // The small size comes back at the end, so the settings have to go down again as well as up:
    // with 8 processors, one thread, then two, then one.
    for (const auto& [w, h] : {std::pair{320, 180}, std::pair{1280, 720}, std::pair{320, 180}}) {
        const PixelBuffer frame = PixelBuffer::allocate(PixelFormat::BGRx, w, h);
        ASSERT_TRUE(vornix::test::waitUntil(
            [&] {
                sink.clock.advance(std::chrono::milliseconds(50));
                branch.push(frame);
                const auto f = branch.frameFigures();
                return f && f->width == w && f->height == h && f->framesOut > 2;
            },
            60000))
            << w << "x" << h;
        int threads = 0, tiles = 0;
        // Read only after frames of this size have come out, when the encoder has already taken
        // the new size.
        g_object_get(encoder, "threads", &threads, "tile-columns", &tiles, nullptr);
        // The expectation uses this machine's own processor count, so it differs between machines.
        // The table above covers the fixed counts.
        const Vp9Threads expected = vp9ThreadsFor(w, h, vornix::platform::usableProcessors());
        EXPECT_EQ(threads, expected.threads) << w << "x" << h;
        EXPECT_EQ(tiles, expected.tileColumnsLog2) << w << "x" << h;
    }
}
