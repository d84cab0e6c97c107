/*
 * Sizes and paints a small text bubble and turns clicks on its optional link into a signal.
 * wrapLines() makes the line breaks for both measuring and drawing: sizeHint() uses it at the
 * width it proposes, while painting and linkRect() go through shownLines() at the actual width, so
 * the clickable area matches the drawn link. A click needs a press and a release on the link, and
 * m_pressedOnLink carries the first to the second.
 */
#include "VornixAppCore/ui/NoticeBubble.h"

#include "VornixAppCore/ui/Theme.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace vornix::ui {

namespace {
constexpr int kPadX = 10;
constexpr int kPadY = 6;
constexpr int kLinkGap = 2;
} // namespace

QStringList wrapLines(const QString& text, const QFont& font, qreal width, int maxLines)
{
    QStringList lines;
    if (maxLines <= 0)
        return lines;
    const QFontMetricsF metrics(font);
    const QStringList paragraphs = text.split(u'\n');
    for (qsizetype p = 0; p < paragraphs.size(); ++p) {
        const QString& paragraph = paragraphs[p];
        // QTextLayout does not break at a newline character, so each paragraph gets a layout of
        // its own.
        QTextLayout layout(paragraph, font);
        QTextOption option;
        // A word longer than a whole line is broken inside instead of running past the edge.
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        for (;;) {
            QTextLine line = layout.createLine();
            if (!line.isValid())
                break;
            // Keeps the line width positive when the caller passes zero or less.
            line.setLineWidth(std::max<qreal>(1.0, width));
            // With maxLines 3 this holds when two lines are already kept, so the third one gathers
            // the remainder.
            if (lines.size() == maxLines - 1) {
                // The last line allowed takes the rest of the text, elided when it does not fit.
                QString rest = paragraph.mid(line.textStart());
                for (qsizetype q = p + 1; q < paragraphs.size(); ++q)
                    rest += u' ' + paragraphs[q];
                lines.append(metrics.elidedText(rest, Qt::ElideRight, width));
                layout.endLayout();
                return lines;
            }
            // Removes the space that a break between words leaves at the end of the line.
            lines.append(paragraph.mid(line.textStart(), line.textLength()).trimmed());
        }
        layout.endLayout();
        if (paragraph.isEmpty())
            lines.append(QString());
    }
    return lines;
}

NoticeBubble::NoticeBubble(const QString& text, const QString& linkText, QWidget* parent)
    : QWidget(parent)
    , m_text(text)
    , m_linkText(linkText)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setObjectName(QStringLiteral("noticeBubble"));
    refresh();
}

QFont NoticeBubble::textFont()
{
    return theme::monospaced(theme::size::toastText, QFont::Medium);
}

QFont NoticeBubble::linkFont()
{
    QFont f = theme::monospaced(theme::size::toastLink, QFont::Normal);
    f.setUnderline(true);
    return f;
}

void NoticeBubble::refresh()
{
    // Only a bubble with something to click takes the mouse.
    setAttribute(Qt::WA_TransparentForMouseEvents, !hasLink());
    // Without tracking, move events arrive only while a button is held, and the cursor would not
    // change on hover.
    setMouseTracking(hasLink());
    setAccessibleName(m_text);
    updateGeometry();
    update();
}

QStringList NoticeBubble::shownLines() const
{
    return wrapLines(m_text, textFont(), std::max(1, width() - 2 * kPadX), maximumLines);
}

int NoticeBubble::textHeight(const QStringList& lines) const
{
    const QFontMetricsF metrics(textFont());
    // Room for one line is kept even when the list is empty.
    return int(std::ceil(metrics.lineSpacing() * std::max<qsizetype>(1, lines.size())));
}

QRect NoticeBubble::linkRect() const
{
    if (!hasLink())
        return {};
    const QFontMetricsF metrics(linkFont());
    // Two text lines at a spacing of 17 put the link at 6 + 34 + 2 = 42. The formula must follow
    // the padding and line spacing used in paintEvent().
    const int top = kPadY + textHeight(shownLines()) + kLinkGap;
    const int w = int(std::ceil(metrics.horizontalAdvance(m_linkText)));
    return {kPadX, top, std::min(w, width() - 2 * kPadX), int(std::ceil(metrics.height()))};
}

QSize NoticeBubble::sizeHint() const
{
    const QFontMetricsF metrics(textFont());
    qreal natural = 0;
    for (const QString& line : m_text.split(u'\n'))
        natural = std::max(natural, metrics.horizontalAdvance(line));
    if (hasLink())
        natural = std::max(natural, QFontMetricsF(linkFont()).horizontalAdvance(m_linkText));
    // A natural width of 90.2 gives 91 + 20 = 111 and is raised to 120; one of 500 gives 520, is
    // cut to 400, and the text then wraps at 380.
    const int width = std::clamp(int(std::ceil(natural)) + 2 * kPadX, minimumWidth, maximumWidth);
    const QStringList lines = wrapLines(m_text, textFont(), width - 2 * kPadX, maximumLines);
    int height = kPadY + textHeight(lines) + kPadY;
    if (hasLink())
        height += kLinkGap + int(std::ceil(QFontMetricsF(linkFont()).height()));
    return {width, std::max(height, minimumHeight)};
}

void NoticeBubble::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), theme::radius::bubble, theme::radius::bubble);
    p.fillPath(shape, theme::bubbleBackground());

    const QStringList lines = shownLines();
    const QFontMetricsF metrics(textFont());
    p.setFont(textFont());
    p.setPen(theme::bubbleText());
    qreal y = kPadY;
    for (const QString& line : lines) {
        // drawText() with a point takes the baseline, so the ascent is added to the line's top.
        p.drawText(QPointF(kPadX, y + metrics.ascent()), line);
        y += metrics.lineSpacing();
    }
    if (hasLink()) {
        const QRect link = linkRect();
        p.setFont(linkFont());
        p.setPen(theme::bubbleLink());
        p.drawText(link, Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetricsF(linkFont()).elidedText(m_linkText, Qt::ElideRight, link.width()));
    }
}

void NoticeBubble::mousePressEvent(QMouseEvent* event)
{
    m_pressedOnLink = event->button() == Qt::LeftButton && linkRect().contains(event->position().toPoint());
    // Accepting the press keeps it from passing on to the parent widget.
    event->accept();
}

void NoticeBubble::mouseReleaseEvent(QMouseEvent* event)
{
    const bool activate =
        m_pressedOnLink && event->button() == Qt::LeftButton && linkRect().contains(event->position().toPoint());
    // Cleared whether or not the release hit the link, so a press dragged off it cannot count for
    // a later release.
    m_pressedOnLink = false;
    event->accept();
    if (activate)
        emit linkActivated();
}

void NoticeBubble::mouseMoveEvent(QMouseEvent* event)
{
    // The pointing hand over the link only.
    if (linkRect().contains(event->position().toPoint()))
        setCursor(Qt::PointingHandCursor);
    else
        unsetCursor();
}

void NoticeBubble::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The line breaks depend on the width, so a new size needs a full repaint.
    update();
}

} // namespace vornix::ui
