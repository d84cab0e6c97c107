/*
 * Makes, copies, patches and resamples pictures whose pixels may belong to someone else. Frames
 * come from allocate, which owns its bytes, or wrap, which borrows them through an owner pointer.
 * detachAreas lays separately owned rectangles over the shared pixels; copy and scaled then
 * flatten both layers into new memory. Pixels under a patch are never altered, so code that reads
 * the base directly has to take the patches into account itself.
 */
#include "VornixCore/capture/CapturedFrame.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace vornix::capture {

namespace {

// Made opaque as it is copied, two pixels at a time: whoever takes a copy may draw on it and read alpha.
void copyOpaque(const uint8_t* src, uint8_t* dst, int pixels)
{
    int x = 0;
    for (; x + 2 <= pixels; x += 2) {
        uint64_t v = 0;
        // memcpy is used because a row may start at an address not aligned for a 64-bit load.
        std::memcpy(&v, src + static_cast<size_t>(x) * 4, 8);
        // On a little-endian machine this sets bytes 3 and 7, the fourth byte of each of the two
        // pixels.
        v |= 0xFF000000FF000000ull;
        std::memcpy(dst + static_cast<size_t>(x) * 4, &v, 8);
    }
    // An odd count leaves one pixel: with 5, the loop handles 0 to 3 and this handles 4 without
    // reading past the row.
    if (x < pixels) {
        uint32_t v = 0;
        std::memcpy(&v, src + static_cast<size_t>(x) * 4, 4);
        v |= 0xFF000000u;
        std::memcpy(dst + static_cast<size_t>(x) * 4, &v, 4);
    }
}

// `r` inside a width x height frame, its corners moved out to even coordinates or the frame's edge.
QRect wholeBlocks(const QRect& r, int width, int height)
{
    const QRect in = r.intersected(QRect(0, 0, width, height));
    if (in.isEmpty()) {
        return {};
    }
    // Clipping came first, so the coordinates are not negative. In a 9 x 9 frame, a 4 x 4
    // rectangle at (3, 5) gets left 2, top 4, right 8 and bottom min(9, 10) = 9, which makes it 6
    // x 5 at (2, 4).
    const int left = in.x() & ~1;
    const int top = in.y() & ~1;
    const int right = std::min(width, (in.x() + in.width() + 1) & ~1);
    const int bottom = std::min(height, (in.y() + in.height() + 1) & ~1);
    return QRect(left, top, right - left, bottom - top);
}

// Copies the rows of `from` that lie in `area` of a picture into `to` (a patch of that picture).
void copyArea(const uint8_t* from, int fromStride, const QRect& fromArea, const FramePatch& to, const QRect& area)
{
    // `area` must lie inside both `fromArea` and the patch, since nothing is clipped here;
    // detachAreas passes their intersection.
    for (int y = area.y(); y < area.y() + area.height(); ++y) {
        const uint8_t* src = from + static_cast<size_t>(y - fromArea.y()) * static_cast<size_t>(fromStride)
                             + static_cast<size_t>(area.x() - fromArea.x()) * 4;
        uint8_t* dst = to.data() + static_cast<size_t>(y - to.area.y()) * static_cast<size_t>(to.stride())
                       + static_cast<size_t>(area.x() - to.area.x()) * 4;
        std::memcpy(dst, src, static_cast<size_t>(area.width()) * 4);
    }
}

} // namespace

CapturedFrame CapturedFrame::allocate(int width, int height)
{
    if (width <= 0 || height <= 0) {
        return {};
    }
    const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
    auto memory = std::make_shared<std::vector<uint8_t>>(bytes);
    // The vector is both the owner that keeps the pixels alive and, below, the packed storage;
    // neither may resize it, as m_data points into it.
    CapturedFrame f = wrap(memory->data(), width, height, width * 4, memory);
    f.m_storage = std::move(memory);
    return f;
}

CapturedFrame CapturedFrame::wrap(uint8_t* data, int width, int height, int stride, std::shared_ptr<void> owner,
                                  PixelFormat format)
{
    CapturedFrame f;
    // A stride shorter than a row, which includes a negative one, gives a null frame, so later row
    // arithmetic can rely on rows that do not overlap.
    if (data == nullptr || width <= 0 || height <= 0 || stride < width * 4) {
        return f;
    }
    f.m_data = data;
    f.m_owner = std::move(owner);
    f.m_format = format;
    f.m_width = width;
    f.m_height = height;
    f.m_stride = stride;
    return f;
}

CapturedFrame CapturedFrame::copy() const
{
    if (isNull()) {
        return {};
    }
    CapturedFrame out = allocate(m_width, m_height);
    for (int row = 0; row < m_height; ++row) {
        copyOpaque(m_data + static_cast<size_t>(row) * m_stride, out.m_data + static_cast<size_t>(row) * out.m_stride,
                   m_width);
    }
    // Patches go on after the base so that they win; being disjoint, they can be painted in any
    // order.
    for (const FramePatch& patch : m_patches) {
        for (int y = 0; y < patch.area.height(); ++y) {
            std::memcpy(out.m_data + static_cast<size_t>(patch.area.y() + y) * out.m_stride
                            + static_cast<size_t>(patch.area.x()) * 4,
                        patch.data() + static_cast<size_t>(y) * patch.stride(),
                        static_cast<size_t>(patch.area.width()) * 4);
        }
    }
    out.m_timestampNs = m_timestampNs;
    out.m_leftOut = m_leftOut;
    return out;
}

void CapturedFrame::detachAreas(const std::vector<QRect>& areas)
{
    if (isNull()) {
        return;
    }
    // Existing patches are put in first, so that each ends up whole inside one merged rectangle
    // and none of its painting is lost.
    std::vector<QRect> merged;
    for (const FramePatch& patch : m_patches) {
        merged.push_back(patch.area);
    }
    for (const QRect& area : areas) {
        if (const QRect whole = wholeBlocks(area, m_width, m_height); !whole.isEmpty()) {
            merged.push_back(whole);
        }
    }
    // Merged until no two overlap; a union of whole-block rectangles is one itself.
    for (bool again = true; again;) {
        // The search restarts after each union, because the grown rectangle may now reach one it
        // missed before. With x ranges 0-3, 10-13 and 2-11 on the same rows, the first joins the
        // third to give 0-11, which then meets the second and gives 0-13. Each union shortens the
        // list, so this ends. Rectangles that merely share an edge stay separate.
        again = false;
        for (size_t i = 0; i < merged.size() && !again; ++i) {
            for (size_t j = i + 1; j < merged.size(); ++j) {
                if (merged[i].intersects(merged[j])) {
                    merged[i] = merged[i].united(merged[j]);
                    merged.erase(merged.begin() + static_cast<std::ptrdiff_t>(j));
                    again = true;
                    break;
                }
            }
        }
    }
    // Built aside because the old patches are still read below, and so that a failed allocation
    // leaves the frame as it was. New buffers are made even for an unchanged area, since copies of
    // this frame may share the old ones.
    std::vector<FramePatch> patches;
    patches.reserve(merged.size());
    for (const QRect& area : merged) {
        FramePatch patch{area, std::make_shared<std::vector<uint8_t>>(static_cast<size_t>(area.width()) * 4
                                                                      * static_cast<size_t>(area.height()))};
        for (int y = 0; y < area.height(); ++y) {
            copyOpaque(m_data + static_cast<size_t>(area.y() + y) * m_stride + static_cast<size_t>(area.x()) * 4,
                       patch.data() + static_cast<size_t>(y) * patch.stride(), area.width());
        }
        // What was painted before stays: each old patch lies wholly inside one of the new.
        for (const FramePatch& old : m_patches) {
            if (const QRect both = old.area.intersected(area); !both.isEmpty()) {
                copyArea(old.data(), old.stride(), old.area, patch, both);
            }
        }
        patches.push_back(std::move(patch));
    }
    m_patches = std::move(patches);
}

const FramePatch* CapturedFrame::patchAt(int x, int y) const
{
    // Patches do not overlap, so the first hit is the only one.
    for (const FramePatch& patch : m_patches) {
        if (patch.area.contains(x, y)) {
            return &patch;
        }
    }
    return nullptr;
}

CapturedFrame CapturedFrame::scaled(int width, int height) const
{
    if (isNull() || width <= 0 || height <= 0) {
        return {};
    }
    // Even at the same size the result is a deep, opaque copy, so the caller may always write to
    // it.
    if (width == m_width && height == m_height) {
        return copy();
    }
    // The sampling below reads only the base pixels, so patches are flattened first; the copy has
    // none, so this recurses once.
    if (!m_patches.empty()) {
        return copy().scaled(width, height);
    }
    CapturedFrame out = allocate(width, height);
    out.m_timestampNs = m_timestampNs;
    out.m_leftOut = m_leftOut;
    // Source positions in 16.16 fixed point, sampled at pixel centres.
    std::vector<int> x0(static_cast<size_t>(width)), fx(static_cast<size_t>(width));
    const int64_t stepX = (static_cast<int64_t>(m_width) << 16) / width;
    for (int x = 0; x < width; ++x) {
        // Going from 4 to 2 pixels the step is 2.0, so x = 0 samples at 0.5 (pixels 0 and 1,
        // weight 128 each) and x = 1 at 2.5. When enlarging, the ends fall outside the source:
        // from 2 to 4, x = 0 gives -0.25, and the clamp moves it to 0.
        int64_t sx = (x * stepX) + (stepX >> 1) - (1 << 15);
        sx = std::clamp<int64_t>(sx, 0, static_cast<int64_t>(m_width - 1) << 16);
        x0[static_cast<size_t>(x)] = static_cast<int>(sx >> 16);
        fx[static_cast<size_t>(x)] = static_cast<int>((sx >> 8) & 0xFF);
    }
    const int64_t stepY = (static_cast<int64_t>(m_height) << 16) / height;
    for (int y = 0; y < height; ++y) {
        int64_t sy = (y * stepY) + (stepY >> 1) - (1 << 15);
        sy = std::clamp<int64_t>(sy, 0, static_cast<int64_t>(m_height - 1) << 16);
        const int y0 = static_cast<int>(sy >> 16);
        // In the last row the clamp above has made the weight 0; this only keeps the second row
        // pointer inside the picture.
        const int y1 = std::min(y0 + 1, m_height - 1);
        const int wy = static_cast<int>((sy >> 8) & 0xFF);
        const uint8_t* r0 = m_data + static_cast<size_t>(y0) * m_stride;
        const uint8_t* r1 = m_data + static_cast<size_t>(y1) * m_stride;
        uint8_t* dst = out.m_data + static_cast<size_t>(y) * out.m_stride;
        for (int x = 0; x < width; ++x) {
            const int sx0 = x0[static_cast<size_t>(x)];
            const int sx1 = std::min(sx0 + 1, m_width - 1);
            const int wx = fx[static_cast<size_t>(x)];
            for (int c = 0; c < 3; ++c) {
                // Each pair of weights adds up to 256, so the two passes scale by 65536; the final
                // shift removes that, with half added to round. The largest sum, 255 * 65536 +
                // 32768, fits an int.
                const int a = r0[sx0 * 4 + c] * (256 - wx) + r0[sx1 * 4 + c] * wx;
                const int b = r1[sx0 * 4 + c] * (256 - wx) + r1[sx1 * 4 + c] * wx;
                dst[x * 4 + c] = static_cast<uint8_t>((a * (256 - wy) + b * wy + (1 << 15)) >> 16);
            }
            dst[x * 4 + 3] = 255;
        }
    }
    return out;
}

} // namespace vornix::capture
