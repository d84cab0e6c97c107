/*
 * Supplies the fonts, colours, avatars, card background and reply symbols that the call cards draw
 * with. Apart from the card widget these are free functions without stored state, and the caller
 * passes in size, colour and light or dark. The card widget works out light or dark from its
 * palette at each paint, so it needs no handling of theme changes.
 */
#include "VornixAppCore/calls/CallLook.h"

#include "VornixAppCore/avatars/AvatarView.h"

#include <QPainter>
#include <QPainterPath>
#include <QWidget>

namespace vornix::calls::look {

QFont font(double pixels, QFont::Weight weight)
{
    QFont f;
    // Qt wants a pixel size above zero, so 0.4, which rounds to 0, becomes 1, while 12.6 becomes
    // 13.
    f.setPixelSize(std::max(1, qRound(pixels)));
    f.setWeight(weight);
    return f;
}

bool isDark(const QWidget* widget)
{
    // Lightness runs from 0 to 255 and is judged on the window background: a grey of 40 counts as
    // dark, one of 246 as light.
    return widget->palette().color(QPalette::Window).lightness() < 128;
}

QColor label(bool dark)
{
    // An alpha of 217 out of 255 is about 85 percent, so the text takes on a little of what lies
    // behind it.
    return dark ? QColor(255, 255, 255, 217) : QColor(0, 0, 0, 217);
}

QColor secondaryLabel(bool dark)
{
    return dark ? QColor(255, 255, 255, 128) : QColor(0, 0, 0, 128);
}

QPixmap personAvatar(avatars::AvatarSource& avatars, const std::optional<QUrl>& url, const QString& name,
                     const QString& id, int size, bool fetchMissing)
{
    const avatars::AvatarPerson person{url, name, id, std::nullopt};
    return avatars::avatarPixmap(avatars, person, size, {},
                                 fetchMissing ? avatars::AvatarFetch::fetchMissing : avatars::AvatarFetch::lookupOnly)
        .pixmap;
}

void paintCard(QPainter& p, const QRectF& rect, double radius, bool dark)
{
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(dark ? QColor(255, 255, 255, 26) : QColor(0, 0, 0, 26), 0.5));
    // Opaque: with no blur behind it, a card that lets the desktop show through is hard to read.
    p.setBrush(dark ? QColor(40, 40, 42) : QColor(246, 246, 246));
    // The inset is half the 0.5 pen, which is centred on the outline, so the border stays inside
    // the rectangle and is not clipped at the widget's edge.
    p.drawRoundedRect(rect.adjusted(0.25, 0.25, -0.25, -0.25), radius, radius);
}

QPixmap replySymbol(const QString& name, int size, const QColor& color)
{
    QPixmap pixmap(size, size);
    // A new pixmap has undefined contents, so it is cleared first; this is also why an unknown
    // name gives a fully transparent picture.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const double s = size;
    // The line grows with the symbol but never drops below 1: size 15 gives 1.25, and sizes up to
    // 12 give 1.
    p.setPen(QPen(color, std::max(1.0, s / 12.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    if (name == QLatin1String("clock")) {
        p.drawEllipse(QRectF(1, 1, s - 2, s - 2));
        p.drawLine(QPointF(s / 2, s / 2), QPointF(s / 2, s * 0.22));
        p.drawLine(QPointF(s / 2, s / 2), QPointF(s * 0.72, s / 2));
    } else if (name == QLatin1String("rectangle.inset.filled.and.person.filled")) {
        p.drawRoundedRect(QRectF(1, s * 0.15, s - 2, s * 0.7), 2, 2);
        // Filled only from here on, so the frame drawn before stays an outline while the head and
        // shoulders are solid.
        p.setBrush(color);
        p.drawEllipse(QRectF(s * 0.4, s * 0.3, s * 0.2, s * 0.2));
        // Angles are in sixteenths of a degree, counted anticlockwise from the right, so this is
        // the upper half of the ellipse.
        p.drawChord(QRectF(s * 0.3, s * 0.55, s * 0.4, s * 0.3), 0, 180 * 16);
    } else if (name == QLatin1String("bell.slash")) {
        QPainterPath bell;
        bell.moveTo(s * 0.2, s * 0.75);
        bell.lineTo(s * 0.8, s * 0.75);
        bell.lineTo(s * 0.72, s * 0.6);
        bell.lineTo(s * 0.72, s * 0.4);
        bell.cubicTo(s * 0.72, s * 0.15, s * 0.28, s * 0.15, s * 0.28, s * 0.4);
        bell.lineTo(s * 0.28, s * 0.6);
        bell.closeSubpath();
        p.drawPath(bell);
        p.drawLine(QPointF(s * 0.42, s * 0.88), QPointF(s * 0.58, s * 0.88));
        p.drawLine(QPointF(s * 0.1, s * 0.1), QPointF(s * 0.9, s * 0.9));
    }
    return pixmap;
}

void CardSurface::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    paintCard(p, QRectF(rect()), m_radius, isDark(this));
}

} // namespace vornix::calls::look
