/*
 * Paints the buttons with which a call is accepted, declined or answered with a canned reply.
 * Accept, the chevron and the reply row each keep a hover flag that enter and leave events flip,
 * followed by a repaint. The split control paints the shared background itself, lays two buttons
 * and a divider over it, and passes their clicks on as its own two signals. It works out its
 * colours in one place and pushes them to its children whenever the palette or theme changes,
 * while a reply row reads light or dark at each paint.
 */
#include "VornixAppCore/calls/CallControls.h"

#include "VornixAppCore/calls/CallLook.h"
#include "VornixAppCore/ui/Symbols.h"

#include <QEnterEvent>
#include <QPainter>
#include <QPainterPath>

namespace vornix::calls {

namespace {

// A flat push button that draws only its text, in the colour its owner gives it.
class TextButton : public QAbstractButton {
public:
    explicit TextButton(const QString& text, QWidget* parent) : QAbstractButton(parent)
    {
        setText(text);
        setFont(look::font(13, QFont::Medium));
        setCursor(Qt::ArrowCursor);
    }
    void setTextColor(const QColor& color)
    {
        m_color = color;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setPen(m_color);
        p.setFont(font());
        p.drawText(rect(), Qt::AlignCenter, text());
    }

private:
    // Holds no valid colour until setTextColor runs; the split control does that at the end of its
    // constructor, before the first paint.
    QColor m_color;
};

} // namespace

// MARK: AcceptButton

AcceptButton::AcceptButton(QWidget* parent) : QAbstractButton(parent)
{
    setObjectName(QStringLiteral("incomingCallAccept"));
    setText(QStringLiteral("Accept"));
    setFont(look::font(13, QFont::Medium));
    // Makes Qt repaint the button when the pointer enters or leaves; which green is drawn still
    // depends on m_hovered.
    setAttribute(Qt::WA_Hover);
}

QSize AcceptButton::sizeHint() const
{
    const QFontMetrics fm(font());
    // Measured with the font that paintEvent uses, so the label fits: text 45 pixels wide gives a
    // hint of 45 + 16 + 32 = 93 by 32.
    return {fm.horizontalAdvance(text()) + 16 + 32, 32};
}

void AcceptButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(m_hovered ? QColor::fromRgbF(0.18f, 0.72f, 0.31f) : QColor::fromRgbF(0.20f, 0.78f, 0.35f));
    p.drawRoundedRect(QRectF(rect()), 8, 8);
    p.setPen(Qt::white);
    p.setFont(font());
    p.drawText(rect(), Qt::AlignCenter, text());
}

void AcceptButton::enterEvent(QEnterEvent*)
{
    m_hovered = true;
    update();
}

void AcceptButton::leaveEvent(QEvent*)
{
    m_hovered = false;
    update();
}

// MARK: SplitDeclineChevron

SplitDeclineChevron::SplitDeclineChevron(QWidget* parent) : QAbstractButton(parent), m_color(look::red(false))
{
    // The light-mode red from the initializer is only a start value; the split control replaces it
    // through setChevronColor.
    setObjectName(QStringLiteral("incomingCallReplies"));
}

void SplitDeclineChevron::setChevronColor(const QColor& color)
{
    m_color = color;
    update();
}

void SplitDeclineChevron::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (m_hovered) {
        p.fillRect(rect(), QColor(0, 0, 0, 15));
    }
    // Downward chevron (y grows downwards here).
    const QPointF mid = QRectF(rect()).center();
    QPainterPath path;
    // The mark is 7 wide and 3.5 high around the centre. In a 30 by 32 button the centre is (15,
    // 16), so it runs from (11.5, 14.5) down to (15, 18) and up to (18.5, 14.5).
    path.moveTo(mid.x() - 3.5, mid.y() - 1.5);
    path.lineTo(mid.x(), mid.y() + 2);
    path.lineTo(mid.x() + 3.5, mid.y() - 1.5);
    p.setPen(QPen(m_color, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(path);
}

void SplitDeclineChevron::enterEvent(QEnterEvent*)
{
    m_hovered = true;
    update();
}

void SplitDeclineChevron::leaveEvent(QEvent*)
{
    m_hovered = false;
    update();
}

// MARK: SplitDeclineButton

SplitDeclineButton::SplitDeclineButton(QWidget* parent)
    : QWidget(parent)
    , m_main(new TextButton(QStringLiteral("Decline"), this))
    , m_divider(new QWidget(this))
    , m_chevron(new SplitDeclineChevron(this))
{
    setObjectName(QStringLiteral("incomingCallDeclineControl"));
    m_main->setObjectName(QStringLiteral("incomingCallDecline"));
    m_divider->setAttribute(Qt::WA_TransparentForMouseEvents);
    // A plain child widget paints no background of its own; with this on it fills itself with its
    // palette's Window colour, which updateAppearanceColors sets.
    m_divider->setAutoFillBackground(true);
    setMouseTracking(true);
    // Without tracking, move events arrive only while a mouse button is held, and the event filter
    // needs them for the hover state.
    m_main->setMouseTracking(true);
    // The highlight behind the Decline text is painted by this widget, so it has to learn of the
    // pointer entering and leaving the child.
    m_main->installEventFilter(this);
    setFixedHeight(controlHeight);
    connect(m_main, &QAbstractButton::clicked, this, &SplitDeclineButton::declineClicked);
    connect(m_chevron, &QAbstractButton::clicked, this, &SplitDeclineButton::chevronClicked);
    // Needs all three children, and gives the first colours; changeEvent only covers later
    // changes.
    updateAppearanceColors();
}

void SplitDeclineButton::updateAppearanceColors()
{
    const bool dark = look::isDark(this);
    m_background = dark ? QColor::fromRgbF(1.0f, 0.27f, 0.23f, 0.14f) : QColor::fromRgbF(1.0f, 0.23f, 0.19f, 0.10f);
    m_text = dark ? QColor::fromRgbF(1.0f, 0.41f, 0.38f) : QColor::fromRgbF(0.84f, 0.0f, 0.08f);
    m_dividerColor = dark ? QColor::fromRgbF(1.0f, 0.39f, 0.35f, 0.25f) : QColor::fromRgbF(0.84f, 0.0f, 0.08f, 0.15f);
    // The cast holds because the constructor makes m_main a TextButton. That type is local to this
    // source file, so the header can only name its base class.
    static_cast<TextButton*>(m_main)->setTextColor(m_text);
    m_chevron->setChevronColor(m_text);
    QPalette pal = m_divider->palette();
    pal.setColor(QPalette::Window, m_dividerColor);
    // The palette is set on the divider alone, so this does not send a palette change back to this
    // widget and loop through changeEvent.
    m_divider->setPalette(pal);
    update();
}

void SplitDeclineButton::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ThemeChange) {
        updateAppearanceColors();
    }
    QWidget::changeEvent(event);
}

void SplitDeclineButton::resizeEvent(QResizeEvent*)
{
    // The 1 is the divider's width. At 120 wide the main part gets 120 - 30 - 1 = 89, the divider
    // sits at x = 89 and the chevron covers 90 to 120. The lower bound keeps the width from going
    // negative when the control is narrower than 31.
    const int mainWidth = std::max(0, width() - chevronWidth - 1);
    m_main->setGeometry(0, 0, mainWidth, height());
    m_divider->setGeometry(mainWidth, 6, 1, std::max(0, height() - 12));
    m_chevron->setGeometry(mainWidth + 1, 0, chevronWidth, height());
}

void SplitDeclineButton::setMainHovered(bool hovered)
{
    // Mouse moves call this again and again, so a repaint is asked for only when the state really
    // changes.
    if (hovered != m_mainHovered) {
        m_mainHovered = hovered;
        update();
    }
}

bool SplitDeclineButton::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_main) {
        // Moves count as well as entering, so a highlight cleared while the pointer is still over
        // the button comes back with the next move.
        if (event->type() == QEvent::Enter || event->type() == QEvent::MouseMove) {
            setMainHovered(true);
        } else if (event->type() == QEvent::Leave) {
            setMainHovered(false);
        }
    }
    // The event is only watched, not consumed, so the button still gets it and its clicks keep
    // working.
    return QWidget::eventFilter(watched, event);
}

void SplitDeclineButton::leaveEvent(QEvent*)
{
    setMainHovered(false);
}

void SplitDeclineButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(m_background);
    p.drawRoundedRect(QRectF(rect()), 8, 8);
    if (m_mainHovered) {
        p.setBrush(QColor(0, 0, 0, 15));
        // The highlight ends where the divider starts, a position set by resizeEvent. Children are
        // painted after their parent, so the text stays on top of it.
        p.drawRoundedRect(QRectF(0, 0, m_divider->x(), height()), 8, 8);
    }
}

// MARK: DropdownItemView

DropdownItemView::DropdownItemView(int tag, const QString& text, const QString& symbolName, QWidget* parent)
    : QAbstractButton(parent)
    , m_tag(tag)
    , m_symbol(symbolName)
{
    setObjectName(QStringLiteral("incomingCallReply%1").arg(tag));
    setText(text);
    // The signal carries the tag, so one receiver can serve several rows and still tell which
    // reply was picked.
    connect(this, &QAbstractButton::clicked, this, [this] { emit replyChosen(m_tag); });
}

void DropdownItemView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const bool dark = look::isDark(this);
    if (m_hovered) {
        p.fillRect(rect(), dark ? QColor(255, 255, 255, 26) : QColor(0, 0, 0, 13));
    }
    // Centres the 15-pixel symbol; a row 36 high gives (36 - 15) / 2 = 10, rounded down.
    const int iconTop = (height() - 15) / 2;
    // The kit's drawing when it has one for the design's name, else our own small one.
    const QString kitSymbol = ui::symbolForDesignName(m_symbol);
    const QColor tint = look::secondaryLabel(dark);
    p.drawPixmap(14, iconTop,
                 kitSymbol.isEmpty() ? look::replySymbol(m_symbol, 15, tint)
                                     : ui::symbolPixmap(kitSymbol, 15, tint, devicePixelRatioF()));
    p.setPen(look::label(dark));
    p.setFont(look::font(13));
    // The text starts at 39, after a margin of 14, the symbol's 15 and a gap of 10, and stops 14
    // short of the right edge. A row 260 wide leaves it 207.
    p.drawText(QRect(14 + 15 + 10, 0, width() - 39 - 14, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}

void DropdownItemView::enterEvent(QEnterEvent*)
{
    m_hovered = true;
    update();
}

void DropdownItemView::leaveEvent(QEvent*)
{
    m_hovered = false;
    update();
}

} // namespace vornix::calls
