#pragma once
// Where decoded remote frames go. Both calls come on a streaming thread; an implementation only
// swaps in the newest frame and does its drawing on its own thread.
#include "VornixCore/media/video/VideoFrame.h"

#include <QSizeF>

namespace vornix::media {

class VideoFrameRenderer {
public:
    virtual ~VideoFrameRenderer() = default;
    virtual void setSize(const QSizeF& size) = 0;
    virtual void renderFrame(const VideoFramePtr& frame) = 0;
};

} // namespace vornix::media
