#pragma once
// Where a raw video buffer's planes lie in its bytes. GStreamer maps a buffer without video meta
// with the caps' default layout (rows rounded up to four bytes), but a picture made here is packed
// without padding: for a width that is not a multiple of four (1366, 426, 853) the two differ, and
// mapping one as the other fails or shears the picture. Every reader of a raw picture maps it
// through here, with the layout the buffer really carries.
typedef struct _GstBuffer GstBuffer;
typedef struct _GstVideoInfo GstVideoInfo;
typedef struct _GstVideoFrame GstVideoFrame;

namespace vornix::images {

enum class BufferLayout {
    meta,     // the buffer's video meta says where each plane is
    standard, // the layout `info` gives (the caps' default, unless its strides were set)
    packed,   // rows without padding, planes one after another
    none,     // the bytes fit neither
};

// Which layout `buffer` carries for a picture of `info`: its video meta when it has one; else
// `info`'s own when the buffer is that large; else packed rows when it holds exactly those.
BufferLayout layoutOf(GstBuffer* buffer, const GstVideoInfo& info);

// `info` with rows packed without padding (strides the bytes of a row, planes one after another,
// size their sum). False, leaving it as it was, for a format whose rows cannot be packed so (tiled).
bool packRows(GstVideoInfo& info);

// Maps `buffer` (read, or read and write when `writable`) with the layout it carries; `info`
// becomes the layout mapped. False, with nothing logged by GStreamer, when the bytes fit no layout
// or the buffer cannot be mapped; unmap with gst_video_frame_unmap.
bool mapVideoBuffer(GstVideoFrame& frame, GstVideoInfo& info, GstBuffer* buffer, bool writable = false);

} // namespace vornix::images
