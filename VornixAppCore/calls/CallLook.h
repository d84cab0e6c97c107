#pragma once
// The look the call cards share until the UI kit carries it: fonts by pixel size, light or dark,
// the letter avatar, the card background, and the small symbols of the reply list.
#include <QColor>
#include <QFont>
#include <QPixmap>
#include <QString>

class QPainter;
class QWidget;

namespace vornix::calls::look {

QFont font(double pixels, QFont::Weight weight = QFont::Normal);
bool isDark(const QWidget* widget);
QColor label(bool dark);
QColor secondaryLabel(bool dark);
inline QColor red(bool dark)
{
    return dark ? QColor(255, 69, 58) : QColor(255, 59, 48);
}

// A round avatar with the name's first letter; its colour is picked by `id`, stable within a run.
QPixmap letterAvatar(const QString& name, const QString& id, int size);

// The card's rounded, bordered background.
void paintCard(QPainter& p, const QRectF& rect, double radius, bool dark);

// Drawn at `size` logical pixels in `color`; an unknown name draws nothing.
QPixmap replySymbol(const QString& name, int size, const QColor& color);

} // namespace vornix::calls::look
