#pragma once
// The 16×4 barcode that marks a screen frame with the low 12 bits of a latency tick id: painted
// into the top-left corner by the host, read back from row 1 by the viewer. The code word is
// 0xA000 | (id & 0x0FFF); pixel x carries bit 15 − x; a 1 is level 235, a 0 level 16; a read
// byte above 128 is a 1, and only the marker 1010 in the top four bits is accepted.
#include <cstdint>
#include <optional>

namespace vornix::stats {

// Where the barcode lives in a frame: the first plane of a packed 32-bit or a 4:2:0 frame.
enum class PixelLayout {
    bgrx, // 32-bit, bytes B, G, R, x
    bgra, // 32-bit, bytes B, G, R, A
    nv12, // 8-bit luma plane, then interleaved chroma
    i420, // 8-bit luma plane, then two chroma planes
    other,
};

struct FrameView {
    PixelLayout layout = PixelLayout::other;
    std::uint8_t* data = nullptr; // the first plane (BGR pixels or luma)
    int stride = 0;               // bytes per row of that plane
    int width = 0;
    int height = 0;
};

namespace LatencyBarcode {

constexpr int width = 16;
constexpr int height = 4;
constexpr int readRow = 1;
constexpr std::uint8_t oneLevel = 235;
constexpr std::uint8_t zeroLevel = 16;
constexpr std::uint8_t threshold = 128;

constexpr std::uint16_t codeWord(std::uint32_t tickId)
{
    return static_cast<std::uint16_t>(0xA000u | (tickId & 0x0FFFu));
}

// Paints the code word into the first four rows; false for another layout, no pixels, or a
// frame smaller than the barcode (left untouched).
bool write(const FrameView& frame, std::uint32_t tickId);
// The 12-bit payload, when row 1 carries the marker.
std::optional<std::uint16_t> read(const FrameView& frame);

} // namespace LatencyBarcode
} // namespace vornix::stats
