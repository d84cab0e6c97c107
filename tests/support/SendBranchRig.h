#pragma once
// The app's real video send branch on a pipeline of its own, linked into a sink that discards, for
// tests that push pictures by hand. The pipeline is not started; the branch reads a manual clock.
#include "VornixCore/media/SendBranch.h"
#include "support/ManualClock.h"

#include <gst/gst.h>

#include <memory>

namespace vornix::test {

class SendBranchRig {
public:
    SendBranchRig(const media::VideoCodecElements& codec, const char* label)
    {
        if (!gst_is_initialized()) {
            gst_init(nullptr, nullptr);
        }
        pipeline = gst_pipeline_new(nullptr);
        sink = gst_element_factory_make("fakesink", nullptr);
        g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
        gst_bin_add(GST_BIN(pipeline), sink);
        branch = media::VideoSendBranch::create(pipeline, codec, 96, label, clock);
        if (branch) {
            GstPad* sinkPad = gst_element_get_static_pad(sink, "sink");
            linked = branch->linkTo(sinkPad);
            gst_object_unref(sinkPad);
        }
    }
    ~SendBranchRig()
    {
        branch.reset();
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
    }
    SendBranchRig(const SendBranchRig&) = delete;
    SendBranchRig& operator=(const SendBranchRig&) = delete;

    platform::ManualClock clock;
    GstElement* pipeline = nullptr;
    GstElement* sink = nullptr; // owned by the pipeline
    std::shared_ptr<media::VideoSendBranch> branch;
    bool linked = false;
};

} // namespace vornix::test
