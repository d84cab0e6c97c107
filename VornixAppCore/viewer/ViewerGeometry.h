#pragma once
// The viewer window's sizes as plain arithmetic: where a new window goes, how a fit to the video
// sizes and places it (one video pixel per device pixel while that fits, else the largest size of
// the video's shape), and what the display event records about scaling. Rectangles are global
// logical pixels with y growing downwards; a screen's origin need not be (0, 0).
//
// The window manager draws decorations outside the content; every placement here keeps the whole
// frame, decorations included, inside the screen's available area.
#include "VornixCore/events/SessionEventKind.h"
#include "VornixCore/media/video/VideoFrame.h"

#include <QMargins>
#include <QRectF>
#include <QSize>
#include <QSizeF>
#include <QString>

#include <optional>

namespace vornix::viewer {

struct ScreenGeometry {
    QRectF frame;     // the whole screen
    QRectF available; // without panels and docks
    double scale = 1.0;
};

// The screen a window is placed on when none is known.
inline constexpr double fallbackScreenWidth = 1920;
inline constexpr double fallbackScreenHeight = 1080;

// A new viewer window's content rectangle: `fraction` of the screen, centred on it. No screen:
// 1920 × 1080 at (0, 0).
QRectF initialContentRect(const std::optional<ScreenGeometry>& screen, double fraction);
inline constexpr double viewerFraction = 0.75;
inline constexpr double previewFraction = 0.5;

struct FitResult {
    QSizeF content;     // logical pixels of the content
    QRectF frame;       // the whole window, decorations included
    QRectF contentRect; // where the content lies in it
};

// Fits the content to a video of `videoPixels` on `screen`. None when the video has no positive
// size.
std::optional<FitResult> fitToSource(const QSizeF& videoPixels, const ScreenGeometry& screen,
                                     const QMargins& decorations);

// "[Viewer] Fit to source: WxHpx → wxhpt (1:1=true)", the numbers truncated.
QString fitLogLine(const QSizeF& videoPixels, const QSizeF& content, bool nearIntegerScale);

// The display event's figures: with no video yet the mode's defaults; with a video, the scale it is
// drawn at and, in crisp mode, the sharpening of a fractional scale.
events::kinds::ViewerDisplayInfo displayInfo(double backingScale, std::optional<media::VideoFilterMode> mode,
                                             double contentWidth, double videoWidth);

// The wire name of a filter mode ("crispText", "natural").
QString filterModeName(media::VideoFilterMode mode);

} // namespace vornix::viewer
