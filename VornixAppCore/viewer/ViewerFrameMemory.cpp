/*
 * Keeps one window rectangle as text in the defaults and brings it back onto the screens present
 * now. A restore reads the text, decodes it and places the result; if one step yields nothing the
 * whole restore does, and the caller must choose a place itself. Nothing is cached here, so each
 * restore sees the last stored value.
 */
#include "VornixAppCore/viewer/ViewerFrameMemory.h"

#include "Platform/UserDefaults.h"

#include <algorithm>

namespace vornix::viewer {

QString encodeViewerFrame(const QRect& frame)
{
    return QStringLiteral("%1 %2 %3 %4").arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height());
}

std::optional<QRect> decodeViewerFrame(const QString& text)
{
    // Repeated spaces are tolerated, but a fifth number makes the text invalid.
    const QStringList parts = text.split(u' ', Qt::SkipEmptyParts);
    if (parts.size() != 4) {
        return std::nullopt;
    }
    int values[4] = {};
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        values[i] = parts[i].toInt(&ok);
        if (!ok) {
            return std::nullopt;
        }
    }
    // A window is never a million pixels wide: anything past that is a damaged value.
    constexpr int kLimit = 1000000;
    if (values[2] <= 0 || values[3] <= 0 || values[2] > kLimit || values[3] > kLimit || std::abs(values[0]) > kLimit
        || std::abs(values[1]) > kLimit) {
        return std::nullopt;
    }
    return QRect(values[0], values[1], values[2], values[3]);
}

std::optional<QRect> placeViewerFrame(const QRect& saved, const QList<QRect>& availableAreas, const QSize& minimum)
{
    if (saved.width() < minimum.width() || saved.height() < minimum.height()) {
        return std::nullopt;
    }
    const QRect* best = nullptr;
    qint64 bestOverlap = 0;
    for (const QRect& area : availableAreas) {
        const QRect overlap = area.intersected(saved);
        // Areas that do not touch the saved frame give 0, which never beats the initial 0. On a
        // tie the earlier area stays.
        const qint64 size = qint64(overlap.width()) * overlap.height();
        if (size > bestOverlap) {
            bestOverlap = size;
            best = &area;
        }
    }
    if (best == nullptr) {
        return std::nullopt;
    }
    const QRect& area = *best;
    // Shrinking comes first, so the clamp ranges below cannot be reversed. QRect's right() is x +
    // width - 1, hence the + 1: a frame 800 wide saved at x 1800 on an area from 0 to 1920 moves
    // to 1920 - 800 = 1120.
    QRect placed(saved.topLeft(), saved.size().boundedTo(area.size()));
    placed.moveLeft(std::clamp(placed.left(), area.left(), area.right() + 1 - placed.width()));
    placed.moveTop(std::clamp(placed.top(), area.top(), area.bottom() + 1 - placed.height()));
    return placed;
}

std::optional<QRect> ViewerFrameMemory::restore(const QList<QRect>& availableAreas, const QSize& minimum) const
{
    const auto text = m_defaults.stringValue(kViewerFrameKey);
    if (!text) {
        return std::nullopt;
    }
    const auto saved = decodeViewerFrame(*text);
    return saved ? placeViewerFrame(*saved, availableAreas, minimum) : std::nullopt;
}

void ViewerFrameMemory::remember(const QRect& frame)
{
    // An empty rectangle is ignored, and the place stored before it stays.
    if (frame.isValid()) {
        m_defaults.setString(kViewerFrameKey, encodeViewerFrame(frame));
    }
}

} // namespace vornix::viewer
