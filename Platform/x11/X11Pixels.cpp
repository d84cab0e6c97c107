/*
 * Copies and fills blocks of 32-bit pixels row by row, with strides in bytes and widths in pixels.
 * Copying forces alpha to 255, while filling writes the colour exactly as given, alpha included.
 */
#include "Platform/x11/X11Pixels.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace vornix::platform::x11 {

// Four pixels at a time.
void copyOpaqueRow(const uint8_t* src, uint8_t* dst, int pixels)
{
    const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    int i = 0;
    // With 10 pixels, this loop handles 0 to 7 and the next one 8 and 9, so nothing past the row
    // is touched. The unaligned load and store accept any address.
    for (; i + 4 <= pixels; i += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + static_cast<size_t>(i) * 4));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + static_cast<size_t>(i) * 4), _mm_or_si128(v, alpha));
    }
    for (; i < pixels; ++i) {
        uint32_t v = 0;
        std::memcpy(&v, src + static_cast<size_t>(i) * 4, 4);
        v |= 0xFF000000u;
        std::memcpy(dst + static_cast<size_t>(i) * 4, &v, 4);
    }
}

void blit(const uint8_t* src, int srcStride, uint8_t* dst, int dstStride, int w, int h)
{
    for (int row = 0; row < h; ++row) {
        // Widening the row to size_t first keeps large offsets from overflowing int.
        copyOpaqueRow(src + static_cast<size_t>(row) * srcStride, dst + static_cast<size_t>(row) * dstStride, w);
    }
}

void fill(uint8_t* dst, int dstStride, int w, int h, uint32_t colour)
{
    for (int row = 0; row < h; ++row) {
        auto* t = reinterpret_cast<uint32_t*>(dst + static_cast<size_t>(row) * dstStride);
        std::fill(t, t + w, colour);
    }
}

} // namespace vornix::platform::x11
