/*
 * Supplies the shared colours and fonts, and the arithmetic to derive or compare colours. Colours
 * that follow the look have a light and a dark value in scheme, and the functions without a
 * parameter choose between them by asking Appearance on each call. A QColor that a widget has
 * stored therefore stays as it was when the look changes and has to be fetched again. The status
 * and bubble colours are the same in both looks.
 */
#include "VornixAppCore/ui/Theme.h"

#include "VornixAppCore/ui/Appearance.h"
#include "VornixAppCore/ui/Fonts.h"

#include <QFontDatabase>

#include <algorithm>
#include <cmath>

namespace vornix::ui::theme {

namespace scheme {
QColor accent(bool dark)
{
    return dark ? QColor(0x4C, 0x8D, 0xF6) : QColor(0x2F, 0x6F, 0xEB);
}
QColor textPrimary(bool dark)
{
    return dark ? QColor(0xF5, 0xF5, 0xF7) : QColor(0x1D, 0x1D, 0x1F);
}
QColor textSecondary(bool dark)
{
    return dark ? QColor(0xA1, 0xA1, 0xA6) : QColor(0x6E, 0x6E, 0x73);
}
QColor textTertiary(bool dark)
{
    return dark ? QColor(0x7C, 0x7C, 0x82) : QColor(0x8A, 0x8A, 0x8E);
}
QColor windowBackground(bool dark)
{
    return dark ? QColor(0x1E, 0x1E, 0x20) : QColor(0xF5, 0xF5, 0xF7);
}
QColor cardBackground(bool dark)
{
    return dark ? QColor(0x2C, 0x2C, 0x2E) : QColor(Qt::white);
}
QColor separator(bool dark)
{
    // Translucent white or black, about 12% and 10% opaque, so the line takes on the surface it is
    // painted over.
    return dark ? QColor(255, 255, 255, 30) : QColor(0, 0, 0, 26);
}
QColor controlBorder(bool dark)
{
    return dark ? QColor(255, 255, 255, 56) : QColor(0, 0, 0, 46);
}
QColor controlFill(bool dark)
{
    return dark ? QColor(0x3A, 0x3A, 0x3C) : QColor(0xFE, 0xFE, 0xFE);
}
} // namespace scheme

bool isDark()
{
    return Appearance::shared().isDark();
}

QColor accent()
{
    return scheme::accent(isDark());
}
QColor textOnAccent()
{
    return QColor(Qt::white);
}
QColor textPrimary()
{
    return scheme::textPrimary(isDark());
}
QColor textSecondary()
{
    return scheme::textSecondary(isDark());
}
QColor textTertiary()
{
    return scheme::textTertiary(isDark());
}
QColor windowBackground()
{
    return scheme::windowBackground(isDark());
}
QColor cardBackground()
{
    return scheme::cardBackground(isDark());
}
QColor separator()
{
    return scheme::separator(isDark());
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

namespace {
// Turns an sRGB channel in 0...1 into linear light, which luminance weights need: 0.5 becomes
// about 0.214. Very dark values use the straight part of the curve.
double channel(double c)
{
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}
double luminance(const QColor& c)
{
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}
} // namespace

double contrastRatio(const QColor& foreground, const QColor& background)
{
    const double a = foreground.alphaF();
    // Luminance ignores alpha, so a translucent foreground is first mixed into the colour the eye
    // gets. The background's own alpha is not used; it counts as opaque.
    const QColor shown = QColor::fromRgbF(float(foreground.redF() * a + background.redF() * (1 - a)),
                                          float(foreground.greenF() * a + background.greenF() * (1 - a)),
                                          float(foreground.blueF() * a + background.blueF() * (1 - a)));
    const double l1 = luminance(shown);
    const double l2 = luminance(background);
    // The larger luminance goes on top, so swapping two opaque colours gives the same ratio. Black
    // on white is 1.05 / 0.05 = 21, and equal colours give 1.
    return (std::max(l1, l2) + 0.05) / (std::min(l1, l2) + 0.05);
}

QColor darkened(const QColor& color, double amount)
{
    float h = 0, s = 0, v = 0, a = 0;
    color.toHsv().getHsvF(&h, &s, &v, &a);
    // The amount is subtracted, not multiplied: 0.1 takes a value of 0.9 to 0.8, and 0.05 to 0.
    const float lowered = std::clamp(v - float(amount), 0.0f, 1.0f);
    // Greys have no hue (-1); keep them grey.
    return QColor::fromHsvF(h < 0 ? 0.0f : h, s, lowered, a).toRgb();
}

QColor withOpacity(const QColor& color, double opacity)
{
    QColor c = color;
    // Scales the existing alpha instead of replacing it: 0.7 at opacity 0.4 becomes 0.28.
    c.setAlphaF(std::clamp(float(color.alphaF() * opacity), 0.0f, 1.0f));
    return c;
}

QFont font(int pixels, QFont::Weight weight)
{
    QFont f(interfaceFamily());
    // Qt rejects a pixel size of zero or less with a warning, so the smallest size is 1.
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
