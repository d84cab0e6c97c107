/*
 * Works out the panel's rectangle in steps: placedItemRect filters what the tray reported, anchor
 * keeps that rectangle or makes one up at the click, and place hangs the panel from the result.
 * corner stands apart and needs no anchor. Nothing is kept between calls, and the order of the
 * screens matters where frames overlap.
 */
#include "VornixAppCore/shell/PanelPlacement.h"

#include <algorithm>

namespace vornix::shell::PanelPlacement {

namespace {

// QRect's right() and bottom() are one short of the edge.
int rightEdge(const QRect& r)
{
    return r.x() + r.width();
}
int bottomEdge(const QRect& r)
{
    return r.y() + r.height();
}

bool inUpperHalf(const QRect& r, int y)
{
    return y < r.y() + r.height() / 2;
}

} // namespace

std::optional<QRect> placedItemRect(const std::optional<QRect>& trayGeometry, const std::vector<ScreenArea>& screens)
{
    if (!trayGeometry || trayGeometry->width() <= 0 || trayGeometry->height() <= 0) {
        return std::nullopt;
    }
    for (const auto& screen : screens) {
        if (screen.frame.intersects(*trayGeometry)) {
            return trayGeometry;
        }
    }
    return std::nullopt;
}

std::optional<QRect> anchor(const std::optional<QRect>& itemRect, const std::optional<QPoint>& click,
                            const std::vector<ScreenArea>& screens)
{
    if (!click || screens.empty()) {
        return itemRect;
    }
    const ScreenArea* clicked = nullptr;
    for (const auto& screen : screens) {
        if (screen.frame.contains(*click)) {
            clicked = &screen;
            break;
        }
    }
    // A click on the very edge row may fall just outside by rounding.
    for (auto it = screens.begin(); !clicked && it != screens.end(); ++it) {
        // Grows the frame by one row above and below: a frame of 1080 rows from y 0 holds 0 to
        // 1079, and this also takes -1 and 1080.
        if (it->frame.adjusted(0, -1, 0, 1).contains(*click)) {
            clicked = &*it;
        }
    }
    if (!clicked) {
        return itemRect;
    }
    // An icon on another screen than the click is passed over; only its width is kept for the
    // made-up anchor.
    if (itemRect && itemRect->intersects(clicked->frame)) {
        return itemRect;
    }
    const QRect& frame = clicked->frame;
    const QRect& free = clicked->available;
    const int width = itemRect ? itemRect->width() : syntheticWidth;
    const int x = click->x() - width / 2;
    if (inUpperHalf(frame, click->y())) {
        // Hangs from the top: the free area's top, or a band below the screen's top without a panel there.
        const int bottom = free.y() <= frame.y() ? frame.y() + edgeBand : free.y();
        return QRect(x, frame.y(), width, bottom - frame.y());
    }
    // With a frame ending at 1080 and a free area ending at 1040, the anchor is the 40 rows
    // between; without a bottom bar it is the last 24, from 1056.
    const int top = bottomEdge(free) >= bottomEdge(frame) ? bottomEdge(frame) - edgeBand : bottomEdge(free);
    return QRect(x, top, width, bottomEdge(frame) - top);
}

QRect place(QSize size, const QRect& anchor, const std::vector<ScreenArea>& screens)
{
    const int w = size.width();
    const int h = size.height();
    int x = anchor.x() + anchor.width() / 2 - w / 2;
    const ScreenArea* screen = nullptr;
    for (const auto& s : screens) {
        if (s.frame.intersects(anchor)) {
            screen = &s;
            break;
        }
    }
    if (!screen) {
        return {x, bottomEdge(anchor) + margin, w, h};
    }
    const QRect& free = screen->available;
    x = std::max(x, free.x() + margin);
    // A 340 wide panel on a 22 wide anchor at x 1900 would start at 1741; a free area ending at
    // 1920 pulls it back to 1576.
    x = std::min(x, rightEdge(free) - w - margin);
    const bool below = inUpperHalf(screen->frame, anchor.y() + anchor.height() / 2);
    int y = below ? bottomEdge(anchor) + margin : anchor.y() - h - margin;
    // A panel taller than the room keeps its top on screen.
    y = std::min(y, bottomEdge(free) - h - margin);
    y = std::max(y, free.y() + margin);
    return {x, y, w, h};
}

QRect corner(QSize size, const QRect& available)
{
    return {rightEdge(available) - size.width() - margin, available.y() + margin, size.width(), size.height()};
}

} // namespace vornix::shell::PanelPlacement
