/*
 * Places a prompt panel at the right edge of the screen, under the lowest frame sharing its
 * column, and shortens it to keep the bottom margin.
 */
#include "VornixAppCore/calls/PromptPlacement.h"

#include <algorithm>

namespace vornix::calls::PromptPlacement {

QRectF frame(const QSizeF& size, const QRectF& visible, const std::vector<QRectF>& others)
{
    const double x = visible.right() - size.width() - rightMargin;
    const double candidateLeft = x;
    const double candidateRight = x + size.width();

    std::optional<double> lowestBottom;
    for (const QRectF& other : others) {
        const bool sharesColumn = candidateLeft < other.right() && other.left() < candidateRight;
        // The lowest frame wins; on a tie the first one listed.
        if (sharesColumn && (!lowestBottom || other.bottom() > *lowestBottom)) {
            lowestBottom = other.bottom();
        }
    }
    const double top = lowestBottom ? *lowestBottom + spacing : visible.top() + topMargin;
    double height = size.height();
    const double floor = visible.bottom() - bottomMargin;
    // With visible from 0 to 600 and a frame ending at 500, top is 508 and floor 588, so a height
    // of 120 becomes 80.
    if (top + height > floor) {
        height = std::max(floor - top, 0.0);
    }
    return QRectF(x, top, size.width(), height);
}

} // namespace vornix::calls::PromptPlacement
