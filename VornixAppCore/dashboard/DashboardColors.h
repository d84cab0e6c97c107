#pragma once
// The dashboard's palette. The two rose colours are given in Display P3; Qt 6.4 draws in sRGB, so
// they hold their sRGB equivalents (clamped).
#include <QColor>

#include "VornixAppCore/ui/Theme.h"

namespace vornix::dashboard::colors {

inline QColor roseAccent()
{
    return QColor(255, 102, 131);
}
inline QColor rosePrimary()
{
    return QColor(255, 31, 90);
}
inline QColor zinc900()
{
    return QColor(24, 24, 27);
}
inline QColor zinc600()
{
    return QColor(82, 82, 91);
}
inline QColor zinc500()
{
    return QColor(113, 113, 122);
}
inline QColor zinc400()
{
    return QColor(161, 161, 170);
}
inline QColor zinc300()
{
    return QColor(212, 212, 216);
}
inline QColor zinc200()
{
    return QColor(228, 228, 231);
}
inline QColor zinc100()
{
    return QColor(244, 244, 245);
}
inline QColor emerald500()
{
    return QColor(16, 185, 129);
}
inline QColor emerald600()
{
    return QColor(5, 150, 105);
}
inline QColor amber50()
{
    return QColor(255, 251, 235);
}
inline QColor amber600()
{
    return QColor(217, 119, 6);
}
inline QColor red500()
{
    return QColor(239, 68, 68);
}
// Text on the dashboard, which has the light look only: primary and secondary label colours.
inline QColor label()
{
    return QColor(0, 0, 0, 217);
}
inline QColor secondaryLabel()
{
    return QColor(0, 0, 0, 140);
}

} // namespace vornix::dashboard::colors
