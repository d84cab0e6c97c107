#pragma once
// The look the transfer views share: the amber accent, the status colours, fonts by pixel size,
// and the project's own symbols (small SVG drawings) tinted when they are painted.
#include <QColor>
#include <QFont>
#include <QPixmap>
#include <QString>

namespace vornix::transfer::theme {

inline QColor amber()
{
    return QColor::fromRgbF(1.0f, 0.76f, 0.3f, 1.0f);
}
inline QColor green()
{
    return QColor(0x34, 0xC7, 0x59);
}
inline QColor red()
{
    return QColor(0xFF, 0x3B, 0x30);
}
inline QColor orange()
{
    return QColor(0xFF, 0x95, 0x00);
}
inline QColor yellow()
{
    return QColor(0xFF, 0xCC, 0x00);
}
inline QColor blue()
{
    return QColor(0x00, 0x7A, 0xFF);
}
// A grey of the given white level and opacity.
inline QColor white(double level, double alpha = 1.0)
{
    return QColor::fromRgbF(float(level), float(level), float(level), float(alpha));
}

// A system font at `pixels` (points in the design are logical pixels).
QFont font(double pixels, QFont::Weight weight = QFont::Normal);
// Digits of equal width (countdowns, percentages, times).
QFont monospacedDigits(double pixels);

enum class Symbol { dropDocument, close, closeCircle, document, folder, arrowDownCircle, arrowUpCircle, checkCircle };
// The symbol drawn at `size` logical pixels in `color`.
QPixmap symbol(Symbol which, int size, const QColor& color);

} // namespace vornix::transfer::theme
