/*
 * Shows one contact as a row and turns clicks into the actions handed over with it. The
 * constructor builds the widgets for the different states once; setInputs() then derives a look
 * from the inputs and shows, hides or relabels them, so a row can be reused instead of rebuilt.
 * paintEvent() draws the fill, the accent bar and the pill's tint behind those widgets from the
 * stored inputs and look. The two animated labels start on being shown and stop on being hidden,
 * and a new picture revision takes a shorter path that touches the avatar alone.
 */
#include "VornixAppCore/panel/FriendRow.h"

#include "VornixCore/avatars/AvatarSource.h"

#include "VornixAppCore/panel/PanelPaint.h"

#include <QEnterEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace vornix::panel {

namespace {

constexpr int avatarSize = 34;

// The presence dot: a 6-pixel dot in a 2-pixel ring of the window background.
class PresenceDot final : public QWidget {
public:
    explicit PresenceDot(QWidget* parent) : QWidget(parent) { setFixedSize(10, 10); }
    void setColour(const QColor& c)
    {
        m_colour = c;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(colour::windowBackground());
        p.drawEllipse(QRectF(0, 0, 10, 10));
        p.setBrush(m_colour);
        p.drawEllipse(QRectF(2, 2, 6, 6));
    }

private:
    QColor m_colour = colour::gray();
};

// Gray leaves the switch for the common return, which also answers a value outside the enum.
// Without a default case the compiler can still warn when a new enumerator is not handled.
QColor presenceColour(PresenceColour c)
{
    switch (c) {
    case PresenceColour::green: return colour::green();
    case PresenceColour::orange: return colour::orange();
    case PresenceColour::gray: break;
    }
    return colour::gray();
}

PaintedButton* textButton(const QString& text, const QColor& fg, const QColor& fgHover, const QColor& bg,
                          const QColor& bgHover, QWidget* parent)
{
    auto* b = new PaintedButton(parent);
    b->setText(text);
    PaintedButton::Look look;
    look.font = panelFont(12, QFont::DemiBold);
    look.foreground = fg;
    look.foregroundHover = fgHover;
    look.background = bg;
    look.backgroundHover = bgHover;
    look.radius = 6;
    b->setLook(look);
    return b;
}

// With no padding and a fixed size, the clickable square does not depend on the symbol: 18 pixels
// for cancelling a call, 20 for dismissing a missed one.
PaintedButton* crossButton(int symbolSize, QFont::Weight, const QColor& fg, const QColor& fgHover,
                           const QColor& bgHover, int side, QWidget* parent)
{
    auto* b = new PaintedButton(parent);
    PaintedButton::Look look;
    look.symbol = QStringLiteral("xmark");
    look.symbolSize = symbolSize;
    look.foreground = fg;
    look.foregroundHover = fgHover;
    look.backgroundHover = bgHover;
    look.radius = 4;
    look.padX = 0;
    look.padY = 0;
    look.fixedSize = QSize(side, side);
    b->setLook(look);
    return b;
}

} // namespace

// ---- CallingDotsLabel ----

CallingDotsLabel::CallingDotsLabel(platform::Clock& clock, QWidget* parent) : QWidget(parent), m_clock(clock)
{
    setFont(panelFont(12, QFont::DemiBold));
}

void CallingDotsLabel::setText(const QString& text)
{
    // A refresh that brings the same text stops here and costs no layout pass. A different text
    // changes sizeHint(), so the layout has to be told as well as the paint.
    if (text == m_text)
        return;
    m_text = text;
    updateGeometry();
    update();
}

// The width counts three dots whatever m_dotCount is, so the pill keeps its size while the dots
// step.
QSize CallingDotsLabel::sizeHint() const
{
    const QFontMetrics fm(font());
    return {fm.horizontalAdvance(m_text) + fm.horizontalAdvance(QStringLiteral("...")), fm.height()};
}

void CallingDotsLabel::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Each showing begins with a single dot.
    m_dotCount = 0;
    m_timer = m_clock.repeating(
        platform::fromSeconds(0.4),
        [this] {
            // Runs through 0, 1 and 2, which paint as one, two and three dots; a full round takes
            // 1.2 seconds.
            m_dotCount = (m_dotCount + 1) % 3;
            update();
        },
        this);
}

void CallingDotsLabel::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_timer = {};
}

void CallingDotsLabel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setPen(colour::orange());
    const QFontMetrics fm(font());
    const int textWidth = fm.horizontalAdvance(m_text);
    p.drawText(QRect(0, 0, textWidth, height()), Qt::AlignVCenter | Qt::AlignLeft, m_text);
    // Only the dots up to dotCount show; the hidden ones keep their room.
    const int dotsWidth = fm.horizontalAdvance(QStringLiteral("..."));
    // Multiplying before dividing lets the last step reach the full width even when it is no
    // multiple of 3: for 13 pixels the steps are 4, 8 and 13. The dots are drawn whole at the same
    // place and cut by the clip, so they do not shift from step to step.
    const int shown = (m_dotCount + 1) * dotsWidth / 3;
    p.setClipRect(QRect(textWidth, 0, shown, height()));
    p.drawText(QRect(textWidth, 0, dotsWidth, height()), Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("..."));
}

// ---- RingingLabel ----

RingingLabel::RingingLabel(QWidget* parent) : QWidget(parent), m_pulse(new QVariantAnimation(this))
{
    setFont(panelFont(11, QFont::Medium));
    m_pulse->setStartValue(1.0);
    m_pulse->setEndValue(0.45);
    m_pulse->setDuration(1000);
    m_pulse->setEasingCurve(QEasingCurve::InOutSine);
    connect(m_pulse, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_opacity = v.toDouble();
        update();
    });
    // Auto-reversing forever: turn round at each end.
    connect(m_pulse, &QVariantAnimation::finished, this, [this] {
        // Started backward, the animation begins at its end value, so the opacity carries on from
        // 0.45 without a jump. One second each way makes a pulse of two seconds.
        m_pulse->setDirection(m_pulse->direction() == QAbstractAnimation::Forward ? QAbstractAnimation::Backward
                                                                                  : QAbstractAnimation::Forward);
        m_pulse->start();
    });
}

QSize RingingLabel::sizeHint() const
{
    const QFontMetrics fm(font());
    return {fm.horizontalAdvance(QStringLiteral("Calling you\u2026")) + 1, fm.height()};
}

void RingingLabel::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The last hide may have stopped the pulse halfway or on its way back, so opacity and
    // direction are both reset and the label appears at full strength.
    m_opacity = 1.0;
    m_pulse->setDirection(QAbstractAnimation::Forward);
    m_pulse->start();
}

void RingingLabel::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // stop() does not emit finished(), so the handler that turns the pulse round cannot restart it
    // on a hidden label.
    m_pulse->stop();
}

void RingingLabel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setOpacity(m_opacity);
    p.setPen(colour::green());
    // sizeHint() measures this same text; the two have to change together.
    p.drawText(rect(), Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("Calling you\u2026"));
}

// ---- FriendRow ----

FriendRow::FriendRow(avatars::AvatarSource& avatars, platform::Clock& clock, QWidget* parent)
    : QAbstractButton(parent)
    , m_avatars(avatars)
    , m_avatar(new QLabel)
    , m_name(plainLabel({}, panelFont(13, QFont::Medium), colour::primary()))
    , m_ringing(new RingingLabel)
    , m_missedLine(new QWidget)
    , m_dotsPill(new QWidget)
    , m_dots(new CallingDotsLabel(clock))
    , m_answerLine(new QWidget)
    , m_opacity(new QGraphicsOpacityEffect(this))
{
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_opacity->setOpacity(1.0);
    // At full opacity the effect stays installed but switched off, which spares the row the
    // offscreen drawing a graphics effect needs. setInputs() enables it for a dimmed row.
    m_opacity->setEnabled(false);
    setGraphicsEffect(m_opacity);
    connect(&m_avatars, &avatars::AvatarSource::revisionChanged, this, [this] { updateAvatar(); });

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(10, 7, 10, 7);
    outer->setSpacing(0);

    auto* main = new QHBoxLayout;
    main->setSpacing(10);
    outer->addLayout(main);

    auto* avatarBlock = new QWidget;
    // One pixel more than the avatar, because the dot sticks out: it starts at 34 - 9 = 25, is 10
    // wide and ends at 35. At the avatar's own size its edge would be cut off.
    avatarBlock->setFixedSize(avatarSize + 1, avatarSize + 1);
    m_avatar->setParent(avatarBlock);
    m_avatar->setGeometry(0, 0, avatarSize, avatarSize);
    m_dot = new PresenceDot(avatarBlock);
    // Its corner on the avatar's bottom-right corner, then 1 right and 1 down.
    m_dot->move(avatarSize - 9, avatarSize - 9);
    main->addWidget(avatarBlock);

    auto* nameColumn = new QVBoxLayout;
    nameColumn->setSpacing(2);
    nameColumn->addWidget(m_name);
    // The ringing and missed lines share the place under the name. The layout skips hidden widgets
    // and the look holds one status line, so at most one of them takes up room.
    nameColumn->addWidget(m_ringing);
    auto* missedLayout = new QHBoxLayout(m_missedLine);
    missedLayout->setContentsMargins(0, 0, 0, 0);
    missedLayout->setSpacing(4);
    auto* missedDot = new QLabel;
    {
        QPixmap dot(6, 6);
        dot.fill(Qt::transparent);
        QPainter p(&dot);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(colour::orange());
        p.drawEllipse(QRectF(0, 0, 6, 6));
        missedDot->setPixmap(dot);
    }
    missedLayout->addWidget(missedDot);
    m_missedText = plainLabel({}, panelFont(11, QFont::Medium), colour::orange());
    m_missedText->setObjectName(QStringLiteral("missedCallText"));
    missedLayout->addWidget(m_missedText);
    missedLayout->addStretch();
    nameColumn->addWidget(m_missedLine);
    main->addLayout(nameColumn);
    main->addStretch();

    // Trailing controls: one shows at a time.
    auto* pillLayout = new QHBoxLayout(m_dotsPill);
    pillLayout->setContentsMargins(10, 3, 4, 3);
    pillLayout->setSpacing(0);
    pillLayout->addWidget(m_dots);
    pillLayout->addSpacing(6);
    m_cancel =
        crossButton(9, QFont::Bold, colour::withAlpha(colour::orange(), 0.45), colour::withAlpha(colour::orange(), 0.9),
                    colour::withAlpha(colour::orange(), 0.15), 18, nullptr);
    m_cancel->setObjectName(QStringLiteral("cancelCallButton"));
    pillLayout->addWidget(m_cancel);
    main->addWidget(m_dotsPill);

    m_add = textButton(QStringLiteral("Add"), colour::blue(), colour::darkBlue(),
                       colour::withAlpha(colour::blue(), 0.12), colour::withAlpha(colour::blue(), 0.25), nullptr);
    main->addWidget(m_add);
    m_callBack =
        textButton(QStringLiteral("Call"), colour::green(), colour::darkGreen(),
                   colour::withAlpha(colour::green(), 0.12), colour::withAlpha(colour::green(), 0.35), nullptr);
    main->addWidget(m_callBack);
    m_dismiss =
        crossButton(10, QFont::DemiBold, colour::secondary(), colour::secondary(), colour::primary(0.08), 20, nullptr);
    main->addWidget(m_dismiss);
    m_call = textButton(Friend::callButtonLabel(), colour::green(), colour::darkGreen(),
                        colour::withAlpha(colour::green(), 0.12), colour::withAlpha(colour::green(), 0.35), nullptr);
    main->addWidget(m_call);
    m_stateText = plainLabel({}, panelFont(11), colour::secondary());
    main->addWidget(m_stateText);

    auto* answerLayout = new QHBoxLayout(m_answerLine);
    // The left inset of 44 puts the answer buttons nearly under the name, which starts at 45: the
    // avatar block's 35 plus the spacing of 10.
    answerLayout->setContentsMargins(44, 8, 0, 0);
    answerLayout->setSpacing(8);
    m_accept = textButton(QStringLiteral("Accept"), Qt::white, Qt::white, colour::green(),
                          colour::withAlpha(colour::green(), 0.9), nullptr);
    m_decline = textButton(QStringLiteral("Decline"), colour::withAlpha(colour::red(), 0.8),
                           colour::withAlpha(colour::red(), 0.9), colour::withAlpha(colour::red(), 0.08),
                           colour::withAlpha(colour::red(), 0.15), nullptr);
    // The look is read back, changed and set whole, which keeps the colours and font textButton()
    // chose. The equal stretch then gives each button half of the line.
    for (PaintedButton* b : {m_accept, m_decline}) {
        PaintedButton::Look look = b->look();
        look.expands = true;
        look.padY = 6;
        b->setLook(look);
        answerLayout->addWidget(b, 1);
    }
    m_accept->setObjectName(QStringLiteral("incomingCallAccept"));
    m_decline->setObjectName(QStringLiteral("incomingCallDecline"));
    outer->addWidget(m_answerLine);

    // An action may refresh the list, which hands this row new actions: the running one is a copy,
    // so what it captured (the contact) lives until it returns.
    const auto run = [](std::function<void()> fn) {
        if (fn)
            fn();
    };
    // The copy is made by run() taking its parameter by value. With a reference, setInputs() could
    // replace the function while it is still running.
    connect(m_cancel, &QAbstractButton::clicked, this, [this, run] { run(m_actions.onCancel); });
    connect(m_add, &QAbstractButton::clicked, this, [this, run] { run(m_actions.onAdd); });
    connect(m_call, &QAbstractButton::clicked, this, [this, run] { run(m_actions.onTap); });
    connect(m_callBack, &QAbstractButton::clicked, this, [this, run] { run(m_actions.onCallBackMissed); });
    connect(m_dismiss, &QAbstractButton::clicked, this, [this, run] { run(m_actions.onDismissMissed); });
    connect(m_accept, &QAbstractButton::clicked, this, [this, run] { run(m_actions.onAccept); });
    connect(m_decline, &QAbstractButton::clicked, this, [this, run] { run(m_actions.onDecline); });
    // The Call button and a click on the row itself end in the same onTap, but tapped() first asks
    // whether the look allows it.
    connect(this, &QAbstractButton::clicked, this, &FriendRow::tapped);
}

// Runs on each setInputs() and on each new picture revision, and redraws the avatar when something
// it depends on has changed.
void FriendRow::updateAvatar()
{
    const Friend& f = m_inputs.contact;
    // The pictures' revision is part of the key: a picture that landed replaces the letter.
    const QString avatarKey = f.id + u'\n' + f.name + u'\n' + (f.avatarURL ? f.avatarURL->toString() : QString())
                              + u'\n' + QString::number(m_avatars.revision());
    if (avatarKey != m_avatarKey) {
        m_avatarKey = avatarKey;
        m_avatar->setPixmap(personAvatar(m_avatars, f.avatarURL, avatarLetter(f.name), f.id, avatarSize, std::nullopt,
                                         14.0 / avatarSize));
    }
}

// Takes a complete state each time. Visibility is set both ways, on and off, because a reused row
// still shows what the previous call left.
void FriendRow::setInputs(const RowInputs& inputs, Actions actions)
{
    // Stored before anything else, since updateAvatar(), applyCursor() and paintEvent() read these
    // members and not the arguments.
    m_inputs = inputs;
    m_actions = std::move(actions);
    m_look = lookOf(inputs);
    const Friend& f = inputs.contact;

    // The probe reads the row by the contact's id and shows its name.
    setObjectName(QStringLiteral("friendRow_") + f.id);
    m_add->setObjectName(QStringLiteral("addToCallButton_") + f.id);
    setText(f.name);
    m_name->setText(f.name);
    updateAvatar();
    // The cast holds because the constructor puts a PresenceDot there; another type of widget
    // would break it.
    static_cast<PresenceDot*>(m_dot)->setColour(presenceColour(m_look.presence));

    m_ringing->setVisible(m_look.statusLine == StatusLine::ringing);
    m_missedLine->setVisible(m_look.statusLine == StatusLine::missed);
    // Written whether or not the line shows; a missing time counts as an empty text.
    m_missedText->setText(QStringLiteral("Missed \u00B7 %1").arg(inputs.missedCallTimeText.value_or(QString())));

    const TrailingCase t = m_look.trailing;
    // Adding and calling share the pill, but the cancel cross belongs to calling alone.
    const bool pill = t == TrailingCase::adding || t == TrailingCase::calling;
    m_dotsPill->setVisible(pill);
    if (pill) {
        m_dots->setText(m_look.dotsText);
        m_cancel->setVisible(t == TrailingCase::calling);
        auto* layout = static_cast<QHBoxLayout*>(m_dotsPill->layout());
        // The right margin is 4 beside the cross and 10, like the left one, without it. It is set
        // each time because the same row can pass from adding to calling.
        layout->setContentsMargins(10, 3, t == TrailingCase::calling ? 4 : 10, 3);
    }
    m_add->setVisible(t == TrailingCase::add);
    // A missed call is the one case that can show two controls, Call and the cross. The cross
    // shows even when calling back is not offered.
    m_callBack->setVisible(t == TrailingCase::missed && m_look.showsCallBack);
    m_dismiss->setVisible(t == TrailingCase::missed);
    m_call->setVisible(t == TrailingCase::call);
    m_stateText->setVisible(t == TrailingCase::offlineText || t == TrailingCase::inCallText);
    // Cases other than these two also write "In a call" here, which goes unseen because the label
    // is hidden then.
    m_stateText->setText(t == TrailingCase::offlineText ? QStringLiteral("Offline") : QStringLiteral("In a call"));
    // Depends on the input itself, not on the trailing case. Hidden, the line takes no room and
    // the row is one line of content high again.
    m_answerLine->setVisible(inputs.isRingingMe);

    m_opacity->setOpacity(m_look.opacity);
    m_opacity->setEnabled(m_look.opacity < 1.0);
    m_dotsPill->update();
    // The look may change while the pointer already rests on the row, and no enter event follows
    // then, so the cursor is brought up to date here too.
    applyCursor();
    update();
}

// The row stays an enabled button in each state, so a click that must not start a call is turned
// away here.
void FriendRow::tapped()
{
    if (!m_look.tappable || !m_actions.onTap)
        return;
    const std::function<void()> onTap = m_actions.onTap; // see the constructor's note on copies
    onTap();
}

void FriendRow::applyCursor()
{
    // The hand shows exactly while a click on the row starts a call; leaving needs no undo.
    if (m_look.tappable)
        setCursor(Qt::PointingHandCursor);
    else
        unsetCursor();
}

void FriendRow::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Inset by half of the 0.5 pen, so the outline lies wholly inside the widget and its outer
    // edge is not cut off.
    const QRectF r = QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25);
    QPainterPath shape;
    shape.addRoundedRect(r, 8, 8);
    // Hover is known to the widget alone and is not part of m_look, so the fill is worked out at
    // each paint. That is why entering and leaving need no more than a repaint.
    switch (rowFill(m_inputs, m_hovered)) {
    case RowFill::ringing:
        p.fillPath(shape, colour::withAlpha(colour::green(), 0.06));
        p.setPen(QPen(colour::withAlpha(colour::green(), 0.2), 0.5));
        p.drawPath(shape);
        break;
    case RowFill::missed:
        p.fillPath(shape, colour::withAlpha(colour::orange(), 0.06));
        p.setPen(QPen(colour::withAlpha(colour::orange(), 0.15), 0.5));
        p.drawPath(shape);
        break;
    case RowFill::hover: p.fillPath(shape, colour::primary(0.04)); break;
    case RowFill::none: break;
    }
    // Painted after the fill, so the bar lies on top of the row's left edge.
    if (m_look.accentBar) {
        QPainterPath bar;
        bar.addRoundedRect(QRectF(0, 0, 3, height()), 2, 2);
        p.fillPath(bar, colour::green());
    }
    // The pills' tints sit behind their labels.
    if (m_dotsPill->isVisible()) {
        QPainterPath pill;
        // The pill is a direct child of the row, so its geometry is already in the row's
        // coordinates. Children are drawn after their parent, which leaves the text on top of the
        // tint.
        pill.addRoundedRect(QRectF(m_dotsPill->geometry()), 6, 6);
        const QColor tint = m_look.trailing == TrailingCase::adding ? colour::blue() : colour::orange();
        p.fillPath(pill, colour::withAlpha(tint, 0.08));
    }
}

void FriendRow::enterEvent(QEnterEvent* event)
{
    QAbstractButton::enterEvent(event);
    m_hovered = true;
    applyCursor();
    update();
}

void FriendRow::leaveEvent(QEvent* event)
{
    QAbstractButton::leaveEvent(event);
    // Moving onto one of the row's own buttons sends the row no leave event, so the hover fill
    // stays until the pointer leaves the row altogether.
    m_hovered = false;
    update();
}

} // namespace vornix::panel
