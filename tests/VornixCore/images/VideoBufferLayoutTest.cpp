// Raw pictures mapped where their bytes really lie: a buffer packed without padding (as the
// app's own pictures are) at widths and heights that are no multiple of four, one at GStreamer's
// default layout, one whose video meta names other strides, and one that fits nothing.
#include "VornixCore/images/VideoBufferLayout.h"

#include <gst/gst.h>
#include <gst/video/video.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using vornix::images::BufferLayout;
using vornix::images::layoutOf;
using vornix::images::mapVideoBuffer;

namespace {

struct Picture {
    GstVideoFormat format;
    int width;
    int height;
};

std::string nameOf(const Picture& p)
{
    return std::string(gst_video_format_to_string(p.format)) + " " + std::to_string(p.width) + "x"
           + std::to_string(p.height);
}

GstVideoInfo infoOf(const Picture& p)
{
    GstVideoInfo info;
    gst_video_info_set_format(&info, p.format, guint(p.width), guint(p.height));
    return info;
}

// The byte of plane `plane`, row `row`, byte `x` of the row: differs from its neighbours in every
// direction, so a plane read from the wrong offset or with the wrong stride shows it.
std::uint8_t marker(int plane, int row, int x)
{
    return std::uint8_t(plane * 71 + row * 13 + x * 7 + 1);
}

// A buffer with each plane's rows at `layout`'s strides and offsets, every byte its marker.
GstBuffer* bufferIn(const GstVideoInfo& layout)
{
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&layout), nullptr);
    GstMapInfo map;
    EXPECT_TRUE(gst_buffer_map(buffer, &map, GST_MAP_WRITE));
    std::fill(map.data, map.data + map.size, 0);
    for (guint p = 0; p < GST_VIDEO_INFO_N_PLANES(&layout); ++p) {
        const int rows = GST_VIDEO_INFO_COMP_HEIGHT(&layout, p == 0 ? 0 : int(p));
        const int bytes = GST_VIDEO_INFO_COMP_WIDTH(&layout, p == 0 ? 0 : int(p))
                          * GST_VIDEO_INFO_COMP_PSTRIDE(&layout, p == 0 ? 0 : int(p));
        for (int r = 0; r < rows; ++r) {
            for (int x = 0; x < bytes; ++x) {
                map.data[GST_VIDEO_INFO_PLANE_OFFSET(&layout, p)
                         + gsize(r) * gsize(GST_VIDEO_INFO_PLANE_STRIDE(&layout, p)) + gsize(x)] = marker(int(p), r, x);
            }
        }
    }
    gst_buffer_unmap(buffer, &map);
    return buffer;
}

// Every byte of every row of the mapped frame is the marker written there.
::testing::AssertionResult readsBack(GstVideoFrame& frame)
{
    for (guint p = 0; p < GST_VIDEO_FRAME_N_PLANES(&frame); ++p) {
        const int component = p == 0 ? 0 : int(p);
        const int rows = GST_VIDEO_FRAME_COMP_HEIGHT(&frame, component);
        const int bytes =
            GST_VIDEO_FRAME_COMP_WIDTH(&frame, component) * GST_VIDEO_FRAME_COMP_PSTRIDE(&frame, component);
        const auto* data = static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, p));
        for (int r = 0; r < rows; ++r) {
            for (int x = 0; x < bytes; ++x) {
                const std::uint8_t seen = data[gsize(r) * gsize(GST_VIDEO_FRAME_PLANE_STRIDE(&frame, p)) + gsize(x)];
                if (seen != marker(int(p), r, x)) {
                    return ::testing::AssertionFailure() << "plane " << p << " row " << r << " byte " << x << ": "
                                                         << int(seen) << " instead of " << int(marker(int(p), r, x));
                }
            }
        }
    }
    return ::testing::AssertionSuccess();
}

// Maps `buffer` as pictures of `caps` and finds the written pattern where the mapping says.
::testing::AssertionResult mapsAndReadsBack(const GstVideoInfo& caps, GstBuffer* buffer, bool writable = false)
{
    GstVideoInfo info = caps;
    GstVideoFrame frame;
    if (!mapVideoBuffer(frame, info, buffer, writable)) {
        return ::testing::AssertionFailure() << "not mapped";
    }
    const auto read = readsBack(frame);
    gst_video_frame_unmap(&frame);
    return read;
}

class VideoBufferLayout : public ::testing::TestWithParam<Picture> {
protected:
    static void SetUpTestSuite() { gst_init(nullptr, nullptr); }
};

} // namespace

TEST_P(VideoBufferLayout, EachLayoutMapsWhereItsBytesLie)
{
    const Picture picture = GetParam();
    SCOPED_TRACE(nameOf(picture));
    const GstVideoInfo caps = infoOf(picture);

    // Packed rows, no meta: smaller than the default layout whenever a row is padded there.
    GstVideoInfo packed = caps;
    ASSERT_TRUE(vornix::images::packRows(packed));
    EXPECT_EQ(GST_VIDEO_INFO_PLANE_STRIDE(&packed, 0),
              GST_VIDEO_INFO_COMP_WIDTH(&caps, 0) * GST_VIDEO_INFO_COMP_PSTRIDE(&caps, 0));
    GstBuffer* tight = bufferIn(packed);
    if (GST_VIDEO_INFO_SIZE(&packed) < GST_VIDEO_INFO_SIZE(&caps)) {
        EXPECT_EQ(layoutOf(tight, caps), BufferLayout::packed);
    }
    EXPECT_TRUE(mapsAndReadsBack(caps, tight));

    // The default layout, no meta.
    GstBuffer* standard = bufferIn(caps);
    EXPECT_EQ(layoutOf(standard, caps), BufferLayout::standard);
    EXPECT_TRUE(mapsAndReadsBack(caps, standard, true));

    // Rows padded to 64 bytes, said by video meta; the buffer is larger than either layout.
    GstVideoInfo padded = caps;
    gsize offset = 0;
    for (guint p = 0; p < GST_VIDEO_INFO_N_PLANES(&caps); ++p) {
        padded.stride[p] = (GST_VIDEO_INFO_PLANE_STRIDE(&packed, p) + 63) / 64 * 64;
        padded.offset[p] = offset;
        offset += gsize(padded.stride[p]) * gsize(GST_VIDEO_INFO_COMP_HEIGHT(&caps, p == 0 ? 0 : int(p))) + 32;
    }
    padded.size = offset;
    GstBuffer* withMeta = bufferIn(padded);
    gst_buffer_add_video_meta_full(withMeta, GST_VIDEO_FRAME_FLAG_NONE, picture.format, guint(picture.width),
                                   guint(picture.height), GST_VIDEO_INFO_N_PLANES(&padded), padded.offset,
                                   padded.stride);
    EXPECT_EQ(layoutOf(withMeta, caps), BufferLayout::meta);
    EXPECT_TRUE(mapsAndReadsBack(caps, withMeta));

    // One byte short of the packed layout: nothing is mapped.
    GstBuffer* shortOne = gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&packed) - 1, nullptr);
    EXPECT_EQ(layoutOf(shortOne, caps), BufferLayout::none);
    {
        GstVideoInfo info = caps;
        GstVideoFrame frame;
        EXPECT_FALSE(mapVideoBuffer(frame, info, shortOne));
    }
    for (GstBuffer* b : {tight, standard, withMeta, shortOne}) {
        gst_buffer_unref(b);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, VideoBufferLayout,
    ::testing::Values(Picture{GST_VIDEO_FORMAT_I420, 1366, 768}, Picture{GST_VIDEO_FORMAT_I420, 852, 480},
                      Picture{GST_VIDEO_FORMAT_I420, 426, 240}, Picture{GST_VIDEO_FORMAT_I420, 853, 481},
                      Picture{GST_VIDEO_FORMAT_I420, 640, 360}, Picture{GST_VIDEO_FORMAT_NV12, 853, 481},
                      Picture{GST_VIDEO_FORMAT_BGRx, 853, 481}, Picture{GST_VIDEO_FORMAT_BGRA, 1, 1}),
    [](const ::testing::TestParamInfo<Picture>& param) {
        std::string name = nameOf(param.param);
        std::replace(name.begin(), name.end(), ' ', '_');
        return name;
    });
