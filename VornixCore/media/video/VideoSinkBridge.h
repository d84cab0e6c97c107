#pragma once
// An appsink that hands every decoded frame to a renderer on the streaming thread: setSize when
// the caps' size changes, renderFrame for each sample. Put it at the end of a decode branch.
#include "VornixCore/media/video/VideoFrameRenderer.h"

#include <gst/gst.h>

#include <memory>

namespace vornix::media {

class VideoSinkBridge {
public:
    // A new appsink (floating reference) accepting NV12, I420 and BGRA. The renderer is held
    // weakly: frames for a renderer that is gone are dropped.
    static GstElement* createSink(const std::weak_ptr<VideoFrameRenderer>& renderer);
    // Changes where an existing bridge sink delivers (null detaches).
    static void retarget(GstElement* sink, const std::weak_ptr<VideoFrameRenderer>& renderer);
};

} // namespace vornix::media
