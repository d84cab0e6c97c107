// A video track's renderers learn the picture's size: those attached before the first frame from
// that frame, those attached while frames already flow at once (a viewer window opened after the
// share's first frames waits for the size before it shows).
#include "VornixCore/media/WebRTCTypes.h"

#include <gtest/gtest.h>

#include <vector>

using namespace vornix::media;

namespace {

class SizeRecorder final : public VideoRenderer {
public:
    void setSize(int width, int height) override { sizes.emplace_back(width, height); }
    void renderFrame(const PixelBuffer&) override { ++frames; }
    std::vector<std::pair<int, int>> sizes;
    int frames = 0;
};

TEST(FrameVideoTrackTest, ARendererAddedWhileFramesFlowLearnsTheSizeAtOnce)
{
    FrameVideoTrack track(QStringLiteral("screen"));
    auto early = std::make_shared<SizeRecorder>();
    track.addRenderer(early);
    EXPECT_TRUE(early->sizes.empty()) << "no size before a frame";

    const PixelBuffer frame = PixelBuffer::allocate(PixelFormat::I420, 64, 36);
    track.deliver(frame);
    track.deliver(frame);
    EXPECT_EQ(early->sizes, (std::vector<std::pair<int, int>>{{64, 36}}));

    auto late = std::make_shared<SizeRecorder>();
    track.addRenderer(late);
    EXPECT_EQ(late->sizes, (std::vector<std::pair<int, int>>{{64, 36}}));
    track.deliver(frame);
    EXPECT_EQ(late->sizes.size(), 1u) << "the same size is not told twice";
    EXPECT_EQ(late->frames, 1);

    const PixelBuffer bigger = PixelBuffer::allocate(PixelFormat::I420, 128, 72);
    track.deliver(bigger);
    EXPECT_EQ(late->sizes.back(), std::make_pair(128, 72));
    EXPECT_EQ(early->sizes.back(), std::make_pair(128, 72));
}

} // namespace
