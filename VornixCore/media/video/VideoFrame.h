#pragma once
// One decoded (or captured) video frame handed from a streaming thread to whoever draws or sends
// it. Immutable once shared; holds the GStreamer buffer mapped for its whole life, so planes are
// read without copying.
#include <gst/gst.h>
#include <gst/video/video.h>

#include <QString>

#include <cstdint>
#include <memory>

namespace vornix::media {

class PixelBuffer;

enum class VideoPixelFormat { nv12, i420, bgra };

// Raw values are the ones the colour parameters carry.
enum class YCbCrMatrix : std::uint32_t { bt601 = 0, bt709 = 1 };

enum class VideoFilterMode { crispText, natural };

class VideoFrame {
public:
    ~VideoFrame();
    VideoFrame(const VideoFrame&) = delete;
    VideoFrame& operator=(const VideoFrame&) = delete;

    // A frame from an appsink sample (NV12, I420 or BGRx/BGRA); null for any other format.
    // Colour matrix and range come from the caps' colorimetry.
    static std::shared_ptr<VideoFrame> fromSample(GstSample* sample, int rotation = 0);
    // A frame over a peer client's picture, sharing its bytes (no copy); null for RGBA. YCbCr
    // pictures carry no colorimetry there: BT.601 video range, what the decoders give.
    static std::shared_ptr<VideoFrame> fromPixelBuffer(const PixelBuffer& picture);
    // A copy as a peer client's picture (what local tracks deliver).
    PixelBuffer toPixelBuffer() const;
    // A new writable frame (zero-filled planes).
    static std::shared_ptr<VideoFrame> allocate(VideoPixelFormat format, int width, int height, bool videoRange = true,
                                                YCbCrMatrix matrix = YCbCrMatrix::bt601);

    VideoPixelFormat format() const { return m_format; }
    int width() const { return m_width; }
    int height() const { return m_height; }
    bool isVideoRange() const { return m_videoRange; }
    YCbCrMatrix matrix() const { return m_matrix; }
    int rotation() const { return m_rotation; }
    // The picture's time stamp (nanoseconds on its stream's timeline); -1 when it has none.
    std::int64_t timestampNs() const { return m_timestampNs; }

    int planeCount() const;
    const std::uint8_t* plane(int index) const;
    std::uint8_t* mutablePlane(int index); // only for frames made by allocate(), before sharing
    int stride(int index) const;
    int planeWidth(int index) const; // in samples (BGRA: pixels)
    int planeHeight(int index) const;

    // The underlying buffer (borrowed) and its caps (new reference), for pushing into an appsrc.
    GstBuffer* buffer() const { return m_frame.buffer; }

    // Colorimetry names for the first-frame log ("none" when the caps say nothing).
    QString formatName() const;
    QString matrixName() const;
    QString transferName() const;
    QString primariesName() const;

private:
    VideoFrame() = default;
    // Maps `buffer` with the layout it carries (VideoBufferLayout), read only unless `writable`.
    bool init(GstBuffer* buffer, const GstVideoInfo& info, bool writable);

    GstVideoInfo m_info{};
    GstVideoFrame m_frame{};
    bool m_mapped = false;
    VideoPixelFormat m_format = VideoPixelFormat::i420;
    int m_width = 0;
    int m_height = 0;
    bool m_videoRange = true;
    YCbCrMatrix m_matrix = YCbCrMatrix::bt601;
    int m_rotation = 0;
    std::int64_t m_timestampNs = -1;
    bool m_colorimetryKnown = false;
};

using VideoFramePtr = std::shared_ptr<const VideoFrame>;

} // namespace vornix::media
