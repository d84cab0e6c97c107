/*
 * Shortens one-line text to the width it gets, and measures whether labels and buttons have room
 * for theirs. ElidingLabel keeps the whole text in m_full and hands QLabel a shortened copy, made
 * again on a new text, a resize or a font change. The two checks compare font measurements with
 * the widget's current size and answer false for hidden widgets, so they mean something only once
 * the window is shown and laid out.
 */
#include "VornixAppCore/ui/TextFit.h"

#include <QAbstractButton>
#include <QEvent>
#include <QFontMetrics>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTextDocument>

namespace vornix::ui {

ElidingLabel::ElidingLabel(QWidget* parent, Qt::TextElideMode mode) : QLabel(parent), m_mode(mode)
{
    // Plain text keeps markup characters in a name literal, as elidedText() measures them.
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    // Ignored lets a layout squeeze the label below its size hint, which is what makes the
    // shortening happen.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

void ElidingLabel::setFullText(const QString& text)
{
    if (text == m_full && !text.isEmpty()) {
        return;
    }
    m_full = text;
    setToolTip(text);
    updateShown();
    updateGeometry();
}

QSize ElidingLabel::minimumSizeHint() const
{
    return {0, fontMetrics().height()};
}

QSize ElidingLabel::sizeHint() const
{
    // Measured from the whole text, not the shown one; otherwise a label once shortened would go
    // on asking for the short width.
    return {fontMetrics().horizontalAdvance(m_full) + 1, fontMetrics().height()};
}

void ElidingLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    updateShown();
}

void ElidingLabel::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        updateShown();
    }
}

void ElidingLabel::updateShown()
{
    const QString shown = fontMetrics().elidedText(m_full, m_mode, contentsRect().width());
    // setText() makes QLabel update its geometry, so an unchanged result is not set again from
    // within a resize.
    if (shown != text()) {
        setText(shown);
    }
}

bool textIsCut(const QLabel* label)
{
    if (label == nullptr || !label->isVisible() || label->text().isEmpty() || !label->pixmap().isNull()) {
        return false;
    }
    if (const auto* eliding = qobject_cast<const ElidingLabel*>(label)) {
        // Shortened with its mark is fine; a shown text wider than the label is not.
        return label->fontMetrics().horizontalAdvance(eliding->text()) > label->contentsRect().width() + 1;
    }
    const QRect inside = label->contentsRect().marginsRemoved(
        QMargins(label->margin(), label->margin(), label->margin(), label->margin()));
    // Margins have used up the label, so its non-empty text cannot show at all.
    if (inside.width() <= 0 || inside.height() <= 0) {
        return true;
    }
    QString text = label->text();
    if (label->textFormat() == Qt::RichText || (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(text))) {
        // Font metrics would count the tags as text, so rich text is laid out and measured without
        // the document's default margin.
        QTextDocument document;
        document.setDefaultFont(label->font());
        document.setDocumentMargin(0);
        document.setHtml(text);
        if (!label->wordWrap()) {
            return document.idealWidth() > inside.width() + 1;
        }
        document.setTextWidth(inside.width());
        return document.size().height() > inside.height() + 1;
    }
    const QFontMetrics metrics(label->font());
    if (!label->wordWrap()) {
        int widest = 0;
        for (const QString& line : text.split(u'\n')) {
            widest = std::max(widest, metrics.horizontalAdvance(line));
        }
        const int height = metrics.height() * int(text.count(u'\n') + 1);
        return widest > inside.width() + 1 || height > inside.height() + metrics.leading() + 2;
    }
    // The huge height leaves wrapping limited by width alone. A single word longer than the line
    // cannot wrap, hence the width test too.
    const QRect needed = metrics.boundingRect(QRect(0, 0, inside.width(), 100000), Qt::TextWordWrap, text);
    return needed.width() > inside.width() + 1 || needed.height() > inside.height() + 2;
}

bool buttonTextIsCut(const QWidget* button)
{
    const auto* b = qobject_cast<const QAbstractButton*>(button);
    if (b == nullptr || !b->isVisible() || b->text().isEmpty()) {
        return false;
    }
    // A button drawn with a font of its own reports it only through its size hint; a styled one
    // through its font. The smaller of the two is what its text needs at least.
    const QFontMetrics metrics(b->font());
    int textWidth = metrics.horizontalAdvance(b->text());
    if (!b->icon().isNull()) {
        textWidth += b->iconSize().width() + 4;
    }
    // With a text width of 90 and a hint of 70, a button 80 wide passes and one 60 wide is cut.
    return std::min(textWidth, b->sizeHint().width()) > b->width();
}

} // namespace vornix::ui
