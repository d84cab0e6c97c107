#include "VornixAppCore/panel/PanelPaint.h"

#include "VornixAppCore/avatars/AvatarView.h"

#include "VornixAppCore/ui/Symbols.h"
#include "VornixAppCore/ui/Theme.h"

#include <QApplication>
#include <QEnterEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>

#include <array>

namespace vornix::panel {

namespace colour {
QColor green()
{
    return QColor(52, 199, 89);
}
QColor orange()
{
    return QColor(255, 149, 0);
}
QColor blue()
{
    return QColor(0, 122, 255);
}
QColor red()
{
    return QColor(255, 59, 48);
}
QColor gray()
{
    return QColor(142, 142, 147);
}
QColor yellow()
{
    return QColor(255, 204, 0);
}
QColor darkGreen()
{
    return QColor::fromHsvF(0.35f, 1.0f, 0.7f);
}
QColor greenText()
{
    return ui::theme::isDark() ? green() : QColor(36, 138, 61);
}
QColor darkBlue()
{
    return QColor::fromHsvF(0.6f, 1.0f, 0.7f);
}
QColor primary(double alpha)
{
    return withAlpha(ui::theme::textPrimary(), alpha);
}
QColor secondary()
{
    return withAlpha(ui::theme::textPrimary(), 0.5);
}
QColor tertiary()
{
    return withAlpha(ui::theme::textPrimary(), 0.26);
}
QColor windowBackground()
{
    return ui::theme::windowBackground();
}
QColor controlBackground()
{
    return ui::theme::cardBackground();
}
QColor withAlpha(QColor c, double alpha)
{
    c.setAlphaF(static_cast<float>(alpha));
    return c;
}
} // namespace colour

QFont panelFont(double pixels, QFont::Weight weight)
{
    QFont font = ui::theme::font(static_cast<int>(pixels), weight);
    if (pixels != static_cast<int>(pixels))
        font.setPointSizeF(pixels * 72.0 / 96.0);
    return font;
}

QPixmap designSymbol(const QString& designName, int size, const QColor& tint)
{
    const QString name = ui::symbolForDesignName(designName);
    if (name.isEmpty())
        return {};
    return ui::symbolPixmap(name, size, tint);
}

QPixmap personAvatar(avatars::AvatarSource& avatars, const std::optional<QUrl>& url, const QString& letter,
                     const QString& id, int size, std::optional<double> radius, double letterScale)
{
    avatars::AvatarPerson person{url, letter, id, letter};
    return avatars::avatarPixmap(avatars, person, size, {radius, letterScale}).pixmap;
}

QPixmap letterAvatar(const QString& letter, const QString& id, int size, std::optional<double> radius,
                     double letterScale)
{
    return avatars::letterAvatarPixmap(letter, id, size, {radius, letterScale});
}

PaintedButton::PaintedButton(QWidget* parent) : QAbstractButton(parent)
{
    setCursor(Qt::ArrowCursor);
    setFocusPolicy(Qt::NoFocus);
}

void PaintedButton::setLook(const Look& look)
{
    m_look = look;
    setSizePolicy(look.expands ? QSizePolicy::Expanding : QSizePolicy::Fixed, QSizePolicy::Fixed);
    if (look.fixedSize.isValid()) {
        setFixedSize(look.fixedSize);
    } else {
        setMinimumSize(0, 0);
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    }
    updateGeometry();
    update();
}

QSize PaintedButton::sizeHint() const
{
    if (m_look.fixedSize.isValid())
        return m_look.fixedSize;
    const QFontMetrics fm(m_look.font);
    int w = text().isEmpty() ? 0 : fm.horizontalAdvance(text());
    int h = text().isEmpty() ? 0 : fm.height();
    if (!m_look.symbol.isEmpty()) {
        w += m_look.symbolSize + (text().isEmpty() ? 0 : m_look.spacing);
        h = std::max(h, m_look.symbolSize);
    }
    return {w + 2 * m_look.padX, h + 2 * m_look.padY};
}

QSize PaintedButton::minimumSizeHint() const
{
    return m_look.expands ? QSize(0, sizeHint().height()) : sizeHint();
}

void PaintedButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = rect();
    const QColor bg = m_hovered && m_look.backgroundHover ? *m_look.backgroundHover : m_look.background;
    if (bg.alpha() > 0) {
        QPainterPath shape;
        if (m_look.circle)
            shape.addEllipse(r);
        else
            shape.addRoundedRect(r, m_look.radius, m_look.radius);
        p.fillPath(shape, bg);
    }
    const QColor fg = m_hovered && m_look.foregroundHover ? *m_look.foregroundHover : m_look.foreground;
    if (m_hovered)
        p.setOpacity(m_look.hoverOpacity);
    const QFontMetrics fm(m_look.font);
    const int textWidth = text().isEmpty() ? 0 : fm.horizontalAdvance(text());
    const int symbolWidth = m_look.symbol.isEmpty() ? 0 : m_look.symbolSize;
    const int gap = textWidth && symbolWidth ? m_look.spacing : 0;
    const qreal total = textWidth + symbolWidth + gap;
    qreal x = r.center().x() - total / 2;
    if (symbolWidth) {
        const QPixmap symbol = designSymbol(m_look.symbol, m_look.symbolSize, fg);
        p.drawPixmap(QPointF(x, r.center().y() - m_look.symbolSize / 2.0), symbol);
        x += symbolWidth + gap;
    }
    if (textWidth) {
        p.setFont(m_look.font);
        p.setPen(fg);
        p.drawText(QRectF(x, r.top(), textWidth + 1, r.height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    }
}

void PaintedButton::enterEvent(QEnterEvent* event)
{
    QAbstractButton::enterEvent(event);
    m_hovered = true;
    update();
}

void PaintedButton::leaveEvent(QEvent* event)
{
    QAbstractButton::leaveEvent(event);
    m_hovered = false;
    update();
}

} // namespace vornix::panel
