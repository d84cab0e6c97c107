#pragma once
// One captured picture: pixels in memory order B, G, R, A, rows `stride` bytes apart, and the capture time in
// nanoseconds of the monotonic clock. Copies share the pixels; the memory lives while any copy (or anything holding
// owner()) does, so the frame can be handed to a media pipeline without copying. Whoever changes pixels of a delivered
// frame copies it first, or paints through patches: rectangles with pixels of their own laid over the frame's, so a
// mask or a mark costs a copy of what it covers, not of the whole picture.
#include <QRect>
#include <QString>

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

namespace vornix::capture {

enum class PixelFormat {
    // 32 bits per pixel, B G R A in memory. A captured picture is opaque, but a grab leaves the
    // fourth byte as the display server gave it (the encoders read only the colours): it reads as
    // 255 in copies.
    BGRA,
};

// A rectangle of a frame with pixels of its own, shown instead of the frame's there. It starts on
// even coordinates and ends on even ones or on the frame's edge, so that it covers whole 2x2
// blocks of a 4:2:0 picture.
struct FramePatch {
    QRect area;
    std::shared_ptr<std::vector<uint8_t>> pixels; // BGRA, opaque, rows area.width() * 4 bytes apart

    int stride() const { return area.width() * 4; }
    uint8_t* data() const { return pixels->data(); }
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
    // Patches lie over these pixels: data() and this storage show what is under them.
    std::shared_ptr<const std::vector<uint8_t>> packedStorage() const { return m_storage; }

    // Gives this frame pixels of its own over `areas` (widened to whole 2x2 blocks, clipped to the
    // frame, merged where they touch one another or a patch it has), copied from what the frame
    // shows there and made opaque; the pixels it shares are never written. Every patch is new
    // after the call: whoever called it may paint them until the frame is handed on. May throw
    // std::bad_alloc.
    void detachAreas(const std::vector<QRect>& areas);
    // Disjoint, in no particular order.
    const std::vector<FramePatch>& patches() const { return m_patches; }
    // The patch holding the frame's pixel (x, y); null when the frame's own pixels show there.
    const FramePatch* patchAt(int x, int y) const;

    // The applications the capture left out of this picture, judged when it was taken; null when
    // the source cannot tell. Copies and scaled frames keep it.
    const std::shared_ptr<const std::set<QString>>& leftOutApplications() const { return m_leftOut; }
    void setLeftOutApplications(std::shared_ptr<const std::set<QString>> ids) { m_leftOut = std::move(ids); }

    // A deep, tightly packed BGRA copy (same timestamp) of what the frame shows, patches painted
    // in and none left, opaque whatever the fourth bytes held.
    CapturedFrame copy() const;
    // A new BGRA frame of the given size, bilinearly resampled from what the frame shows; alpha is 255.
    CapturedFrame scaled(int width, int height) const;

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
    std::vector<FramePatch> m_patches;
};

} // namespace vornix::capture
