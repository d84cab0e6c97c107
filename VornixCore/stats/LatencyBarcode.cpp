/*
 * Paints a tick id into a frame's corner as grey levels and reads it back. Both directions pass
 * the same check of layout and size first, so the loops after it need no bounds tests. No state is
 * kept, and the pixels stay the caller's.
 */
#include "VornixCore/stats/LatencyBarcode.h"

namespace vornix::stats::LatencyBarcode {

namespace {

bool usable(const FrameView& frame)
{
    if (!frame.data || frame.width < width || frame.height < height) {
        return false;
    }
    // A row must hold all 16 pixels: 64 bytes in a packed layout, 16 in a luma plane. A negative
    // stride fails too.
    const int bytesPerPixel = (frame.layout == PixelLayout::bgrx || frame.layout == PixelLayout::bgra) ? 4 : 1;
    return frame.layout != PixelLayout::other && frame.stride >= width * bytesPerPixel;
}

bool isPacked(const FrameView& frame)
{
    return frame.layout == PixelLayout::bgrx || frame.layout == PixelLayout::bgra;
}

} // namespace

bool write(const FrameView& frame, std::uint32_t tickId)
{
    if (!usable(frame)) {
        return false;
    }
    const std::uint16_t word = codeWord(tickId);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = frame.data + static_cast<std::ptrdiff_t>(y) * frame.stride;
        for (int x = 0; x < width; ++x) {
            // Id 5 gives the word 0xA005, so pixels 0, 2, 13 and 15 are bright and the rest dark.
            const std::uint8_t level = ((word >> (15 - x)) & 1u) ? oneLevel : zeroLevel;
            if (isPacked(frame)) {
                std::uint8_t* px = row + x * 4;
                // Equal blue, green and red make a grey, so the green byte that read samples
                // carries the full level.
                px[0] = level;
                px[1] = level;
                px[2] = level;
                px[3] = 255;
            } else {
                row[x] = level;
            }
        }
    }
    return true;
}

std::optional<std::uint16_t> read(const FrameView& frame)
{
    if (!usable(frame)) {
        return std::nullopt;
    }
    const std::uint8_t* row = frame.data + static_cast<std::ptrdiff_t>(readRow) * frame.stride;
    std::uint16_t word = 0;
    for (int x = 0; x < width; ++x) {
        const std::uint8_t byte = isPacked(frame) ? row[x * 4 + 1] : row[x]; // green, or luma
        // Each pixel pushes the earlier ones up a bit, so after 16 rounds pixel 0 sits in bit 15,
        // as write laid it out.
        word = static_cast<std::uint16_t>((word << 1) | (byte > threshold ? 1u : 0u));
    }
    // A plain dark corner reads as 0x0000 and a plain bright one as 0xFFFF; both lack the marker.
    if ((word & 0xF000u) != 0xA000u) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(word & 0x0FFFu);
}

} // namespace vornix::stats::LatencyBarcode
