/*
 * Finds out how the rows of a raw video buffer lie in memory and maps it accordingly. layoutOf
 * looks for a video meta first and then compares sizes, trying packRows on a copy; mapVideoBuffer
 * applies packRows to the caller's info, whose strides, offsets and size therefore change for a
 * packed buffer.
 */
#include "VornixCore/images/VideoBufferLayout.h"

#include <gst/video/video.h>

namespace vornix::images {

bool packRows(GstVideoInfo& info)
{
    const GstVideoFormatInfo* format = info.finfo;
    if (format == nullptr || GST_VIDEO_FORMAT_INFO_IS_TILED(format) || GST_VIDEO_INFO_N_PLANES(&info) < 1) {
        return false;
    }
    // Filled in as a copy, so info stays untouched when a later plane is refused.
    GstVideoInfo packed = info;
    gsize offset = 0;
    for (guint plane = 0; plane < GST_VIDEO_INFO_N_PLANES(&info); ++plane) {
        gint components[GST_VIDEO_MAX_COMPONENTS];
        gst_video_format_info_component(format, plane, components);
        const gint first = components[0];
        if (first < 0 || GST_VIDEO_FORMAT_INFO_PSTRIDE(format, first) <= 0
            || GST_VIDEO_FORMAT_INFO_DEPTH(format, first) % 8 != 0) {
            return false; // packed into bits, or several pixels per group: no row of whole bytes
        }
        const gint width = GST_VIDEO_FORMAT_INFO_SCALE_WIDTH(format, first, GST_VIDEO_INFO_WIDTH(&info));
        const gint rows = GST_VIDEO_FORMAT_INFO_SCALE_HEIGHT(format, first, GST_VIDEO_INFO_FIELD_HEIGHT(&info));
        // No padding after a row. For I420 at 6x4 the strides are 6, 3 and 3, the offsets 0, 24
        // and 30, and the size 36.
        const gint stride = width * GST_VIDEO_FORMAT_INFO_PSTRIDE(format, first);
        packed.stride[plane] = stride;
        packed.offset[plane] = offset;
        offset += gsize(stride) * gsize(rows);
    }
    packed.size = offset;
    info = packed;
    return true;
}

BufferLayout layoutOf(GstBuffer* buffer, const GstVideoInfo& info)
{
    if (buffer == nullptr) {
        return BufferLayout::none;
    }
    if (gst_buffer_get_video_meta(buffer) != nullptr) {
        return BufferLayout::meta;
    }
    const gsize bytes = gst_buffer_get_size(buffer);
    if (bytes >= GST_VIDEO_INFO_SIZE(&info)) {
        return BufferLayout::standard;
    }
    GstVideoInfo packed = info;
    // Only an exact match counts: with that I420 picture, whose standard size is 48, 36 bytes are
    // packed and 40 are none.
    return packRows(packed) && bytes == GST_VIDEO_INFO_SIZE(&packed) ? BufferLayout::packed : BufferLayout::none;
}

bool mapVideoBuffer(GstVideoFrame& frame, GstVideoInfo& info, GstBuffer* buffer, bool writable)
{
    switch (layoutOf(buffer, info)) {
    case BufferLayout::none: return false;
    case BufferLayout::packed: packRows(info); break;
    case BufferLayout::meta:
    case BufferLayout::standard: break;
    }
    const GstMapFlags flags = writable ? GstMapFlags(GST_MAP_READ | GST_MAP_WRITE) : GST_MAP_READ;
    return gst_video_frame_map(&frame, &info, buffer, flags) != FALSE;
}

} // namespace vornix::images
