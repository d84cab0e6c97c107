#include "VornixCore/capture/CapturedFrame.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace vornix::capture {

CapturedFrame CapturedFrame::allocate(int width, int height)
{
    if (width <= 0 || height <= 0) {
        return {};
    }
    const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
    auto memory = std::make_shared<std::vector<uint8_t>>(bytes);
    CapturedFrame f = wrap(memory->data(), width, height, width * 4, memory);
    f.m_storage = std::move(memory);
    return f;
}

CapturedFrame CapturedFrame::wrap(uint8_t* data, int width, int height, int stride, std::shared_ptr<void> owner,
                                  PixelFormat format)
{
    CapturedFrame f;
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
        const uint8_t* src = m_data + static_cast<size_t>(row) * m_stride;
        uint8_t* dst = out.m_data + static_cast<size_t>(row) * out.m_stride;
        // Made opaque as it is copied, two pixels at a time: whoever takes a copy may draw on it
        // and read alpha.
        int x = 0;
        for (; x + 2 <= m_width; x += 2) {
            uint64_t v = 0;
            std::memcpy(&v, src + static_cast<size_t>(x) * 4, 8);
            v |= 0xFF000000FF000000ull;
            std::memcpy(dst + static_cast<size_t>(x) * 4, &v, 8);
        }
        if (x < m_width) {
            uint32_t v = 0;
            std::memcpy(&v, src + static_cast<size_t>(x) * 4, 4);
            v |= 0xFF000000u;
            std::memcpy(dst + static_cast<size_t>(x) * 4, &v, 4);
        }
    }
    out.m_timestampNs = m_timestampNs;
    out.m_leftOut = m_leftOut;
    return out;
}

CapturedFrame CapturedFrame::scaled(int width, int height) const
{
    if (isNull() || width <= 0 || height <= 0) {
        return {};
    }
    if (width == m_width && height == m_height) {
        return copy();
    }
    CapturedFrame out = allocate(width, height);
    out.m_timestampNs = m_timestampNs;
    out.m_leftOut = m_leftOut;
    // Source positions in 16.16 fixed point, sampled at pixel centres.
    std::vector<int> x0(static_cast<size_t>(width)), fx(static_cast<size_t>(width));
    const int64_t stepX = (static_cast<int64_t>(m_width) << 16) / width;
    for (int x = 0; x < width; ++x) {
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
                const int a = r0[sx0 * 4 + c] * (256 - wx) + r0[sx1 * 4 + c] * wx;
                const int b = r1[sx0 * 4 + c] * (256 - wx) + r1[sx1 * 4 + c] * wx;
                dst[x * 4 + c] = static_cast<uint8_t>((a * (256 - wy) + b * wy + (1 << 15)) >> 16);
            }
            dst[x * 4 + 3] = 255;
        }
    }
    return out;
}

uint32_t CapturedFrame::pixelAt(int x, int y) const
{
    if (isNull() || x < 0 || y < 0 || x >= m_width || y >= m_height) {
        return 0;
    }
    const uint8_t* p = m_data + static_cast<size_t>(y) * m_stride + static_cast<size_t>(x) * 4;
    return 0xFF000000u | (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[1]) << 8) | p[0];
}

} // namespace vornix::capture
