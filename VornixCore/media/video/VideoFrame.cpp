/*
 * Holds one GStreamer video buffer mapped for as long as the object lives, so that drawing and
 * conversion code can read its planes through plain pointers. The factories each prepare a
 * GstVideoInfo and a buffer, then pass both to init(), which takes over format, size and colour
 * and maps the buffer last. The plane accessors read from that mapping, so they are valid only on
 * a frame whose init() succeeded. toPixelBuffer() goes the other way and copies the planes out.
 */
#include "VornixCore/media/video/VideoFrame.h"

#include "VornixCore/images/VideoBufferLayout.h"
#include "VornixCore/media/WebRTCTypes.h"
#include "VornixCore/media/gst/GstSupport.h"

#include <cstring>

namespace vornix::media {

namespace {
GstVideoFormat gstFormat(VideoPixelFormat format)
{
    switch (format) {
    case VideoPixelFormat::nv12: return GST_VIDEO_FORMAT_NV12;
    case VideoPixelFormat::i420: return GST_VIDEO_FORMAT_I420;
    case VideoPixelFormat::bgra: return GST_VIDEO_FORMAT_BGRA;
    }
    return GST_VIDEO_FORMAT_UNKNOWN;
}
} // namespace

VideoFrame::~VideoFrame()
{
    // init() can fail before anything is mapped, and only a successful map may be undone.
    if (m_mapped) {
        gst_video_frame_unmap(&m_frame);
    }
}

bool VideoFrame::init(GstBuffer* buffer, const GstVideoInfo& info, bool writable)
{
    m_info = info;
    switch (GST_VIDEO_INFO_FORMAT(&info)) {
    case GST_VIDEO_FORMAT_NV12: m_format = VideoPixelFormat::nv12; break;
    case GST_VIDEO_FORMAT_I420: m_format = VideoPixelFormat::i420; break;
    // Both share one layout of four bytes per pixel, so BGRx is handled as BGRA from here on; its
    // fourth byte is then not a meaningful alpha.
    case GST_VIDEO_FORMAT_BGRA:
    case GST_VIDEO_FORMAT_BGRx: m_format = VideoPixelFormat::bgra; break;
    default: return false;
    }
    m_width = GST_VIDEO_INFO_WIDTH(&info);
    m_height = GST_VIDEO_INFO_HEIGHT(&info);
    if (m_width <= 0 || m_height <= 0) {
        return false;
    }
    const GstVideoColorimetry& c = info.colorimetry;
    // Only an explicit 0-255 range counts as full; an unknown range is taken as video range.
    m_videoRange = c.range != GST_VIDEO_COLOR_RANGE_0_255;
    // A stream that names no matrix is converted as BT.601 too; the flag below keeps that case
    // apart, so that matrixName() can answer "none".
    m_matrix = c.matrix == GST_VIDEO_COLOR_MATRIX_BT709 ? YCbCrMatrix::bt709 : YCbCrMatrix::bt601;
    m_colorimetryKnown = c.matrix != GST_VIDEO_COLOR_MATRIX_UNKNOWN;
    if (GST_BUFFER_PTS_IS_VALID(buffer)) {
        m_timestampNs = std::int64_t(GST_BUFFER_PTS(buffer));
    }
    // Mapping comes after every check, so the early returns above leave nothing to unmap.
    m_mapped = images::mapVideoBuffer(m_frame, m_info, buffer, writable);
    return m_mapped;
}

std::shared_ptr<VideoFrame> VideoFrame::fromSample(GstSample* sample, int rotation)
{
    if (sample == nullptr) {
        return nullptr;
    }
    // Caps and buffer are borrowed from the sample, so neither is unreferenced here.
    GstCaps* caps = gst_sample_get_caps(sample);
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstVideoInfo info;
    if (caps == nullptr || buffer == nullptr || !gst_video_info_from_caps(&info, caps)) {
        return nullptr;
    }
    std::shared_ptr<VideoFrame> frame(new VideoFrame());
    if (!frame->init(buffer, info, false)) {
        return nullptr;
    }
    // The rotation is only stored with the frame; the pixels stay as they were decoded.
    frame->m_rotation = rotation;
    return frame;
}

std::shared_ptr<VideoFrame> VideoFrame::allocate(VideoPixelFormat format, int width, int height, bool videoRange,
                                                 YCbCrMatrix matrix)
{
    if (width <= 0 || height <= 0 || !gst::initialize()) {
        return nullptr;
    }
    GstVideoInfo info;
    gst_video_info_set_format(&info, gstFormat(format), static_cast<guint>(width), static_cast<guint>(height));
    // init() reads range and matrix back from this info, so they must be set before it runs. For
    // BGRA both arguments are ignored and GStreamer's RGB defaults stay.
    if (format != VideoPixelFormat::bgra) {
        info.colorimetry.range = videoRange ? GST_VIDEO_COLOR_RANGE_16_235 : GST_VIDEO_COLOR_RANGE_0_255;
        info.colorimetry.matrix =
            matrix == YCbCrMatrix::bt709 ? GST_VIDEO_COLOR_MATRIX_BT709 : GST_VIDEO_COLOR_MATRIX_BT601;
    }
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&info), nullptr);
    if (buffer == nullptr) {
        return nullptr;
    }
    // Clears pixels and row padding alike. Neutral chroma is 128, so zeroed I420 or NV12 planes do
    // not show as black.
    gst_buffer_memset(buffer, 0, 0, GST_VIDEO_INFO_SIZE(&info));
    std::shared_ptr<VideoFrame> frame(new VideoFrame());
    const bool ok = frame->init(buffer, info, true);
    gst_buffer_unref(buffer); // the mapped frame keeps its own reference
    return ok ? frame : nullptr;
}

// Shares the picture's bytes instead of copying them, so they must not change while the frame is
// in use.
std::shared_ptr<VideoFrame> VideoFrame::fromPixelBuffer(const PixelBuffer& picture)
{
    if (!picture.data || picture.width <= 0 || picture.height <= 0 || !gst::initialize()) {
        return nullptr;
    }
    GstVideoFormat format = GST_VIDEO_FORMAT_UNKNOWN;
    switch (picture.format) {
    case PixelFormat::I420: format = GST_VIDEO_FORMAT_I420; break;
    case PixelFormat::NV12: format = GST_VIDEO_FORMAT_NV12; break;
    case PixelFormat::BGRA: format = GST_VIDEO_FORMAT_BGRA; break;
    case PixelFormat::BGRx: format = GST_VIDEO_FORMAT_BGRx; break;
    case PixelFormat::RGBA: return nullptr;
    }
    GstVideoInfo info;
    gst_video_info_set_format(&info, format, static_cast<guint>(picture.width), static_cast<guint>(picture.height));
    const int planes = picture.planeCount();
    std::size_t end = 0;
    for (int i = 0; i < planes; ++i) {
        info.stride[i] = picture.strides[i];
        info.offset[i] = picture.offsets[i];
        // Chroma rows round up. I420 of 5x3 with strides 5, 3, 3 and offsets 0, 15, 21 has (3 + 1)
        // / 2 = 2 chroma rows and ends at 21 + 3 × 2 = 27.
        const int rows = i == 0 ? picture.height : (picture.height + 1) / 2;
        // The maximum is taken because the planes need not lie in memory in index order.
        end = std::max(end, picture.offsets[i] + static_cast<std::size_t>(picture.strides[i]) * rows);
    }
    if (end > picture.data->size()) {
        return nullptr; // strides and offsets do not fit the bytes
    }
    // The bytes the planes span, not the caps' default layout's: a picture packed without padding
    // (a width not a multiple of four) is smaller than that.
    info.size = end;
    // GStreamer picks default YUV colour by picture size, so a large picture would otherwise count
    // as BT.709.
    if (format == GST_VIDEO_FORMAT_I420 || format == GST_VIDEO_FORMAT_NV12) {
        info.colorimetry.range = GST_VIDEO_COLOR_RANGE_16_235;
        info.colorimetry.matrix = GST_VIDEO_COLOR_MATRIX_BT601;
    }
    // This heap copy of the shared pointer keeps the bytes alive until the last buffer reference
    // goes; the callback below then deletes it.
    auto* owner = new std::shared_ptr<const std::vector<std::uint8_t>>(picture.data);
    GstBuffer* buffer =
        gst_buffer_new_wrapped_full(GST_MEMORY_FLAG_READONLY, const_cast<std::uint8_t*>(picture.data->data()),
                                    picture.data->size(), 0, picture.data->size(), owner, [](gpointer p) {
                                        delete static_cast<std::shared_ptr<const std::vector<std::uint8_t>>*>(p);
                                    });
    std::shared_ptr<VideoFrame> frame(new VideoFrame());
    const bool ok = frame->init(buffer, info, false);
    // After a failed init() this drops the last reference, which also frees the owner.
    gst_buffer_unref(buffer);
    if (!ok) {
        return nullptr;
    }
    // The wrapped buffer carries no timestamp of its own, so init() found none to take.
    frame->m_timestampNs = picture.timestampNs;
    return frame;
}

PixelBuffer VideoFrame::toPixelBuffer() const
{
    PixelFormat format = PixelFormat::BGRA;
    switch (m_format) {
    case VideoPixelFormat::i420: format = PixelFormat::I420; break;
    case VideoPixelFormat::nv12: format = PixelFormat::NV12; break;
    case VideoPixelFormat::bgra: format = PixelFormat::BGRA; break;
    }
    PixelBuffer out = PixelBuffer::allocate(format, m_width, m_height);
    for (int i = 0; i < planeCount(); ++i) {
        const int rows = planeHeight(i);
        // Strides may differ through padding, so rows are copied singly and by the smaller stride:
        // with 64 and 60, 60 bytes, which overruns neither row.
        const int bytes = std::min(out.strides[i], stride(i));
        for (int y = 0; y < rows; ++y) {
            std::memcpy(out.mutablePlane(i) + static_cast<std::ptrdiff_t>(y) * out.strides[i],
                        plane(i) + static_cast<std::ptrdiff_t>(y) * stride(i), static_cast<size_t>(bytes));
        }
    }
    return out;
}

int VideoFrame::planeCount() const
{
    return static_cast<int>(GST_VIDEO_FRAME_N_PLANES(&m_frame));
}

const std::uint8_t* VideoFrame::plane(int index) const
{
    return static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&m_frame, index));
}

// Write only to frames from allocate(); the other factories map for reading.
std::uint8_t* VideoFrame::mutablePlane(int index)
{
    return static_cast<std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&m_frame, index));
}

int VideoFrame::stride(int index) const
{
    return GST_VIDEO_FRAME_PLANE_STRIDE(&m_frame, index);
}

int VideoFrame::planeWidth(int index) const
{
    // The macro wants a component, not a plane. NV12's second plane holds components 1 and 2
    // interleaved, so the result counts UV pairs: a 1280 wide picture gives 640, at two bytes
    // each.
    return GST_VIDEO_FRAME_COMP_WIDTH(&m_frame, index == 0 ? 0 : (m_format == VideoPixelFormat::nv12 ? 1 : index));
}

int VideoFrame::planeHeight(int index) const
{
    return GST_VIDEO_FRAME_COMP_HEIGHT(&m_frame, index == 0 ? 0 : (m_format == VideoPixelFormat::nv12 ? 1 : index));
}

QString VideoFrame::formatName() const
{
    switch (m_format) {
    case VideoPixelFormat::bgra: return QStringLiteral("BGRA");
    case VideoPixelFormat::nv12:
        return m_videoRange ? QStringLiteral("NV12-videoRange") : QStringLiteral("NV12-fullRange");
    case VideoPixelFormat::i420:
        return m_videoRange ? QStringLiteral("I420-videoRange") : QStringLiteral("I420-fullRange");
    }
    return {};
}

QString VideoFrame::matrixName() const
{
    if (!m_colorimetryKnown || m_format == VideoPixelFormat::bgra) {
        return QStringLiteral("none");
    }
    return m_matrix == YCbCrMatrix::bt709 ? QStringLiteral("ITU_R_709_2") : QStringLiteral("ITU_R_601_4");
}

QString VideoFrame::transferName() const
{
    const char* name = nullptr;
    switch (m_info.colorimetry.transfer) {
    case GST_VIDEO_TRANSFER_BT709: name = "ITU_R_709_2"; break;
    case GST_VIDEO_TRANSFER_SRGB: name = "sRGB"; break;
    case GST_VIDEO_TRANSFER_BT601: name = "SMPTE_170M"; break;
    default: break;
    }
    return name != nullptr ? QString::fromLatin1(name) : QStringLiteral("none");
}

QString VideoFrame::primariesName() const
{
    const char* name = nullptr;
    switch (m_info.colorimetry.primaries) {
    case GST_VIDEO_COLOR_PRIMARIES_BT709: name = "ITU_R_709_2"; break;
    case GST_VIDEO_COLOR_PRIMARIES_SMPTE170M: name = "SMPTE_C"; break;
    case GST_VIDEO_COLOR_PRIMARIES_BT470BG: name = "EBU_3213"; break;
    default: break;
    }
    return name != nullptr ? QString::fromLatin1(name) : QStringLiteral("none");
}

} // namespace vornix::media
