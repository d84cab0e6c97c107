#pragma once
// One captured picture: pixels in memory order B, G, R, A, rows `stride` bytes apart, and the capture time in
// nanoseconds of the monotonic clock. Copies share the pixels; the memory lives while any copy (or anything holding
// owner()) does, so the frame can be handed to a media pipeline without copying. Whoever changes pixels of a delivered
// frame copies it first.
#include <QString>

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

namespace vornix::capture {

enum class PixelFormat {
    // 32 bits per pixel, B G R A in memory. A captured picture is opaque, but a grab leaves the
    // fourth byte as the display server gave it (the encoders read only the colours): it reads as
    // 255 through pixelAt() and in copies.
    BGRA,
};

class CapturedFrame {
public:
    CapturedFrame() = default;

    // A tightly packed frame (stride width × 4), filled with zeros. Null when a side is not positive.
    static CapturedFrame allocate(int width, int height);
    // Wraps memory kept alive by `owner`.
    static CapturedFrame wrap(uint8_t* data, int width, int height, int stride, std::shared_ptr<void> owner,
                              PixelFormat format = PixelFormat::BGRA);

    bool isNull() const { return m_data == nullptr; }
    PixelFormat pixelFormat() const { return m_format; }
    int width() const { return m_width; }
    int height() const { return m_height; }
    int stride() const { return m_stride; }
    size_t byteSize() const { return static_cast<size_t>(m_stride) * static_cast<size_t>(m_height); }
    int64_t timestampNs() const { return m_timestampNs; }
    void setTimestampNs(int64_t ns) { m_timestampNs = ns; }

    const uint8_t* constData() const { return m_data; }
    uint8_t* data() const { return m_data; }
    const std::shared_ptr<void>& owner() const { return m_owner; }
    // The pixels as one tightly packed byte vector when the frame was made by allocate() (or
    // copy()), so a media pipeline can take them without a copy; null for wrapped memory.
    std::shared_ptr<const std::vector<uint8_t>> packedStorage() const { return m_storage; }

    // The applications the capture left out of this picture, judged when it was taken; null when
    // the source cannot tell. Copies and scaled frames keep it.
    const std::shared_ptr<const std::set<QString>>& leftOutApplications() const { return m_leftOut; }
    void setLeftOutApplications(std::shared_ptr<const std::set<QString>> ids) { m_leftOut = std::move(ids); }

    // A deep, tightly packed BGRA copy (same timestamp), opaque whatever the fourth bytes held.
    CapturedFrame copy() const;
    // A new BGRA frame of the given size, bilinearly resampled; alpha is 255.
    CapturedFrame scaled(int width, int height) const;
    // The pixel at (x, y) as 0xFFRRGGBB (a captured picture is opaque); 0 outside the frame.
    uint32_t pixelAt(int x, int y) const;

private:
    uint8_t* m_data = nullptr;
    std::shared_ptr<void> m_owner;
    std::shared_ptr<const std::vector<uint8_t>> m_storage; // set by allocate() only
    PixelFormat m_format = PixelFormat::BGRA;
    int m_width = 0;
    int m_height = 0;
    int m_stride = 0;
    int64_t m_timestampNs = 0;
    std::shared_ptr<const std::set<QString>> m_leftOut;
};

} // namespace vornix::capture
