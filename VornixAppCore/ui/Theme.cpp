#include "VornixAppCore/ui/Theme.h"

#include "VornixAppCore/ui/Fonts.h"

#include <QFontDatabase>

#include <algorithm>

namespace vornix::ui::theme {

QColor accent()
{
    return QColor(0x2F, 0x6F, 0xEB);
}
QColor textOnAccent()
{
    return QColor(Qt::white);
}
QColor textPrimary()
{
    return QColor(0x1D, 0x1D, 0x1F);
}
QColor textSecondary()
{
    return QColor(0x6E, 0x6E, 0x73);
}
QColor textTertiary()
{
    return QColor(0xA1, 0xA1, 0xA6);
}
QColor windowBackground()
{
    return QColor(0xF5, 0xF5, 0xF7);
}
QColor cardBackground()
{
    return QColor(Qt::white);
}
QColor separator()
{
    return QColor(0, 0, 0, 26);
}
QColor controlBorder()
{
    return QColor(0, 0, 0, 46);
}
QColor controlFill()
{
    return QColor(Qt::white);
}
QColor success()
{
    return QColor(0x2E, 0xB8, 0x4F);
}
QColor warning()
{
    return QColor(0xF0, 0x8C, 0x00);
}
QColor danger()
{
    return QColor(0xE5, 0x3B, 0x30);
}
QColor bubbleBackground()
{
    return QColor::fromRgbF(0.0f, 0.0f, 0.0f, 0.7f);
}
QColor bubbleText()
{
    return QColor(Qt::white);
}
QColor bubbleLink()
{
    return QColor::fromRgbF(0.5f, 0.8f, 1.0f, 1.0f);
}

QColor white(double level, double alpha)
{
    return QColor::fromRgbF(float(level), float(level), float(level), float(alpha));
}

QColor darkened(const QColor& color, double amount)
{
    float h = 0, s = 0, v = 0, a = 0;
    color.toHsv().getHsvF(&h, &s, &v, &a);
    const float lowered = std::clamp(v - float(amount), 0.0f, 1.0f);
    // Greys have no hue (-1); keep them grey.
    return QColor::fromHsvF(h < 0 ? 0.0f : h, s, lowered, a).toRgb();
}

QColor withOpacity(const QColor& color, double opacity)
{
    QColor c = color;
    c.setAlphaF(std::clamp(float(color.alphaF() * opacity), 0.0f, 1.0f));
    return c;
}

QFont font(int pixels, QFont::Weight weight)
{
    QFont f(interfaceFamily());
    f.setPixelSize(std::max(1, pixels));
    f.setWeight(weight);
    return f;
}

QFont monospaced(int pixels, QFont::Weight weight)
{
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    f.setPixelSize(std::max(1, pixels));
    f.setWeight(weight);
    return f;
}

} // namespace vornix::ui::theme
