/*
 * Shows a code as a row of painted boxes while an invisible line edit does the typing. An edit
 * goes to the owner through the binding, and sync() then reads back what the owner kept, corrects
 * the field, repaints and commits a newly completed code. Painting and counting use the owner's
 * text, never the field's own. Focus is requested after a short delay on show and on application
 * activation, and taken at once on a click.
 */
#include "VornixAppCore/signin/CodeInputView.h"

#include <QApplication>
#include <QFocusEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QSignalBlocker>
#include <QTextBoundaryFinder>

#include "VornixAppCore/signin/SignInViewModel.h"

namespace vornix::signin {

CodeInputView::CodeInputView(CodeBinding code, std::function<void()> onCommit, platform::Clock& clock, QWidget* parent)
    : QWidget(parent)
    , m_code(std::move(code))
    , m_onCommit(std::move(onCommit))
    , m_clock(clock)
    , m_field(new QLineEdit(this))
{
    setObjectName(QStringLiteral("codeInputView"));
    // The row itself refuses focus, so the keyboard stays with the inner field.
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::IBeamCursor);

    // Present and focusable so it takes typing and pasting, while it cannot be seen.
    m_field->setObjectName(QStringLiteral("codeInputField"));
    // Focus comes from the delayed request and clicks, not from the window taking the first tab stop.
    m_field->setFocusPolicy(Qt::ClickFocus);
    m_field->setFrame(false);
    m_field->setPlaceholderText(QString());
    m_field->setGeometry(0, 0, 1, 1);
    m_field->setStyleSheet(QStringLiteral("background: transparent; color: transparent; border: none;"));
    m_field->setAttribute(Qt::WA_InputMethodEnabled, true);
    m_field->installEventFilter(this);
    // Recording the initial text means a code that is already complete at construction isn't
    // committed by the first sync().
    m_seen = m_code.get();
    {
        const QSignalBlocker block(m_field);
        m_field->setText(m_seen);
    }
    // textEdited fires for user edits only, so the setText() calls in this class can't loop back
    // into the binding.
    connect(m_field, &QLineEdit::textEdited, this, [this](const QString& text) {
        m_code.set(text);
        sync();
    });
    connect(m_field, &QLineEdit::returnPressed, this, [this] {
        // Return may submit the same six characters again, for example after a failed attempt,
        // which sync() wouldn't do for unchanged text.
        if (characters().size() == kLength && m_onCommit) {
            m_onCommit();
        }
    });
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive) {
                requestFocus();
            }
        });
    }
}

// Both binding lambdas and the commit hold the model by reference, so it has to outlive the view,
// which reads it even while painting.
CodeInputView* CodeInputView::forModel(SignInViewModel& model, platform::Clock& clock, QWidget* parent)
{
    auto* view = new CodeInputView(
        {[&model] { return model.code(); }, [&model](const QString& t) { model.filterCode(t); }},
        [&model] { model.submitCode(); }, clock, parent);
    connect(&model, &SignInViewModel::changed, view, &CodeInputView::sync);
    return view;
}

void CodeInputView::sync()
{
    const QString now = m_code.get();
    // If the owner keeps "12" of a typed "12a", the field is put back to "12". Equal text is left
    // alone because setText() would move the cursor to the end and clear the undo history.
    if (m_field->text() != now) {
        const QSignalBlocker block(m_field);
        m_field->setText(now);
    }
    update();
    if (now == m_seen) {
        return;
    }
    // Stored before the commit, since setting the code can run sync() twice: once from the model's
    // changed signal and once after the edit. The second pass finds the text already seen and
    // doesn't commit again.
    m_seen = now;
    if (characters().size() == kLength && m_onCommit) {
        m_onCommit();
    }
}

QStringList CodeInputView::characters() const
{
    const QString text = m_code.get();
    QStringList out;
    // Splitting at grapheme boundaries counts a letter with a combining accent as one character,
    // although it takes two QChars. Empty text gives an empty list.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    while (finder.toNextBoundary() != -1) {
        const qsizetype end = finder.position();
        out.append(text.mid(start, end - start));
        start = end;
    }
    return out;
}

QString CodeInputView::characterAt(int index) const
{
    const QStringList chars = characters();
    return index >= 0 && index < chars.size() ? chars.at(index) : QString();
}

bool CodeInputView::isFocused() const
{
    return m_field->hasFocus();
}

int CodeInputView::activeBox() const
{
    const auto count = characters().size();
    // Two characters mark index 2, the third box; six mark none. The field's cursor position plays
    // no part.
    return isFocused() && count < kLength ? int(count) : -1;
}

void CodeInputView::requestFocus()
{
    m_clock.post(
        platform::fromSeconds(kFocusDelaySeconds), [this] { m_field->setFocus(Qt::OtherFocusReason); }, this);
}

QSize CodeInputView::sizeHint() const
{
    // Six boxes of 36 and five gaps of 6 make 246 by 42.
    return {kLength * kBoxWidth + (kLength - 1) * kSpacing, kBoxHeight};
}

QRect CodeInputView::rowRect() const
{
    const QSize row = sizeHint();
    // In a widget 300 wide the row starts at 27. Painting and click tests share this rectangle, so
    // they stay aligned.
    return QRect(QPoint((width() - row.width()) / 2, (height() - row.height()) / 2), row);
}

void CodeInputView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QFont font(QStringLiteral("Inter"));
    font.setStyleHint(QFont::Monospace);
    font.setPixelSize(20);
    font.setWeight(QFont::DemiBold);
    p.setFont(font);
    const QRect row = rowRect();
    const int active = activeBox();
    for (int i = 0; i < kLength; ++i) {
        // Boxes repeat every 42 pixels, so with the row at 27 the third one starts at 111.
        const QRectF box(row.left() + i * (kBoxWidth + kSpacing), row.top(), kBoxWidth, kBoxHeight);
        QPainterPath shape;
        // A stroke is centred on its path; the inset of 0.75, half the widest pen, keeps the
        // marked outline inside its box.
        shape.addRoundedRect(box.adjusted(0.75, 0.75, -0.75, -0.75), 6, 6);
        p.fillPath(shape, palette().color(QPalette::Base));
        const bool marked = i == active;
        p.strokePath(shape, QPen(marked ? palette().color(QPalette::Highlight) : palette().color(QPalette::Mid),
                                 marked ? 1.5 : 0.5));
        p.setPen(palette().color(QPalette::Text));
        p.drawText(box, Qt::AlignCenter, characterAt(i));
    }
}

void CodeInputView::mousePressEvent(QMouseEvent* event)
{
    // The whole row, gaps included, focuses the field at once.
    if (rowRect().contains(event->position().toPoint())) {
        m_field->setFocus(Qt::MouseFocusReason);
    }
    QWidget::mousePressEvent(event);
}

void CodeInputView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    requestFocus();
}

bool CodeInputView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_field && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        update(); // the active box follows the focus
    }
    // The event is only watched: the base filter returns false, so the field still handles its own
    // focus change.
    return QWidget::eventFilter(watched, event);
}

} // namespace vornix::signin
