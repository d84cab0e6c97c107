#pragma once
// Rows of 32-bit BGRX pixels as the X server gives them, made opaque BGRA.
#include <cstdint>

namespace vornix::platform::x11 {

// dst[i] = src[i] with alpha 255 (the padding byte of a depth-24 picture is undefined). src may
// equal dst.
void copyOpaqueRow(const uint8_t* src, uint8_t* dst, int pixels);
// Copies a w × h block, making it opaque.
void blit(const uint8_t* src, int srcStride, uint8_t* dst, int dstStride, int w, int h);
void fill(uint8_t* dst, int dstStride, int w, int h, uint32_t colour);

} // namespace vornix::platform::x11
