/*
 * Computes window rectangles and scaling figures from the values passed in, touching no window and
 * keeping no state. A fit turns video pixels into logical ones, shrinks them to the room the
 * decorations leave, then centres the whole frame and derives the content's place from it. The
 * display figures go the other way, from logical width back to device pixels per video pixel.
 */
#include "VornixAppCore/viewer/ViewerGeometry.h"

#include <algorithm>
#include <cmath>

namespace vornix::viewer {

QRectF initialContentRect(const std::optional<ScreenGeometry>& screen, double fraction)
{
    // With the fallback screen and a fraction of 0.75 the result is 1440 × 810 at (240, 135).
    const QRectF frame = screen ? screen->frame : QRectF(0, 0, fallbackScreenWidth, fallbackScreenHeight);
    const double width = fraction * frame.width();
    const double height = fraction * frame.height();
    // The screen's own origin counts: a monitor right of or above the primary one is not at (0, 0).
    return {frame.x() + (frame.width() - width) * 0.5, frame.y() + (frame.height() - height) * 0.5, width, height};
}

std::optional<FitResult> fitToSource(const QSizeF& videoPixels, const ScreenGeometry& screen,
                                     const QMargins& decorations)
{
    // Written as a negated comparison so that a NaN size is refused too.
    if (!(videoPixels.width() > 0) || !(videoPixels.height() > 0)) {
        return std::nullopt;
    }
    const double scale = screen.scale > 0 ? screen.scale : 1.0;
    // At least one pixel of room is kept when the decorations are larger than the area, so the
    // content size stays positive.
    const QRectF vf = screen.available;
    // Room for the content once the decorations have theirs.
    const double roomW = std::max(1.0, vf.width() - decorations.left() - decorations.right());
    const double roomH = std::max(1.0, vf.height() - decorations.top() - decorations.bottom());
    double w = videoPixels.width() / scale;
    double h = videoPixels.height() / scale;
    if (w > roomW || h > roomH) {
        // The tighter side decides and the other follows the video's shape. A 3840 × 2160 video at
        // scale 1 in a room of 1920 × 1040 gets a width of 1040 × 16/9, about 1849, and a height
        // of min(1080, 1040) = 1040.
        const double aspect = videoPixels.width() / videoPixels.height();
        w = std::min(roomH * aspect, roomW);
        h = std::min(roomW / aspect, roomH);
    }
    const double frameW = w + decorations.left() + decorations.right();
    const double frameH = h + decorations.top() + decorations.bottom();
    FitResult result;
    result.content = {w, h};
    // The frame is centred rather than the content, so a toolbar on top moves the picture down by
    // half its height.
    result.frame = {vf.x() + (vf.width() - frameW) * 0.5, vf.y() + (vf.height() - frameH) * 0.5, frameW, frameH};
    result.contentRect = {result.frame.x() + decorations.left(), result.frame.y() + decorations.top(), w, h};
    return result;
}

QString fitLogLine(const QSizeF& videoPixels, const QSizeF& content, bool nearIntegerScale)
{
    const auto trunc = [](double v) { return QString::number(static_cast<long long>(v)); };
    return QStringLiteral("[Viewer] Fit to source: ") + trunc(videoPixels.width()) + u'x' + trunc(videoPixels.height())
           + QStringLiteral("px → ") + trunc(content.width()) + u'x' + trunc(content.height())
           + QStringLiteral("pt (1:1=") + (nearIntegerScale ? QStringLiteral("true") : QStringLiteral("false")) + u')';
}

QString filterModeName(media::VideoFilterMode mode)
{
    return mode == media::VideoFilterMode::crispText ? QStringLiteral("crispText") : QStringLiteral("natural");
}

events::kinds::ViewerDisplayInfo displayInfo(double backingScale, std::optional<media::VideoFilterMode> mode,
                                             double contentWidth, double videoWidth)
{
    events::kinds::ViewerDisplayInfo info;
    info.backingScaleFactor = backingScale;
    // An empty mode compares unequal, so it is reported as natural.
    const bool crisp = mode == media::VideoFilterMode::crispText;
    info.filterMode = crisp ? QStringLiteral("crispText") : QStringLiteral("natural");
    if (!crisp) {
        info.sharpenStrength = 0.5;
        info.bilinearBlend = 1.0;
    } else {
        info.sharpenStrength = 0.8;
        info.bilinearBlend = 0.0;
    }
    // Without a mode or a video width, videoScale is left untouched, which also avoids dividing by
    // zero.
    if (!mode || !(videoWidth > 0)) {
        return info;
    }
    // Device pixels per video pixel: a content width of 960 at backing scale 2 showing a 1920 wide
    // video gives 1.0.
    const double videoScale = backingScale * contentWidth / videoWidth;
    info.videoScale = videoScale;
    if (crisp) {
        // Scales within 0.05 of a whole number count as whole: 1.97 keeps the crisp defaults,
        // while 1.5 gets strength 1.0 and blend 0.15.
        const double f = videoScale - std::floor(videoScale);
        if (f > 0.05 && f < 0.95) {
            info.sharpenStrength = 1.0;
            info.bilinearBlend = 0.15;
        }
    }
    return info;
}

} // namespace vornix::viewer
