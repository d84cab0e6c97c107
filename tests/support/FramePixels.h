#pragma once
// Reads a captured picture back pixel by pixel, as the viewer would see it: patches over the
// frame's own pixels, the fourth byte taken as opaque.
#include "VornixCore/capture/CapturedFrame.h"

#include <cstddef>
#include <cstdint>

namespace vornix::test {

// The pixel `frame` shows at (x, y) as 0xFFRRGGBB; 0 outside the frame.
inline uint32_t pixelAt(const capture::CapturedFrame& frame, int x, int y)
{
    if (frame.isNull() || x < 0 || y < 0 || x >= frame.width() || y >= frame.height()) {
        return 0;
    }
    const capture::FramePatch* patch = frame.patchAt(x, y);
    const uint8_t* p = patch ? patch->data() + static_cast<size_t>(y - patch->area.y()) * patch->stride()
                                   + static_cast<size_t>(x - patch->area.x()) * 4
                             : frame.constData() + static_cast<size_t>(y) * frame.stride() + static_cast<size_t>(x) * 4;
    return 0xFF000000u | (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[1]) << 8) | p[0];
}

} // namespace vornix::test
