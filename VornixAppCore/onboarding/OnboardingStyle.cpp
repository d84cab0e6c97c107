/*
 * Implements the onboarding's controls on bare Qt widgets. The button, the card and the check mark
 * draw themselves in paintEvent from the colours of OnboardingStyle; the text field instead wraps
 * a real QLineEdit and paints the frame around it from an event filter. The button's visual
 * setters store a state and ask for a repaint or a new layout, after which sizeHint and paintEvent
 * read that state. Those two have to agree on font, spinner width and gaps, so change them
 * together. Outlines are inset by half their pen width to keep the stroke inside the widget.
 */
#include "VornixAppCore/onboarding/OnboardingStyle.h"

#include "VornixAppCore/ui/Labels.h"
#include "VornixAppCore/ui/Spinner.h"
#include "VornixAppCore/ui/Theme.h"

#include <QEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace vornix::onboarding {

// lround takes halves away from zero, so 14.5 becomes 15 and 12.5 becomes 13, the same size as
// font(13). The lower bound of 1 keeps a tiny or negative request from giving an invalid pixel
// size.
QFont OnboardingStyle::font(double pixels, QFont::Weight weight)
{
    // In pixels, as every window of the kit: a size in points would grow or shrink with the
    // screen's dots per inch. A half pixel rounds to the nearer whole one.
    return ui::theme::font(std::max(1, int(std::lround(pixels))), weight);
}

// Takes size and weight from font(), then replaces the families. Qt tries them in order, and the
// style hint steers the fallback when none of them is installed.
QFont OnboardingStyle::serif(double pixels, QFont::Weight weight)
{
    QFont f = font(pixels, weight);
    f.setFamilies({QStringLiteral("Noto Serif"), QStringLiteral("DejaVu Serif"), QStringLiteral("serif")});
    f.setStyleHint(QFont::Serif);
    return f;
}

QFont OnboardingStyle::body()
{
    return font(14.5);
}

QFont OnboardingStyle::label()
{
    return font(12.5, QFont::Medium);
}

QFont OnboardingStyle::small()
{
    return font(12);
}

// The fixed policy holds the button at exactly its sizeHint in a layout, so a change of text width
// or state shows only after updateGeometry.
OnboardingButton::OnboardingButton(const QString& text, Kind kind, QWidget* parent)
    : QAbstractButton(parent)
    , m_kind(kind)
{
    setText(text);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Changes the look only: the button still takes clicks unless the caller disables it. The layout
// has to be told as well, because the spinner makes a primary button 24 px wider.
void OnboardingButton::setLoading(bool loading)
{
    if (m_loading == loading)
        return;
    m_loading = loading;
    updateGeometry();
    update();
}

// Lets the layout stretch the button across its row. The height stays fixed.
void OnboardingButton::setFullWidth(bool fullWidth)
{
    m_fullWidth = fullWidth;
    setSizePolicy(fullWidth ? QSizePolicy::Expanding : QSizePolicy::Fixed, QSizePolicy::Fixed);
    updateGeometry();
}

// Has a visible effect on the small kind only; the other kinds do not read the flag when painting.
void OnboardingButton::setProminent(bool prominent)
{
    if (m_prominent == prominent)
        return;
    m_prominent = prominent;
    update();
}

void OnboardingButton::setTextColor(const QColor& color)
{
    m_textColor = color;
    update();
}

namespace {
// Shared by sizeHint and paintEvent, so the text is measured in the font it is drawn with. A
// different font in one of them would clip the label or put it off centre.
QFont buttonFont(OnboardingButton::Kind kind)
{
    switch (kind) {
    case OnboardingButton::Kind::text: return OnboardingStyle::font(13);
    case OnboardingButton::Kind::small: return OnboardingStyle::font(12.5, QFont::Medium);
    default: return OnboardingStyle::font(14, QFont::Medium);
    }
}
} // namespace

// For a label 60 px wide, a primary button asks for 60 + 2 * 20 = 100 px, and 124 while loading;
// an outline button asks for 96. Text and small buttons return early, so loading does not change
// their size.
QSize OnboardingButton::sizeHint() const
{
    const bool isText = m_kind == Kind::text;
    const QFont f = buttonFont(m_kind);
    const QFontMetrics metrics(f);
    int width = metrics.horizontalAdvance(text());
    if (isText)
        return {width + 2, metrics.height() + 4};
    if (m_kind == Kind::small)
        return {width + 2 * 12, 28};
    if (m_loading)
        width += 16 + 8;
    // A full-width outline button asks for its bare text width, since the layout supplies the
    // rest.
    const int padding = m_kind == Kind::primary ? 20 : (m_fullWidth ? 0 : 18);
    return {width + 2 * padding, 38};
}

void OnboardingButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool enabled = isEnabled();
    const bool pressed = isDown();
    // Moved in by half a pixel so that a 1 px stroke along this edge fills whole pixels instead of
    // blurring over two.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor textColor;
    switch (m_kind) {
    case Kind::primary: {
        const QColor fill =
            !enabled ? OnboardingStyle::zinc100 : (pressed ? OnboardingStyle::roseHover : OnboardingStyle::rose);
        QPainterPath path;
        path.addRoundedRect(r, 9, 9);
        p.fillPath(path, fill);
        textColor = enabled ? QColor(Qt::white) : OnboardingStyle::secondary;
        break;
    }
    case Kind::outline: {
        QPainterPath path;
        path.addRoundedRect(r, 9, 9);
        p.fillPath(path, pressed ? OnboardingStyle::subtleFill : QColor(Qt::white));
        p.setPen(QPen(pressed ? OnboardingStyle::zinc400 : OnboardingStyle::fieldBorder, 1));
        p.drawPath(path);
        textColor = enabled ? OnboardingStyle::ink : OnboardingStyle::secondary;
        break;
    }
    case Kind::small: {
        // Looks the same enabled or not; only a prominent one shows the press.
        QPainterPath path;
        path.addRoundedRect(r, 7, 7);
        if (m_prominent) {
            p.fillPath(path, pressed ? OnboardingStyle::roseHover : OnboardingStyle::rose);
            textColor = Qt::white;
        } else {
            p.fillPath(path, Qt::white);
            p.setPen(QPen(OnboardingStyle::border, 1));
            p.drawPath(path);
            textColor = OnboardingStyle::ink;
        }
        break;
    }
    // No face is painted, so the page behind shows through. The colour from setTextColor applies
    // until the button is pressed.
    case Kind::text: textColor = pressed ? OnboardingStyle::ink : m_textColor; break;
    }
    const QFont f = buttonFont(m_kind);
    p.setFont(f);
    p.setPen(textColor);
    QRectF textRect = rect();
    // Spinner (16 px), gap (8 px) and text are centred as one group. At 124 px wide with 60 px of
    // text, left is (124 - 84) / 2 = 20, so the spinner covers 20 to 36 and the text starts at 44.
    // The text is then aligned left, because centring it in the remaining space would shift it
    // away from the spinner.
    if (m_loading && m_kind == Kind::primary) {
        const int textWidth = QFontMetrics(f).horizontalAdvance(text());
        const qreal left = (width() - (16 + 8 + textWidth)) / 2.0;
        ui::paintSpinner(p, QRectF(left, (height() - 16) / 2.0, 16, 16), m_spinnerFrame, Qt::white);
        textRect.setLeft(left + 24);
        p.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft, text());
        return;
    }
    // A text button aligns left so that its label starts at the widget's edge, in line with
    // whatever stands above it.
    p.drawText(textRect, m_kind == Kind::text ? (Qt::AlignVCenter | Qt::AlignLeft) : Qt::AlignCenter, text());
}

OnboardingCard::OnboardingCard(QColor fill, std::optional<QColor> border, QWidget* parent, int radius)
    : QWidget(parent)
    , m_fill(std::move(fill))
    , m_border(std::move(border))
    , m_radius(radius)
{
}

void OnboardingCard::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // Only a bordered card is inset by half a pixel, to make room for its stroke; without a border
    // the fill reaches the widget's edges.
    path.addRoundedRect(m_border ? QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5) : QRectF(rect()), m_radius, m_radius);
    p.fillPath(path, m_fill);
    if (m_border) {
        p.setPen(QPen(*m_border, 1));
        p.drawPath(path);
    }
}

// An empty label adds no row above the frame. The identifier names the inner QLineEdit, not this
// wrapper, and the label takes its place when the identifier is empty.
OnboardingTextField::OnboardingTextField(const QString& label, const QString& placeholder, const QString& identifier,
                                         QWidget* parent)
    : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    if (!label.isEmpty())
        column->addWidget(ui::plainLabel(label, OnboardingStyle::label(), OnboardingStyle::zinc600));
    m_frame = new QWidget(this);
    m_frame->setFixedHeight(38);
    auto* inner = new QHBoxLayout(m_frame);
    inner->setContentsMargins(12, 0, 12, 0);
    m_edit = new QLineEdit(m_frame);
    m_edit->setObjectName(identifier.isEmpty() ? label : identifier);
    m_edit->setFrame(false);
    m_edit->setPlaceholderText(placeholder);
    m_edit->setFont(OnboardingStyle::body());
    // The background has to be transparent, or the edit would cover the white face painted on the
    // frame beneath it.
    m_edit->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; color: rgb(24,24,27); }"));
    m_edit->installEventFilter(this);
    inner->addWidget(m_edit);
    column->addWidget(m_frame);
    // Installed once both members are set, since the filter compares against them and asks the
    // edit for its focus.
    m_frame->installEventFilter(this);
    connect(m_edit, &QLineEdit::returnPressed, this, &OnboardingTextField::submitted);
}

// Handles two widgets. Focus changes of the edit only schedule a repaint of the frame and are
// passed on, so the edit still handles them itself. The frame's paint event is replaced here, and
// returning true keeps its own handler from running.
bool OnboardingTextField::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_edit && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        m_frame->update();
    if (watched == m_frame && event->type() == QEvent::Paint) {
        QPainter p(m_frame);
        p.setRenderHint(QPainter::Antialiasing);
        const bool focused = m_edit->hasFocus();
        const qreal w = focused ? 1.5 : 1.0;
        QPainterPath path;
        // The inset follows the pen, 0.75 px when focused and 0.5 px otherwise, so the thicker
        // ring grows inwards and is not cut off.
        path.addRoundedRect(QRectF(m_frame->rect()).adjusted(w / 2, w / 2, -w / 2, -w / 2), 9, 9);
        p.fillPath(path, Qt::white);
        p.setPen(QPen(focused ? OnboardingStyle::focus : OnboardingStyle::fieldBorder, w));
        p.drawPath(path);
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// The wrapper itself draws nothing; the visible box belongs to the frame and is painted in
// eventFilter.
void OnboardingTextField::paintEvent(QPaintEvent*) {}

// The label pointers are optional outputs for pages that change the texts later, as the sign-in
// page does after passing empty strings. The labels belong to the returned header, so the pointers
// are valid only as long as it lives.
QWidget* makeOnboardingHeader(const QString& title, const QString& subtitle, QWidget* parent, QLabel** titleLabel,
                              QLabel** subtitleLabel)
{
    auto* header = new QWidget(parent);
    auto* column = new QVBoxLayout(header);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    QLabel* titleText = ui::plainLabel(title, OnboardingStyle::serif(30), OnboardingStyle::ink);
    titleText->setWordWrap(true);
    titleText->setObjectName(QStringLiteral("onboardingTitle"));
    QLabel* subtitleText = ui::plainLabel(subtitle, OnboardingStyle::body(), OnboardingStyle::secondary);
    subtitleText->setWordWrap(true);
    subtitleText->setObjectName(QStringLiteral("onboardingSubtitle"));
    column->addWidget(titleText);
    column->addWidget(subtitleText);
    if (titleLabel)
        *titleLabel = titleText;
    if (subtitleLabel)
        *subtitleLabel = subtitleText;
    return header;
}

OnboardingCheckmark::OnboardingCheckmark(int size, QWidget* parent) : QWidget(parent), m_size(size)
{
    setFixedSize(size, size);
}

void OnboardingCheckmark::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(OnboardingStyle::success);
    p.drawEllipse(QRectF(0, 0, m_size, m_size));
    // A tenth of the size, but at least 1.5 px so that small marks stay readable: 20 gives 2 px,
    // while 12 would give 1.2 and is raised to 1.5.
    QPen pen(Qt::white, std::max(1.5, m_size * 0.1));
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    const qreal s = m_size;
    QPainterPath check;
    // The points are fractions of the size, so the mark scales with the disc: at 20 px they are
    // (6, 10.4), (8.8, 13.2) and (14.2, 7.4). The green brush is still set and fills the path's
    // inside green on green, which leaves just the white stroke visible.
    check.moveTo(s * 0.3, s * 0.52);
    check.lineTo(s * 0.44, s * 0.66);
    check.lineTo(s * 0.71, s * 0.37);
    p.drawPath(check);
}

} // namespace vornix::onboarding
