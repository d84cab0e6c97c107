#include "VornixAppCore/calls/CallLook.h"

#include <QPainter>
#include <QPainterPath>
#include <QWidget>

namespace vornix::calls::look {

QFont font(double pixels, QFont::Weight weight)
{
    QFont f;
    f.setPixelSize(std::max(1, qRound(pixels)));
    f.setWeight(weight);
    return f;
}

bool isDark(const QWidget* widget)
{
    return widget->palette().color(QPalette::Window).lightness() < 128;
}

QColor label(bool dark)
{
    return dark ? QColor(255, 255, 255, 217) : QColor(0, 0, 0, 217);
}

QColor secondaryLabel(bool dark)
{
    return dark ? QColor(255, 255, 255, 128) : QColor(0, 0, 0, 128);
}

QPixmap letterAvatar(const QString& name, const QString& id, int size)
{
    static const QColor palette[][2] = {
        {QColor(0x5B, 0x8D, 0xEF), QColor(0x3A, 0x66, 0xD1)},
        {QColor(0xF2, 0x7A, 0x54), QColor(0xD9, 0x53, 0x2E)},
        {QColor(0x4C, 0xC3, 0x8A), QColor(0x2E, 0x9E, 0x68)},
        {QColor(0xB0, 0x7C, 0xF0), QColor(0x8A, 0x55, 0xD6)},
    };
    // FNV-1a: the same colour for the same id every time.
    quint32 hash = 2166136261u;
    for (const QChar c : id) {
        hash = (hash ^ c.unicode()) * 16777619u;
    }
    const auto& colours = palette[hash % 4];
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient gradient(0, 0, size, size);
    gradient.setColorAt(0, colours[0]);
    gradient.setColorAt(1, colours[1]);
    p.setPen(Qt::NoPen);
    p.setBrush(gradient);
    p.drawEllipse(0, 0, size, size);
    p.setPen(Qt::white);
    p.setFont(font(size * 0.38, QFont::DemiBold));
    const QString trimmed = name.trimmed();
    const QString letter = trimmed.isEmpty() ? QStringLiteral("?") : trimmed.left(1).toUpper();
    p.drawText(QRect(0, 0, size, size), Qt::AlignCenter, letter);
    return pixmap;
}

void paintCard(QPainter& p, const QRectF& rect, double radius, bool dark)
{
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(dark ? QColor(255, 255, 255, 26) : QColor(0, 0, 0, 26), 0.5));
    p.setBrush(dark ? QColor(40, 40, 42, 245) : QColor(246, 246, 246, 245));
    p.drawRoundedRect(rect.adjusted(0.25, 0.25, -0.25, -0.25), radius, radius);
}

QPixmap replySymbol(const QString& name, int size, const QColor& color)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const double s = size;
    p.setPen(QPen(color, std::max(1.0, s / 12.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    if (name == QLatin1String("clock")) {
        p.drawEllipse(QRectF(1, 1, s - 2, s - 2));
        p.drawLine(QPointF(s / 2, s / 2), QPointF(s / 2, s * 0.22));
        p.drawLine(QPointF(s / 2, s / 2), QPointF(s * 0.72, s / 2));
    } else if (name == QLatin1String("rectangle.inset.filled.and.person.filled")) {
        p.drawRoundedRect(QRectF(1, s * 0.15, s - 2, s * 0.7), 2, 2);
        p.setBrush(color);
        p.drawEllipse(QRectF(s * 0.4, s * 0.3, s * 0.2, s * 0.2));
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

} // namespace vornix::calls::look
