#pragma once
// Sizes of a capture: the native size of a display, the 3840 limit, the width cap of a start,
// and the fit of a restart into the viewer's box. Pure functions.
#include <QSize>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace vornix::capture {

constexpr int kMaxCaptureSide = 3840;
// A viewer box side below this (or above the largest) is not a screen: such sizes come from a
// peer and are ignored rather than trusted.
constexpr int kMinViewerSide = 2;
constexpr int kMaxViewerSide = 16384;

QSize nativePixelSize(double logicalWidth, double logicalHeight, double scaleFactor);
// The longer side becomes at most 3840, the other in proportion.
QSize clampedDimensions(int width, int height);
// The output of a start: the native size, or `maxWidth` wide in proportion when 1 ≤ maxWidth < native width.
QSize cappedOutputSize(QSize native, int maxWidth, bool* capped = nullptr);
// The pictures of a start: capped to `maxWidth`, then at most 3840 a side.
QSize startOutputSize(QSize native, int maxWidth);
// The size that keeps the display's aspect inside the viewer's box (never above native), before
// rounding down to even sides.
QSize fittedRestartSize(QSize native, int boxWidth, int boxHeight);
// The configured size of a restart: the full size a start takes (native, at most 3840 a side)
// fitted into the box and rounded down to even sides; nothing when the box is not a usable screen
// size or the result would have a side below 2. A box at or above the display gives the full size
// back to a capture an earlier, smaller box reduced.
std::optional<QSize> restartOutputSize(QSize native, int boxWidth, int boxHeight);
bool isUsableViewerBox(int width, int height);

// "[1, 3]"
QString formatIdList(const std::vector<uint32_t>& ids);

} // namespace vornix::capture
