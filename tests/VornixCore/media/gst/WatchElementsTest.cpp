// Watching a pipeline for the elements one factory makes: those there at the start, those added
// alone, and those inside a bin added whole are each taken exactly once.
#include "VornixCore/media/gst/GstSupport.h"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <map>

using namespace vornix::media;

TEST(WatchElements, EachElementOfTheFactoryIsTakenOnceHoweverItJoins)
{
    gst_init(nullptr, nullptr);
    GstElement* pipeline = gst_pipeline_new(nullptr);
    GstElement* before = gst_element_factory_make("identity", "before");
    gst_bin_add(GST_BIN(pipeline), before);
    std::map<std::string, int> taken;
    const gulong handler =
        gst::watchElements(pipeline, "identity", [&](GstElement* e) { ++taken[GST_OBJECT_NAME(e)]; });

    gst_bin_add(GST_BIN(pipeline), gst_element_factory_make("identity", "alone"));
    gst_bin_add(GST_BIN(pipeline), gst_element_factory_make("queue", "other"));
    // A bin with its elements already inside, one of them in a bin of its own, as webrtcbin adds
    // its transport bins with their network sinks.
    GstElement* outer = gst_bin_new("outer");
    GstElement* inner = gst_bin_new("inner");
    gst_bin_add(GST_BIN(inner), gst_element_factory_make("identity", "nested"));
    gst_bin_add(GST_BIN(outer), inner);
    gst_bin_add(GST_BIN(outer), gst_element_factory_make("identity", "inside"));
    gst_bin_add(GST_BIN(pipeline), outer);
    // Added to a bin already in the pipeline.
    gst_bin_add(GST_BIN(inner), gst_element_factory_make("identity", "later"));

    EXPECT_EQ(taken,
              (std::map<std::string, int>{{"before", 1}, {"alone", 1}, {"nested", 1}, {"inside", 1}, {"later", 1}}));
    g_signal_handler_disconnect(pipeline, handler);
    gst_object_unref(pipeline);
}
