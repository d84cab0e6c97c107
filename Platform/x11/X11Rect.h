#pragma once
// A rectangle in pixels, as the grabber's pieces pass areas of the screen and of windows around.
#include <algorithm>

namespace vornix::platform::x11 {

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
    bool empty() const { return w <= 0 || h <= 0; }
    Rect intersected(const Rect& o) const
    {
        const int l = std::max(x, o.x), t = std::max(y, o.y);
        const int r = std::min(x + w, o.x + o.w), b = std::min(y + h, o.y + o.h);
        return Rect{l, t, r - l, b - t};
    }
};

} // namespace vornix::platform::x11
