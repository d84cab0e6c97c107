/*
 * Draws and wires the parts of the feedback panels, mostly by painting them directly instead of
 * leaving them to the widget style. FloatingPanel fades on two tracks: an animation changes the
 * opacity, while a timer from the clock reports the end. The buttons keep a small state flag,
 * repaint when it changes and derive their fill from it. StarRow gathers pointer moves from itself
 * and its stars into hoverAt() and reports them through callbacks; it does not light stars in
 * response, so its owner has to call setLit().
 */
#include "VornixAppCore/feedback/PanelControls.h"

#include "VornixAppCore/shell/BuildVariant.h"
#include "VornixAppCore/signin/LogoMarks.h"
#include "VornixAppCore/ui/Labels.h"
#include "VornixAppCore/ui/Theme.h"
#include "VornixAppCore/ui/WindowShape.h"
#include "VornixCore/feedback/FeedbackContext.h"

#include <QEnterEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>
#include <QWindow>

namespace vornix::feedback {

namespace theme = ui::theme;

// ---- FloatingPanel ----

FloatingPanel::FloatingPanel(QSize size, const QColor& background, bool takesFocusOnShow, platform::Clock& clock)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
    , m_background(background)
    , m_takesFocusOnShow(takesFocusOnShow)
    , m_clock(clock)
{
    // Without a compositing manager the clear corners would show black: shaped to the card then.
    ui::roundWindowCorners(this, cornerRadius);
    if (!takesFocusOnShow)
        setAttribute(Qt::WA_ShowWithoutActivating);
    setFixedSize(size);
}

void FloatingPanel::fadeIn(double seconds)
{
    // Made clear before it is shown, so the card does not flash at full opacity ahead of the fade.
    setWindowOpacity(0.0);
    show();
    raise();
    if (m_takesFocusOnShow)
        activateWindow();
    animateOpacity(0.0, 1.0, seconds);
}

void FloatingPanel::fadeOut(double seconds, std::function<void()> done)
{
    // Starts from the present opacity, so a fade-in cut short at 0.4 goes from 0.4 to 0 without a
    // jump.
    animateOpacity(windowOpacity(), 0.0, seconds);
    m_fadeDone = m_clock.singleShot(platform::fromSeconds(seconds), std::move(done), this);
}

void FloatingPanel::animateOpacity(double from, double to, double seconds)
{
    // The look only: without a compositor the opacity does nothing, and nothing waits for it.
    if (!m_opacity) {
        m_opacity = new QVariantAnimation(this);
        connect(m_opacity, &QVariantAnimation::valueChanged, this,
                [this](const QVariant& v) { setWindowOpacity(v.toDouble()); });
    }
    // Stopped first because start() does nothing on a running animation. With OutCubic most of the
    // change comes early: a fade from 1 to 0 over 0.2 seconds is down to 0.125 after 100 ms.
    m_opacity->stop();
    m_opacity->setStartValue(from);
    m_opacity->setEndValue(to);
    m_opacity->setDuration(int(seconds * 1000));
    m_opacity->setEasingCurve(QEasingCurve::OutCubic);
    m_opacity->start();
}

void FloatingPanel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(m_background);
    p.drawRoundedRect(rect(), cornerRadius, cornerRadius);
}

// Plain widgets and labels ignore a press and Qt passes it up to here, so the panel can be dragged
// even where a form covers it; buttons keep theirs. The window system then carries out the move.
void FloatingPanel::mousePressEvent(QMouseEvent* event)
{
    // Dragging the background moves the panel.
    if (event->button() == Qt::LeftButton && windowHandle())
        windowHandle()->startSystemMove();
    QWidget::mousePressEvent(event);
}

// ---- SendButton ----

SendButton::SendButton(const QString& title, QWidget* parent) : QPushButton(title, parent)
{
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    setFont(theme::font(13, QFont::Medium));
}

// Changes the colour alone. Whether clicks arrive depends on the enabled state, which the caller
// sets separately.
void SendButton::setReady(bool ready)
{
    m_ready = ready;
    update();
}

QColor SendButton::fillColor() const
{
    return m_ready ? theme::accent() : theme::withOpacity(theme::accent(), 0.4);
}

// Replaces the style's drawing entirely, so hover, press and disabled states leave no mark; just
// m_ready changes the look.
void SendButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(fillColor());
    p.drawRoundedRect(rect(), 10, 10);
    p.setPen(Qt::white);
    p.setFont(font());
    p.drawText(rect(), Qt::AlignCenter, text());
}

// ---- SubtleButton ----

SubtleButton::SubtleButton(const QString& title, QWidget* parent) : QPushButton(title, parent)
{
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    setFont(theme::font(13, QFont::Medium));
    setAttribute(Qt::WA_Hover);
}

QColor SubtleButton::fillColor() const
{
    // The panels are light: black at 4 %, 7 % hovered, 10 % pressed (pressed wins).
    const double alpha = isDown() ? 0.10 : (m_hovered ? 0.07 : 0.04);
    return theme::white(0.0, alpha);
}

void SubtleButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half a pixel in on each side, so the 1 px outline fills whole pixels. Drawn on the bare
    // rectangle, its outer half would be cut off.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setBrush(fillColor());
    p.setPen(QPen(theme::white(0.0, 0.08), 1));
    p.drawRoundedRect(r, 8, 8);
    p.setPen(theme::scheme::textSecondary(false)); // the rating panel's: always light
    p.setFont(font());
    p.drawText(rect(), Qt::AlignCenter, text());
}

void SubtleButton::enterEvent(QEnterEvent* event)
{
    m_hovered = true;
    update();
    QPushButton::enterEvent(event);
}

void SubtleButton::leaveEvent(QEvent* event)
{
    m_hovered = false;
    update();
    QPushButton::leaveEvent(event);
}

// ---- PaddedTextField ----

PaddedTextField::PaddedTextField(QWidget* parent) : QLineEdit(parent)
{
    setTextMargins(10, 0, 10, 0);
    setFont(theme::font(12));
    setStyleSheet(QStringLiteral("QLineEdit { background: %1; border: 1px solid %2; border-radius: 10px; }")
                      .arg(theme::scheme::cardBackground(false).name(), theme::scheme::separator(false).name()));
    // textEdited, unlike textChanged, stays silent when code calls setText(). The callback is
    // looked up at each edit, so it can be set after construction.
    connect(this, &QLineEdit::textEdited, this, [this] {
        if (onTextChange)
            onTextChange();
    });
}

// ---- StarRow ----

StarRow::StarRow(QWidget* parent) : QWidget(parent)
{
    setMouseTracking(true);
    setFixedSize(5 * starSide, starSide);
    for (int n = 1; n <= 5; ++n) {
        auto* star = new QPushButton(QStringLiteral("\u2605"), this);
        star->setObjectName(QStringLiteral("ratingStar_%1").arg(n));
        star->setFlat(true);
        // Clicking a star leaves the keyboard focus where it was, for instance in a comment field.
        star->setFocusPolicy(Qt::NoFocus);
        star->setGeometry((n - 1) * starSide, 0, starSide, starSide);
        // Without tracking, moves would arrive just while a button is held, and there would be no
        // hover preview.
        star->setMouseTracking(true);
        star->installEventFilter(this);
        connect(star, &QPushButton::clicked, this, [this, n] {
            if (onChoose)
                onChoose(n);
        });
        m_stars.push_back(star);
    }
    setLit(0);
}

QColor StarRow::litColor()
{
    return theme::warning();
}

QColor StarRow::unlitColor()
{
    return theme::white(0.82);
}

// Sets all five anew, so calls need no order: 3 lights stars 1 to 3 and greys 4 and 5, 0 or less
// lights none, and 5 or more lights all.
void StarRow::setLit(int lit)
{
    for (int n = 1; n <= 5; ++n) {
        auto* star = m_stars[size_t(n - 1)];
        QFont f = theme::font(32);
        star->setFont(f);
        star->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; color: %1; }")
                                .arg((n <= lit ? litColor() : unlitColor()).name()));
    }
}

// Counted from each star's home place, not its current one, so offsets do not add up: 6 puts star
// 2 at 42, and 0 brings it back to 36.
void StarRow::setShakeOffset(int dx)
{
    for (int n = 1; n <= 5; ++n)
        m_stars[size_t(n - 1)]->move((n - 1) * starSide + dx, 0);
}

bool StarRow::eventFilter(QObject* watched, QEvent* event)
{
    // The stars cover the row: their pointer moves are the row's.
    if (event->type() == QEvent::MouseMove) {
        auto* star = static_cast<QWidget*>(watched);
        // The event's position is relative to the star, so the star's own x is added: 10 px into
        // star 3, at 72, is 82 in the row.
        hoverAt(star->x() + static_cast<QMouseEvent*>(event)->position().toPoint().x());
    }
    return QWidget::eventFilter(watched, event);
}

void StarRow::mouseMoveEvent(QMouseEvent* event)
{
    hoverAt(event->position().toPoint().x());
    QWidget::mouseMoveEvent(event);
}

void StarRow::leaveEvent(QEvent* event)
{
    if (onHover)
        onHover(0);
    QWidget::leaveEvent(event);
}

void StarRow::hoverAt(int x)
{
    if (onHover)
        onHover(starAt(x, width()));
}

// ---- helpers ----

QLabel* flameLogo(QWidget* parent)
{
    constexpr int side = 80;
    constexpr qreal ratio = 2.0;
    QImage image(int(side * ratio), int(side * ratio), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        // The block ends the painter before the image is turned into a pixmap.
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        const auto colours = shell::flameColors(shell::currentBuildVariant());
        signin::paintFlame(p, QRectF(0, 0, image.width(), image.height()),
                           std::vector<QColor>(colours.begin(), colours.end()));
    }
    QPixmap pixmap = QPixmap::fromImage(image);
    // Set after painting, so the flame is drawn in raw pixels, 160 by 160, and then shown at 80 by
    // 80.
    pixmap.setDevicePixelRatio(ratio);
    auto* label = new QLabel(parent);
    label->setPixmap(pixmap);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

// Qt counts y downwards, so the top is what remains above the frame: height 360, y 24 and h 38
// give a top of 298. Nothing is clamped.
QRect frameFromBottom(int height, int x, int y, int width, int h)
{
    return QRect(x, height - y - h, width, h);
}

QLabel* centredLabel(const QString& text, const QFont& font, const QColor& colour, QWidget* parent, const QRect& frame,
                     const char* id)
{
    QLabel* label = ui::plainLabel(text, font, colour, parent);
    label->setAlignment(Qt::AlignCenter);
    label->setGeometry(frame);
    label->setObjectName(QLatin1String(id));
    return label;
}

} // namespace vornix::feedback
