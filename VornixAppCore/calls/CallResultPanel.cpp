/*
 * Builds and runs one notification card at a time. show() retires the card in place, has
 * makeCard() build a fresh one from the content, hands it to CardMotion to slide in and starts the
 * auto-close timer. The OK button, the timer and the next show() all end in close(). m_card names
 * the current card only: close() clears it and passes the widget to the motion, which deletes it
 * after the fade. The cards have no parent widget, so the panel or its motion has to delete them.
 */
#include "VornixAppCore/calls/CallResultPanel.h"

#include "VornixAppCore/calls/CallLook.h"
#include "VornixAppCore/calls/FloatingWindow.h"
#include "VornixAppCore/calls/KnockTexts.h"
#include "VornixAppCore/ui/Labels.h"
#include "VornixCore/avatars/AvatarSource.h"

#include <QAbstractButton>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QWindow>

namespace vornix::calls {

namespace {

// The card: painted background, dragged by it.
class ResultCard final : public QWidget {
public:
    ResultCard() = default;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        look::paintCard(p, QRectF(rect()), 16, look::isDark(this));
    }
    // The window system carries out the drag, so no move events are handled here. windowHandle()
    // is null until the card has a native window, hence the check.
    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton && windowHandle()) {
            windowHandle()->startSystemMove();
        }
    }
};

// "OK": a rounded fill that darkens (or lightens, when dark) under the pointer.
class DismissButton final : public QAbstractButton {
public:
    explicit DismissButton(QWidget* parent) : QAbstractButton(parent)
    {
        setText(QStringLiteral("OK"));
        setFont(look::font(12, QFont::Medium));
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_Hover);
    }
    QSize sizeHint() const override { return {44, 28}; }

protected:
    // The hover state is read while painting, so the enter and leave handlers below must request a
    // repaint for the fill to change.
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const bool dark = look::isDark(this);
        const bool hovered = underMouse();
        const QColor fill = dark ? QColor::fromRgbF(1, 1, 1, hovered ? 0.14f : 0.10f)
                                 : QColor::fromRgbF(0, 0, 0, hovered ? 0.08f : 0.05f);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(QRectF(rect()), 8, 8);
        p.setPen(look::label(dark));
        p.setFont(font());
        p.drawText(rect(), Qt::AlignCenter, text());
    }
    void enterEvent(QEnterEvent*) override { update(); }
    void leaveEvent(QEvent*) override { update(); }
};

QString shown(const QString& text, const QFontMetrics& metrics, int width)
{
    // Texts carry names and messages chosen by others: one line, no direction overrides.
    QString line = text;
    // Breaks turn into spaces one for one, so "\r\n" leaves two. Cleaning comes before eliding, so
    // the width is measured on the text that is really drawn.
    for (QChar& c : line) {
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar::LineSeparator
            || c == QChar::ParagraphSeparator) {
            c = QLatin1Char(' ');
        }
    }
    return metrics.elidedText(promptSafeName(line), Qt::ElideRight, width);
}

} // namespace

CallResultPanel::CallResultPanel(avatars::AvatarSource& avatars, platform::Clock& clock, QObject* parent)
    : QObject(parent)
    , m_avatars(avatars)
    , m_clock(clock)
    , m_motion(clock)
{
}

// Deletes the card on screen at once, without a fade. Cards already closing are no longer in
// m_card; m_motion deletes those when it is destroyed after this body.
CallResultPanel::~CallResultPanel()
{
    delete m_card.data();
}

// Works from the screen's own origin, so it also holds for a screen that does not start at 0,0. On
// 1920x1080 at 0,0 the card's left edge is 1920 - 365 - 20 = 1535 and its top is 60.
QRect CallResultPanel::cardFrame(const QRect& screen)
{
    return QRect(screen.x() + screen.width() - panelWidth - 20, screen.y() + 60, panelWidth, panelHeight);
}

void CallResultPanel::show(const CallResultContent& content)
{
    // Must come before m_card is overwritten: it cancels the old card's timer and starts its fade.
    close();
    QWidget* card = makeCard(content);
    QRect frame(0, 0, panelWidth, panelHeight);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        frame = cardFrame(screen->geometry());
    }
    m_card = card;
    m_motion.slideIn(card, frame, slideSeconds, slideDistance, CardMotion::Curve::softStop);
    // Counted from the start of the slide, so the 0.4 s of sliding is part of the 8 s.
    m_autoDismiss = m_clock.singleShot(
        platform::fromSeconds(autoDismissSeconds), [this] { close(); }, this);
}

QWidget* CallResultPanel::makeCard(const CallResultContent& content)
{
    auto* card = new ResultCard;
    card->setObjectName(QStringLiteral("callResultCard"));
    makeFloating(card, FloatingKind::notification);
    card->setFixedSize(panelWidth, panelHeight);
    const bool dark = look::isDark(card);

    auto* avatar = new QLabel(card);
    avatar->setObjectName(QStringLiteral("callResultAvatar"));
    avatar->setGeometry(14, (panelHeight - 40) / 2, 40, 40);
    // Holds its own copy of the content, because the redraws run long after the caller's reference
    // may be gone. The first draw passes true for fetch, the redraws after a revision pass false.
    const auto draw = [this, content](bool fetch) {
        return look::personAvatar(m_avatars, content.avatarURL, content.name, content.id, 40, fetch);
    };
    avatar->setPixmap(draw(true));
    // A picture that lands while the card shows replaces the letter.
    connect(&m_avatars, &avatars::AvatarSource::revisionChanged, avatar,
            [avatar, draw] { avatar->setPixmap(draw(false)); });

    auto* ok = new DismissButton(card);
    ok->setObjectName(QStringLiteral("callResultOK"));
    ok->setGeometry(panelWidth - 14 - 44, (panelHeight - 28) / 2, 44, 28);
    // A card that is fading out can still be clicked. Comparing with m_card keeps its OK from
    // closing the card that replaced it.
    connect(ok, &QAbstractButton::clicked, this, [this, card] {
        if (m_card == card) {
            close();
        }
    });

    const int textLeft = 14 + 40 + 12;
    // The text gets what lies between avatar and button: it starts at 66, the button at 307, so
    // 307 - 10 - 66 = 231 pixels.
    const int textWidth = ok->geometry().left() - 10 - textLeft;
    // Created empty, because eliding needs the metrics of the label's own font. The accessible
    // name then keeps the full wording that the drawn line may cut.
    auto* title = ui::plainLabel(QString(), look::font(13.5, QFont::DemiBold), look::label(dark), card);
    title->setObjectName(QStringLiteral("callResultTitle"));
    title->setText(shown(content.title, title->fontMetrics(), textWidth));
    title->setAccessibleName(content.title);
    const int titleHeight = title->sizeHint().height();
    int textHeight = titleHeight;
    QLabel* subtitle = nullptr;
    if (content.subtitle) {
        subtitle = ui::plainLabel(QString(), look::font(12), look::secondaryLabel(dark), card);
        subtitle->setObjectName(QStringLiteral("callResultSubtitle"));
        subtitle->setText(shown(*content.subtitle, subtitle->fontMetrics(), textWidth));
        subtitle->setAccessibleName(*content.subtitle);
        textHeight += 1 + subtitle->sizeHint().height();
    }
    // Title and subtitle are centred as one block. With heights of 18 and 15 the block is 18 + 1 +
    // 15 = 34 and starts at (68 - 34) / 2 = 17; a title alone would start at 25.
    const int textTop = (panelHeight - textHeight) / 2;
    title->setGeometry(textLeft, textTop, textWidth, titleHeight);
    if (subtitle) {
        subtitle->setGeometry(textLeft, textTop + titleHeight + 1, textWidth, subtitle->sizeHint().height());
    }
    return card;
}

void CallResultPanel::close()
{
    m_autoDismiss.cancel();
    if (QWidget* card = m_card) {
        // Cleared before the fade starts, so a second close() finds no card and cannot restart the
        // fade.
        m_card = nullptr;
        m_motion.fadeOutAndDelete(card, fadeOutSeconds);
    }
}

} // namespace vornix::calls
