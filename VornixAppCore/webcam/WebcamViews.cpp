/*
 * Draws the small widgets of the webcam panel: a tile that stacks a video view, an optional
 * placeholder cover and two corner tags, plus two hand-painted buttons. The tile's optional
 * children are created on demand and held in QPointers, so deleting one is enough to mark it
 * absent. Resizing the tile or adding a child ends in placeCorners(), which puts the tags back in
 * their corners and on top. The buttons store a few values and call update(); painting reads those
 * values, and a release inside the button calls onClick.
 */
#include "VornixAppCore/webcam/WebcamViews.h"

#include "VornixAppCore/calls/CallLook.h"
#include "VornixAppCore/media/MetalVideoView.h"
#include "VornixAppCore/ui/Symbols.h"
#include "VornixAppCore/ui/Theme.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace vornix::webcam {

namespace style {
QColor windowBg()
{
    return {255, 255, 255};
}
QColor tileBg()
{
    return {237, 237, 240};
}
QColor buttonBg()
{
    return {230, 230, 234};
}
QColor endCallBg()
{
    return {255, 59, 48};
}
QColor controlGlyph()
{
    return {28, 28, 30};
}
} // namespace style

namespace {

// By default QLabel guesses whether its text is rich text, so a name holding markup would be
// rendered; with PlainText it shows as typed.
QLabel* plainLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// A small dark rounded box (name tag, muted sign).
QWidget* cornerBox(QWidget* parent)
{
    auto* box = new QWidget(parent);
    box->setAttribute(Qt::WA_StyledBackground);
    box->setStyleSheet(QStringLiteral("background: rgba(0, 0, 0, 115); border-radius: 4px;"));
    return box;
}

} // namespace

// MARK: tile

TileView::TileView(avatars::AvatarSource& avatars, QWidget* parent)
    : QWidget(parent)
    , m_avatars(avatars)
    , m_video(new media::MetalVideoView(this))
{
    setFixedSize(400, 225);
    m_video->setGeometry(rect());
}

void TileView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    painter.setBrush(style::tileBg());
    painter.drawRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
}

void TileView::resizeEvent(QResizeEvent*)
{
    m_video->setGeometry(rect());
    if (m_placeholder) {
        m_placeholder->setGeometry(rect());
    }
    placeCorners();
    // The painted background does not clip child widgets, so the mask is what cuts the video and
    // the placeholder to the same round corners. It depends on the size and is rebuilt on a
    // resize.
    QPainterPath rounded;
    rounded.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    setMask(QRegion(rounded.toFillPolygon().toPolygon()));
}

// Boxes are sized first because their positions depend on it: in a 400 x 225 tile a name box 18
// high lands at y = 225 - 6 - 18 = 201, and a mute box 18 wide at x = 400 - 6 - 18 = 376. Raising
// keeps both above a placeholder created later.
void TileView::placeCorners()
{
    if (m_name) {
        QWidget* box = m_name->parentWidget();
        box->adjustSize();
        box->move(6, height() - 6 - box->height());
        box->raise();
    }
    if (m_muteSign) {
        QWidget* box = m_muteSign;
        box->adjustSize();
        box->move(width() - 6 - box->width(), 6);
        box->raise();
    }
}

// A new name replaces the whole tag. Deleting the box also deletes the label inside it, which
// clears m_name, so an empty name leaves the tile without a tag.
void TileView::setNameLabel(const QString& name)
{
    if (m_name) {
        delete m_name->parentWidget();
    }
    if (name.isEmpty()) {
        return;
    }
    QWidget* box = cornerBox(this);
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(5, 2, 5, 2);
    m_name = plainLabel(name, box);
    m_name->setObjectName(QStringLiteral("webcamTileName"));
    m_name->setFont(ui::theme::font(10, QFont::Medium));
    m_name->setStyleSheet(QStringLiteral("color: rgba(255, 255, 255, 230); background: transparent;"));
    layout->addWidget(m_name);
    box->show();
    placeCorners();
}

void TileView::setMuted(bool muted)
{
    if (!muted) {
        delete m_muteSign.data();
        return;
    }
    if (m_muteSign) {
        return;
    }
    QWidget* box = cornerBox(this);
    box->setObjectName(QStringLiteral("webcamMutedSign"));
    box->setAccessibleName(QStringLiteral("Muted"));
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(new ui::SymbolView(ui::symbolForDesignName(QStringLiteral("mic.slash.fill")), 10,
                                         QColor::fromRgbF(1.0f, 0.4f, 0.35f), box));
    m_muteSign = box;
    box->show();
    placeCorners();
}

// The first placeholder wins: another name or picture is ignored until removePlaceholder() has
// run. The cover is a later child than the video, so it stacks above it while the video stays in
// place underneath.
void TileView::showPlaceholder(const QString& name, const QString& userId, const std::optional<QUrl>& avatarURL)
{
    if (m_placeholder) {
        return;
    }
    auto* cover = new QWidget(this);
    cover->setAttribute(Qt::WA_StyledBackground);
    cover->setStyleSheet(QStringLiteral("background: rgb(237, 237, 240);"));
    cover->setGeometry(rect());
    auto* column = new QVBoxLayout(cover);
    column->setSpacing(8);
    column->addStretch(1);
    auto* avatar = new QLabel(cover);
    avatar->setPixmap(calls::look::personAvatar(m_avatars, avatarURL, name, userId, 56));
    avatar->setFixedSize(56, 56);
    column->addWidget(avatar, 0, Qt::AlignHCenter);
    QLabel* placeholderName = plainLabel(name, cover);
    placeholderName->setObjectName(QStringLiteral("webcamPlaceholderName"));
    placeholderName->setFont(ui::theme::font(13, QFont::Medium));
    placeholderName->setAlignment(Qt::AlignHCenter);
    placeholderName->setStyleSheet(QStringLiteral("color: rgb(28, 28, 30); background: transparent;"));
    column->addWidget(placeholderName);
    column->addStretch(1);
    cover->show();
    m_placeholder = cover;
    placeCorners(); // the tags stay above it
}

void TileView::removePlaceholder()
{
    delete m_placeholder.data();
}

// MARK: round button

CircleButton::CircleButton(const QString& symbol, const QColor& background, const QColor& glyph, QWidget* parent)
    : QWidget(parent)
    , m_symbol(symbol)
    , m_background(background)
    , m_glyph(glyph)
{
    setFixedSize(diameter, diameter);
    setAccessibleName(symbol);
    setCursor(Qt::PointingHandCursor);
}

void CircleButton::setSymbol(const QString& symbol)
{
    m_symbol = symbol;
    setAccessibleName(symbol);
    update();
}

void CircleButton::setAlpha(double alpha)
{
    m_alpha = alpha;
    update();
}

void CircleButton::setEngaged(bool engaged)
{
    m_engaged = engaged;
    update();
}

void CircleButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    // Press dimming and the button's own alpha multiply: a button at 0.35 is painted at 0.6 * 0.35
    // = 0.21 while pressed.
    painter.setOpacity(m_opacity * m_alpha);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_engaged ? style::controlGlyph() : m_background);
    painter.drawEllipse(QRectF(rect()));
    const QColor tint = m_engaged ? QColor(Qt::white) : m_glyph;
    const QString name = ui::hasSymbol(m_symbol) ? m_symbol : ui::symbolForDesignName(m_symbol);
    const QPixmap glyph = ui::symbolPixmap(name, 16, tint, devicePixelRatioF());
    if (!glyph.isNull()) {
        // In a 38 px button the 16 px glyph starts at (38 - 16) / 2 = 11 on both axes, or at x =
        // 12 when glyphOffset() is 1.
        const QPointF at((width() - 16) / 2.0 + glyphOffset(), (height() - 16) / 2.0);
        painter.drawPixmap(at, glyph);
    }
}

// The base handler would ignore the event. Leaving it accepted brings the matching release to this
// button, even when the pointer has left it.
void CircleButton::mousePressEvent(QMouseEvent*)
{
    m_opacity = 0.6;
    update();
}

void CircleButton::mouseReleaseEvent(QMouseEvent* event)
{
    m_opacity = 1.0;
    update();
    if (rect().contains(event->position().toPoint()) && onClick) {
        onClick();
    }
}

// MARK: activate pill

ActivatePillButton::ActivatePillButton(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("activateVideo"));
    setAccessibleName(QStringLiteral("Activate Video"));
    setFixedSize(sizeHint());
    setCursor(Qt::PointingHandCursor);
}

// Must use the same font and text as paintEvent(), or the label may not fit. The margins are 14 px
// at the sides and 6 px above and below: a text 90 wide and 15 high gives 118 x 27.
QSize ActivatePillButton::sizeHint() const
{
    const QFontMetrics metrics(ui::theme::font(12, QFont::DemiBold));
    return {metrics.horizontalAdvance(QStringLiteral("Activate Video")) + 28, metrics.height() + 12};
}

void ActivatePillButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setOpacity(m_opacity);
    painter.setPen(Qt::NoPen);
    painter.setBrush(ui::theme::success());
    painter.drawRoundedRect(QRectF(rect()), 14, 14);
    painter.setPen(Qt::white);
    painter.setFont(ui::theme::font(12, QFont::DemiBold));
    painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("Activate Video"));
}

void ActivatePillButton::mousePressEvent(QMouseEvent*)
{
    m_opacity = 0.7;
    update();
}

void ActivatePillButton::mouseReleaseEvent(QMouseEvent* event)
{
    m_opacity = 1.0;
    update();
    if (rect().contains(event->position().toPoint()) && onClick) {
        onClick();
    }
}

} // namespace vornix::webcam
