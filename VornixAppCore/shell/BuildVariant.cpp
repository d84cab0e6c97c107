/*
 * Sorts the application id into one of three variants and derives the app's name, logo colours and
 * window-icon badge from it. The id is read from the bundle each time a variant is asked for and
 * nothing is kept here, so the answers can't drift apart. applyDockBadge joins the parts: it
 * renders the application's window icon to an image, has iconWithBadge draw on a copy, and sets
 * the result as the new icon. It needs the plain icon to be set first, and a second run would draw
 * over the badge of the first.
 */
#include "VornixAppCore/shell/BuildVariant.h"

#include "Platform/Bundle.h"
#include "VornixAppCore/ui/Theme.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QIcon>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace vornix::shell {

BuildVariant buildVariantFrom(const std::optional<QString>& bundleId)
{
    if (!bundleId)
        return BuildVariant::production;
    const QString& id = *bundleId;
    // Only whole endings count: "com.vornix.app.local" is dev, while "com.vornix.developer"
    // matches no ending and stays production.
    if (id.endsWith(QLatin1String(".dev")) || id.endsWith(QLatin1String(".local")))
        return BuildVariant::dev;
    if (id == QLatin1String("com.vornix.staging") || id.endsWith(QLatin1String(".staging")))
        return BuildVariant::staging;
    return BuildVariant::production;
}

BuildVariant currentBuildVariant()
{
    return buildVariantFrom(platform::Bundle::identifier());
}

std::array<QColor, 6> flameColors(BuildVariant variant)
{
    const auto rgb = [](double r, double g, double b) { return QColor::fromRgbF(float(r), float(g), float(b), 1.0f); };
    if (variant == BuildVariant::staging) {
        return {rgb(0.169, 0.651, 0.298), rgb(0.09, 0.541, 0.224),  rgb(0.341, 0.776, 0.467),
                rgb(0.302, 0.753, 0.435), rgb(0.314, 0.761, 0.447), rgb(0.435, 0.824, 0.549)};
    }
    return {rgb(0.937, 0.365, 0.165), rgb(0.91, 0.243, 0.192),  rgb(0.973, 0.647, 0.231),
            rgb(0.969, 0.604, 0.208), rgb(0.969, 0.616, 0.224), rgb(0.98, 0.678, 0.298)};
}

QImage tinted(const QImage& image, const QColor& color)
{
    QImage out = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter p(&out);
    // SourceAtop keeps the alpha of what is already there, so a half-transparent edge pixel takes
    // the colour and stays half transparent. Plain SourceOver would fill the whole rectangle.
    p.setCompositionMode(QPainter::CompositionMode_SourceAtop);
    p.fillRect(out.rect(), color);
    return out;
}

QString DevBuild::appDisplayName()
{
    return displayName(currentBuildVariant());
}

QString DevBuild::displayName(BuildVariant variant)
{
    switch (variant) {
    case BuildVariant::dev: return QStringLiteral("Vornix Dev");
    case BuildVariant::staging: return QStringLiteral("Vornix Staging");
    case BuildVariant::production: break;
    }
    return QStringLiteral("Vornix");
}

QImage DevBuild::iconWithBadge(const QImage& icon, const QString& text, const QColor& color)
{
    QImage out = icon.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const qreal w = out.width();
    const qreal h = out.height();
    // Up to three characters keep the full size and longer texts shrink in proportion. On a 256
    // pixel icon "DEV" gets int(46.08 + 0.5) = 46 pixels, and "STAGING" with 3/7 of that gets 20.
    // The lower bound of 1 keeps an empty text from dividing by zero.
    const qreal scale = std::min(1.0, 3.0 / std::max<qsizetype>(1, text.size()));
    QFont font = ui::theme::font(1, QFont::Black);
    // The pixel size replaces the size 1 asked for above. It must be above zero, which a very
    // small icon would otherwise miss.
    font.setPixelSize(std::max(1, int(w * 0.18 * scale + 0.5)));
    const QFontMetricsF metrics(font);
    const qreal tw = metrics.horizontalAdvance(text);
    const qreal th = metrics.height();
    const qreal pad = w * 0.06;
    const QSizeF badge(tw + 2 * pad, th + pad);
    // Lower right, inset by 2 % of the width (top-left origin here).
    const QPointF origin(w - badge.width() - w * 0.02, h - badge.height() - w * 0.02);

    QPainter p(&out);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(origin, badge), badge.height() * 0.3, badge.height() * 0.3);
    p.fillPath(shape, color);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(QRectF(origin.x() + pad, origin.y() + pad / 2, tw, th), Qt::AlignLeft | Qt::AlignTop, text);
    return out;
}

void DevBuild::applyDockBadge()
{
    const QIcon current = QApplication::windowIcon();
    if (current.isNull())
        return;
    const BuildVariant variant = currentBuildVariant();
    if (variant == BuildVariant::production)
        return;
    const QString text = variant == BuildVariant::dev ? QStringLiteral("DEV") : QStringLiteral("STAGING");
    const QColor color = variant == BuildVariant::dev ? QColor::fromRgbF(0.85f, 0.4f, 0.1f, 1.0f)
                                                      : QColor::fromRgbF(0.18f, 0.55f, 0.2f, 1.0f);
    // QIcon may return a pixmap smaller than asked for, so iconWithBadge measures the image it
    // gets instead of counting on 256.
    const QImage base = current.pixmap(QSize(256, 256)).toImage();
    QApplication::setWindowIcon(QIcon(QPixmap::fromImage(iconWithBadge(base, text, color))));
}

} // namespace vornix::shell
