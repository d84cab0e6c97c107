/*
 * Works out picture sizes in whole pixels, cutting fractions off. A start caps the width first and
 * then limits the longer side, while a restart limits first, then fits the result into the
 * viewer's box and makes both sides even.
 */
#include "VornixCore/capture/CaptureGeometry.h"

#include <QStringList>

#include <algorithm>

namespace vornix::capture {

QSize nativePixelSize(double logicalWidth, double logicalHeight, double scaleFactor)
{
    return QSize(static_cast<int>(scaleFactor * logicalWidth), static_cast<int>(scaleFactor * logicalHeight));
}

QSize clampedDimensions(int width, int height)
{
    if (width <= kMaxCaptureSide && height <= kMaxCaptureSide) {
        return QSize(width, height);
    }
    // One factor for both sides keeps the aspect: 5120x2880 gives 0.75 and so 3840x2160.
    const double k = static_cast<double>(kMaxCaptureSide) / static_cast<double>(std::max(width, height));
    return QSize(static_cast<int>(k * width), static_cast<int>(k * height));
}

QSize cappedOutputSize(QSize native, int maxWidth, bool* capped)
{
    if (capped != nullptr) {
        *capped = false;
    }
    // A cap of zero or less means no cap, and one at or above the native width never enlarges.
    if (maxWidth >= 1 && maxWidth < native.width() && native.width() > 0) {
        if (capped != nullptr) {
            *capped = true;
        }
        // For 2560x1440 and a cap of 1280 the height is 0.5 * 1440 = 720.
        const double h = static_cast<double>(maxWidth) / static_cast<double>(native.width()) * native.height();
        return QSize(maxWidth, static_cast<int>(h));
    }
    return native;
}

QSize startOutputSize(QSize native, int maxWidth)
{
    const QSize wanted = cappedOutputSize(native, maxWidth);
    return clampedDimensions(wanted.width(), wanted.height());
}

QSize fittedRestartSize(QSize native, int boxWidth, int boxHeight)
{
    const double a = static_cast<double>(native.width()) / static_cast<double>(native.height());
    double w = std::min(native.width(), boxWidth);
    double h = std::min(native.height(), boxHeight);
    // Kept in doubles as the ratio is: for some odd sizes the height comes out one below the
    // exact fraction, which the even rounding that follows mostly absorbs.
    if (a < w / h) {
        w = static_cast<int>(a * h);
    } else {
        // The display is at least as wide in shape as the box, so the width decides: 2000x1000 in
        // 800x600 has ratio 2 against 1.33 and becomes 800x400.
        h = static_cast<int>(w / a);
    }
    return QSize(static_cast<int>(w), static_cast<int>(h));
}

bool isUsableViewerBox(int width, int height)
{
    return width >= kMinViewerSide && height >= kMinViewerSide && width <= kMaxViewerSide && height <= kMaxViewerSide;
}

std::optional<QSize> restartOutputSize(QSize native, int boxWidth, int boxHeight)
{
    if (!isUsableViewerBox(boxWidth, boxHeight) || native.width() < 2 || native.height() < 2) {
        return std::nullopt;
    }
    const QSize full = clampedDimensions(native.width(), native.height());
    const QSize fitted = fittedRestartSize(full, boxWidth, boxHeight);
    // Clearing the lowest bit rounds down, 853 to 852, so the box is never exceeded. A side of 1
    // becomes 0 and is turned away below.
    const QSize even(fitted.width() & ~1, fitted.height() & ~1);
    if (even.width() < 2 || even.height() < 2) {
        return std::nullopt;
    }
    return even;
}

QString formatIdList(const std::vector<uint32_t>& ids)
{
    QStringList parts;
    for (uint32_t id : ids) {
        parts << QString::number(id);
    }
    return QStringLiteral("[") + parts.join(QStringLiteral(", ")) + QStringLiteral("]");
}

} // namespace vornix::capture
