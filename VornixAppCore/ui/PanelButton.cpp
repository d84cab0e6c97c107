/*
 * Paints a push button entirely by itself while QPushButton still handles clicks, keys and focus.
 * faceColor() and labelColor() turn kind and state into colours, and paintEvent() draws the face,
 * outline and focus ring, then either the spinner or the symbol and label. sizeHint() adds up the
 * same font, symbol and gap that paintEvent() centres, so the two must change together. setBusy()
 * runs the spinner, whose ticks repaint the button.
 */
#include "VornixAppCore/ui/PanelButton.h"

#include "VornixAppCore/ui/Symbols.h"
#include "VornixAppCore/ui/Theme.h"
#include "VornixAppCore/ui/WindowLook.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace vornix::ui {

namespace {

// A large filled bar (sign-in, onboarding) that cannot be pressed goes grey with a grey label:
// faded, it reads as white on pale blue. A busy one keeps its colour under the spinner.
bool greyWhileDisabled(const PanelButton& button)
{
    const bool filled = button.kind() != ButtonKind::plain && button.kind() != ButtonKind::secondary;
    return filled && button.buttonSize() == ButtonSize::large && !button.isEnabled() && !button.isBusy();
}

} // namespace

namespace {
constexpr int kSymbolGap = 6;
constexpr int kLargePaddingX = 16;
} // namespace

PanelButton::PanelButton(const QString& text, ButtonKind kind, QWidget* parent, platform::Clock& clock)
    : QPushButton(text, parent)
    , m_kind(kind)
    , m_spinner(clock)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::ArrowCursor);
    setFocusPolicy(Qt::StrongFocus);
    // The height stays at the hint, while a layout may make the button wider.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void PanelButton::setButtonSize(ButtonSize size)
{
    m_size = size;
    // The size decides the font, padding and least height, so the layout has to ask for the hint
    // again.
    updateGeometry();
    update();
}

void PanelButton::setBusy(bool busy)
{
    if (m_busy == busy)
        return;
    m_busy = busy;
    // The tick only asks for a repaint; paintEvent() reads the current frame from m_spinner.
    if (busy)
        m_spinner.start(this, [this] { update(); });
    else
        m_spinner.stop();
    update();
}

QColor PanelButton::faceColor() const
{
    const bool dark = ui::drawsDark(this);
    if (greyWhileDisabled(*this))
        return dark ? QColor(255, 255, 255, 36) : QColor(0, 0, 0, 20);
    QColor face;
    switch (m_kind) {
    case ButtonKind::primary: face = theme::scheme::accent(dark); break;
    case ButtonKind::secondary: face = theme::scheme::controlFill(dark); break;
    case ButtonKind::destructive: face = theme::danger(); break;
    case ButtonKind::success: face = theme::success(); break;
    // Returns before the pressed darkening below, as there is no face to darken.
    case ButtonKind::plain: return Qt::transparent;
    }
    return isDown() ? theme::darkened(face, theme::pressedDarkening) : face;
}

QColor PanelButton::labelColor() const
{
    const bool dark = ui::drawsDark(this);
    if (greyWhileDisabled(*this))
        return theme::scheme::textSecondary(dark);
    switch (m_kind) {
    case ButtonKind::secondary: return theme::scheme::textPrimary(dark);
    case ButtonKind::plain:
        // With no face, a plain button shows the press in its label instead.
        return isDown() ? theme::darkened(theme::scheme::accent(dark), theme::pressedDarkening)
                        : theme::scheme::accent(dark);
    // These kinds are listed instead of using a default, so a compiler can point out a new kind
    // that has no label colour.
    case ButtonKind::primary:
    case ButtonKind::destructive:
    case ButtonKind::success: break;
    }
    return theme::textOnAccent();
}

int PanelButton::minimumHeight() const
{
    return m_size == ButtonSize::large ? theme::size::largeButtonMinHeight : theme::size::buttonMinHeight;
}

QFont PanelButton::labelFont() const
{
    return theme::font(m_size == ButtonSize::large ? theme::size::title : theme::size::body,
                       m_size == ButtonSize::large ? QFont::Medium : QFont::Normal);
}

QSize PanelButton::sizeHint() const
{
    const QFontMetricsF metrics(labelFont());
    const int padding = m_size == ButtonSize::large ? kLargePaddingX : theme::size::buttonPaddingX;
    qreal content = metrics.horizontalAdvance(text());
    // The gap counts only between a symbol and a text, so a symbol alone adds just its own width.
    // m_busy plays no part here, which is why the button keeps its size under the spinner.
    if (!m_symbol.isEmpty())
        content += theme::size::symbol + (text().isEmpty() ? 0 : kSymbolGap);
    // For a large button, content 80.3 wide rounds up to 81 and becomes 81 + 32 = 113.
    const int width = int(std::ceil(content)) + 2 * padding;
    const int height = std::max(minimumHeight(), int(std::ceil(metrics.height())) + 6);
    // Never narrower than it is high, so a button with only a symbol comes out square or wider.
    return {std::max(width, height), height};
}

void PanelButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A disabled bar has its own grey face; the others fade.
    if (!isEnabled() && !greyWhileDisabled(*this))
        p.setOpacity(theme::disabledOpacity);
    const bool dark = ui::drawsDark(this);

    // Half a pixel in, the one-pixel outline covers whole pixels: on a width of 100 it runs along
    // 0.5 and 99.5.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(box, theme::radius::button, theme::radius::button);
    if (m_kind != ButtonKind::plain) {
        p.fillPath(shape, faceColor());
        if (m_kind == ButtonKind::secondary) {
            p.setPen(QPen(theme::scheme::controlBorder(dark), 1.0));
            p.drawPath(shape);
        }
    }
    if (hasFocus() && isEnabled()) {
        p.setPen(QPen(theme::withOpacity(theme::scheme::accent(dark), 0.5), 2.0));
        // The ring is two pixels thick and sits one pixel further in, so it stays inside the face;
        // the smaller radius keeps its corners parallel to the outer ones.
        p.drawRoundedRect(box.adjusted(1, 1, -1, -1), theme::radius::button - 1, theme::radius::button - 1);
    }

    const QColor label = labelColor();
    if (m_busy) {
        // Leaves at least two pixels free above and below the spinner.
        const qreal side = std::min<qreal>(theme::size::smallSpinner, height() - 4);
        paintSpinner(p, QRectF((width() - side) / 2.0, (height() - side) / 2.0, side, side), m_spinner.frame(), label);
        return;
    }

    const QFont font = labelFont();
    const QFontMetricsF metrics(font);
    const qreal textWidth = metrics.horizontalAdvance(text());
    const bool hasSymbol = !m_symbol.isEmpty();
    const qreal contentWidth = textWidth + (hasSymbol ? theme::size::symbol + (text().isEmpty() ? 0 : kSymbolGap) : 0);
    // Content wider than the button starts at the left edge instead of at a negative position, and
    // the text is elided further down.
    qreal x = std::max<qreal>(0, (width() - contentWidth) / 2.0);
    if (hasSymbol) {
        const QImage image = symbolImage(m_symbol, theme::size::symbol, label, devicePixelRatioF());
        p.drawImage(QPointF(x, (height() - theme::size::symbol) / 2.0), image);
        x += theme::size::symbol + kSymbolGap;
    }
    if (!text().isEmpty()) {
        p.setFont(font);
        p.setPen(label);
        // Only the room to the right of x is left for the text, symbol and gap already taken off.
        const QString shown = metrics.elidedText(text(), Qt::ElideRight, width() - x);
        p.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter, shown);
    }
}

} // namespace vornix::ui
