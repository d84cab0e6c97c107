/*
 * Paints the app icon, the status icon and the mute icon as images in memory. The app icon is
 * sized in plain pixels; the other two share a transparent canvas and are drawn in logical units,
 * which the device pixel ratio scales up. Each call paints afresh from its arguments and the
 * theme.
 */
#include "VornixAppCore/shell/StatusIcon.h"

#include "VornixAppCore/ui/Symbols.h"
#include "VornixAppCore/ui/Theme.h"

#include <QPainter>

#include <cmath>

namespace vornix::shell {

namespace {

// Trays are mostly dark; a light template colour reads on them.
QColor templateColor()
{
    return ui::theme::white(0.94);
}

QImage canvas(qreal ratio)
{
    // Rounds up so that a fractional ratio does not cut the icon short: 22 units at 1.25 are 27.5
    // pixels and get 28.
    const int pixels = int(std::ceil(statusIconSize * ratio));
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // Set before a painter opens on the image, so that drawing coordinates count in logical units.
    image.setDevicePixelRatio(ratio);
    return image;
}

void drawSymbol(QPainter& p, const QString& name, const QColor& tint, qreal ratio)
{
    const qreal inset = (statusIconSize - statusSymbolSize) / 2.0;
    p.drawImage(QPointF(inset, inset), ui::symbolImage(name, statusSymbolSize, tint, ratio));
}

} // namespace

QColor statusIconTint(BuildVariant variant)
{
    switch (variant) {
    case BuildVariant::dev: return QColor::fromRgbF(0.85f, 0.65f, 0.13f, 1.0f);
    case BuildVariant::staging: return QColor::fromRgbF(0.22f, 0.80f, 0.35f, 1.0f);
    case BuildVariant::production: break;
    }
    return templateColor();
}

QImage renderAppIcon(int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(ui::theme::accent());
    p.drawRoundedRect(QRectF(0, 0, size, size), size * 0.22, size * 0.22);
    // At size 64 the symbol is 39 pixels, cut down from 39.68, and starts 12.5 from each edge.
    const int symbol = int(size * 0.62);
    p.drawImage(QPointF((size - symbol) / 2.0, (size - symbol) / 2.0),
                ui::symbolImage(QStringLiteral("people"), symbol, Qt::white));
    return image;
}

QRectF missedCallDotRect()
{
    // Leaves 2 units free above the dot and to its right.
    return {statusIconSize - 10.0, 2.0, 8.0, 8.0};
}

QImage renderStatusIcon(const StatusIndicatorState& state, BuildVariant variant, qreal devicePixelRatio)
{
    QImage image = canvas(devicePixelRatio);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // The pulse fades the whole item, dot included; the disabled look dims it further.
    p.setOpacity(state.iconAlpha * (state.looksDisabled ? ui::theme::disabledOpacity : 1.0));
    drawSymbol(p, QStringLiteral("people"), statusIconTint(variant), devicePixelRatio);
    if (state.missedCallDot) {
        p.setPen(QPen(QColor::fromRgbF(0, 0, 0, 0.3f), 1.0));
        p.setBrush(ui::theme::danger());
        // A radius of 4 is half the dot's side, which makes it a circle.
        p.drawRoundedRect(missedCallDotRect(), 4, 4);
    }
    return image;
}

QImage renderMuteIcon(const StatusIndicatorState& state, qreal devicePixelRatio)
{
    QImage image = canvas(devicePixelRatio);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Only `muted` is read here; the pulse and the disabled look do not touch this icon.
    drawSymbol(p, state.muted ? QStringLiteral("mic-off") : QStringLiteral("mic"), templateColor(), devicePixelRatio);
    return image;
}

} // namespace vornix::shell
