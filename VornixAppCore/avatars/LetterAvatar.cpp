/*
 * Draws avatars into pixmaps of a given logical size, either a letter on a gradient or a picture
 * cropped to the shape. Both start from the same transparent, screen-scaled pixmap and use the
 * same outline path, so they match in size and form and leave the area outside the shape clear.
 */
#include "VornixAppCore/avatars/LetterAvatar.h"

#include "VornixAppCore/avatars/AvatarStyle.h"

#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace vornix::avatars {

namespace {

QPainterPath shapePath(int size, const AvatarShape& shape)
{
    QPainterPath path;
    const QRectF rect(0, 0, size, size);
    if (shape.radius) {
        path.addRoundedRect(rect, *shape.radius, *shape.radius);
    } else {
        path.addEllipse(rect);
    }
    return path;
}

QPixmap blank(int size)
{
    // Sized in device pixels but painted in logical ones: size 40 at ratio 2 makes 80x80 pixels,
    // and painters still work in 0 to 40. Without an application object the ratio is 1.
    const qreal dpr = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
    QPixmap pixmap(QSize(size, size) * dpr);
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    return pixmap;
}

} // namespace

QString initialLetter(const QString& name)
{
    qsizetype start = 0;
    while (start < name.size() && name.at(start).isSpace()) {
        ++start;
    }
    if (start >= name.size()) {
        return {};
    }
    const QString rest = name.mid(start);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, rest);
    const qsizetype end = finder.toNextBoundary();
    // Cutting at a grapheme boundary keeps an accent or a surrogate pair with its letter.
    // Upper-casing can lengthen the result: "ß" becomes "SS".
    return rest.left(end > 0 ? end : 1).toUpper();
}

QPixmap letterAvatarPixmap(const QString& letter, const QString& id, int size, AvatarShape shape)
{
    return letterAvatarPixmap(letter, AvatarStyle::forId(id), size, shape);
}

QPixmap letterAvatarPixmap(const QString& letter, const AvatarStyle& style, int size, AvatarShape shape)
{
    QPixmap pixmap = blank(size);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF rect(0, 0, size, size);
    QLinearGradient gradient(rect.topLeft(), rect.bottomRight());
    gradient.setColorAt(0, style.gradientLight);
    gradient.setColorAt(1, style.gradientDark);
    p.fillPath(shapePath(size, shape), gradient);
    if (shape.outlined) {
        QColor border = style.border;
        border.setAlphaF(0.5f);
        p.setPen(QPen(border, 1));
        p.setBrush(Qt::NoBrush);
        // A pen one unit wide straddles its path, so half a unit inwards keeps the whole line
        // inside: at size 40 the path runs from 0.5 to 39.5.
        const double inset = 0.5;
        if (shape.radius) {
            p.drawRoundedRect(rect.adjusted(inset, inset, -inset, -inset), *shape.radius, *shape.radius);
        } else {
            p.drawEllipse(rect.adjusted(inset, inset, -inset, -inset));
        }
    }
    if (!letter.isEmpty()) {
        QFont font;
        // At least 1, because QFont rejects a pixel size of zero or less.
        font.setPixelSize(std::max(1, qRound(size * shape.letterScale)));
        font.setWeight(QFont::DemiBold);
        p.setFont(font);
        p.setPen(style.initial);
        p.drawText(rect, Qt::AlignCenter, letter);
    }
    return pixmap;
}

QPixmap pictureAvatarPixmap(const QImage& picture, int size, AvatarShape shape)
{
    QPixmap pixmap = blank(size);
    // Returning here also keeps the scale below from dividing by a zero width or height.
    if (picture.isNull()) {
        return pixmap;
    }
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setClipPath(shapePath(size, shape));
    // Aspect fill: the shorter side fits, the longer one is cropped evenly.
    const QSizeF source = picture.size();
    // For size 40 and an 80x120 picture the ratios are 0.5 and 0.33; the larger gives 40x60,
    // placed at y = -10, so the clip drops 10 units at top and bottom.
    const double scale = std::max(size / source.width(), size / source.height());
    const QSizeF drawn = source * scale;
    const QRectF target((size - drawn.width()) / 2, (size - drawn.height()) / 2, drawn.width(), drawn.height());
    p.drawImage(target, picture);
    return pixmap;
}

} // namespace vornix::avatars
