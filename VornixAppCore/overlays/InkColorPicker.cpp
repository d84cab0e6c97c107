/*
 * Draws a fixed grid of preset ink colours and turns a mouse release on one of them into a
 * selection. Painting and hit testing both take their geometry from swatchRect, so what is drawn
 * and what reacts to a click cannot drift apart. A hit updates m_current, which the next paint
 * uses to mark the selected swatch, and is then handed to onSelect if one is set.
 */
#include "VornixAppCore/overlays/InkColorPicker.h"

#include "VornixAppCore/overlays/InkRenderPlan.h"

#include "VornixAppCore/ui/Theme.h"
#include "VornixAppCore/ui/WindowLook.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace vornix::overlays {

InkColorPicker::InkColorPicker(const collaboration::InkColor& current, QWidget* parent)
    : QWidget(parent)
    , m_current(current)
{
    // swatchRect works from constants and never reads the widget's size, so the size is fixed to
    // match.
    setFixedSize(sizeHint());
}

QSize InkColorPicker::sizeHint() const
{
    // Rounds up, so a partly filled last row still gets its height: 12 presets give (12 + 3) / 4 =
    // 3 rows, and 13 would give 4.
    const int rows = (static_cast<int>(collaboration::InkColor::allPresets().size()) + columns - 1) / columns;
    return {pickerWidth, 2 * padding + rows * swatch + (rows - 1) * gap};
}

QRect InkColorPicker::swatchRect(int index)
{
    // The grid is 4 * 30 + 3 * 6 = 138 wide, which leaves 15 on either side; preset 5 (row 1,
    // column 1) starts at x 51, y 48.
    const int gridWidth = columns * swatch + (columns - 1) * gap;
    const int left = (pickerWidth - gridWidth) / 2;
    const int row = index / columns;
    const int column = index % columns;
    return {left + column * (swatch + gap), padding + row * (swatch + gap), swatch, swatch};
}

int InkColorPicker::presetAt(const QPoint& point)
{
    const int count = static_cast<int>(collaboration::InkColor::allPresets().size());
    for (int i = 0; i < count; ++i) {
        if (swatchRect(i).contains(point)) {
            return i;
        }
    }
    // Points in the gaps or the margin hit no swatch.
    return -1;
}

void InkColorPicker::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const auto& presets = collaboration::InkColor::allPresets();
    const QColor face = ui::theme::scheme::windowBackground(ui::drawsDark(this)); // the popover's face
    for (int i = 0; i < static_cast<int>(presets.size()); ++i) {
        const QRectF r = swatchRect(i);
        const QColor colour = InkRenderPlan::colorOf(presets[i], presets[i].a);
        const bool selected = presets[i] == m_current;
        if (selected) {
            // The glow: the colour at half strength, a few pixels around the swatch.
            QColor glow = colour;
            glow.setAlphaF(0.5f * glow.alphaF());
            // The four rings overlap, so the glow is strongest next to the swatch and thins
            // outwards.
            for (int spread = 4; spread > 0; --spread) {
                QColor ring = glow;
                ring.setAlphaF(glow.alphaF() / 4.0f);
                painter.setPen(Qt::NoPen);
                painter.setBrush(ring);
                painter.drawRoundedRect(r.adjusted(-spread, -spread, spread, spread), 6 + spread, 6 + spread);
            }
        }
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        painter.drawRoundedRect(r, 6, 6);
        if (std::abs(colour.lightness() - face.lightness()) < 40) {
            // A swatch of about the face's own colour (white on the light face, black on the
            // dark one) keeps a hairline edge, or it is a hole in the grid.
            painter.setBrush(Qt::NoBrush);
            painter.setPen(QPen(face.lightness() > 128 ? QColor(0, 0, 0, 46) : QColor(255, 255, 255, 46), 1));
            painter.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 5.5, 5.5);
        }
        if (selected) {
            painter.setBrush(Qt::NoBrush);
            painter.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.9f), 2));
            // Inset by half the pen's width, so the ring stays inside the swatch.
            painter.drawRoundedRect(r.adjusted(1, 1, -1, -1), 5, 5);
        }
    }
}

void InkColorPicker::mouseReleaseEvent(QMouseEvent* event)
{
    const int index = presetAt(event->position().toPoint());
    if (index < 0) {
        return;
    }
    const auto colour = collaboration::InkColor::allPresets()[static_cast<std::size_t>(index)];
    m_current = colour;
    update();
    // Called last, once the new choice is stored; no member is used after it returns.
    if (onSelect) {
        onSelect(colour);
    }
}

} // namespace vornix::overlays
