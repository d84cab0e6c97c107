/*
 * Draws a one-line label whose width holds still while its digits change. Each digit gets a cell
 * as wide as the font's widest digit, and other characters keep their own width. sizeHint() and
 * paintEvent() both measure with cellWidth(), so the space asked for is the space drawn.
 */
#include "VornixAppCore/ui/DigitsLabel.h"

#include <QPainter>

#include <algorithm>

namespace vornix::ui {

namespace {

int widestDigit(const QFontMetrics& metrics)
{
    int widest = 0;
    for (char16_t digit = u'0'; digit <= u'9'; ++digit)
        widest = std::max(widest, metrics.horizontalAdvance(QChar(digit)));
    return widest;
}

} // namespace

DigitsLabel::DigitsLabel(QWidget* parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    // Inside a button the label would otherwise take the button's text colour.
    setForegroundRole(QPalette::WindowText);
}

// With a widest digit of 8 px and a colon of 3 px, "1:23" takes 3 * 8 + 3 = 27 px, as does "4:56".
int DigitsLabel::cellWidth(const QString& text) const
{
    const QFontMetrics metrics(font());
    const int cell = widestDigit(metrics);
    int width = 0;
    for (const QChar c : text)
        width += c.isDigit() ? cell : metrics.horizontalAdvance(c);
    return width;
}

QSize DigitsLabel::sizeHint() const
{
    const QMargins m = contentsMargins();
    return {cellWidth(text()) + m.left() + m.right(), fontMetrics().height() + m.top() + m.bottom()};
}

QSize DigitsLabel::minimumSizeHint() const
{
    return sizeHint();
}

void DigitsLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setFont(font());
    // Inactive is not used, so the colour stays when the window loses focus.
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole()));
    const QFontMetrics metrics(font());
    const int cell = widestDigit(metrics);
    const QRect inside = contentsRect();
    const int total = cellWidth(text());
    int x = inside.left();
    if (alignment() & Qt::AlignHCenter)
        x += (inside.width() - total) / 2;
    else if (alignment() & Qt::AlignRight)
        x += inside.width() - total;
    // The line is centred vertically whatever the label's vertical alignment.
    const int baseline = inside.top() + (inside.height() - metrics.height()) / 2 + metrics.ascent();
    for (const QChar c : text()) {
        const int advance = c.isDigit() ? cell : metrics.horizontalAdvance(c);
        // Centres a narrow digit: 5 px in an 8 px cell starts 1 px in.
        const int offset = c.isDigit() ? (cell - metrics.horizontalAdvance(c)) / 2 : 0;
        painter.drawText(QPoint(x + offset, baseline), QString(c));
        x += advance;
    }
}

} // namespace vornix::ui
