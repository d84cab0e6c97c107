/*
 * Shows the waiting knocks as a column of cards in one floating panel and passes Admit and Deny to
 * the queue. show() creates the panel for the first knock, updates it for later ones and removes
 * it when the list is empty. Cards are snapshots of the queue's state, so a change it reports
 * leads to a posted rebuildCards(), which remakes them all and calls place(). A new panel goes
 * through cardsHidden(), then the capture exclusion if there is one, then reveal(), which tells
 * the queue the cards can be seen.
 */
#include "VornixAppCore/calls/KnockPanel.h"

#include "VornixCore/avatars/AvatarSource.h"

#include "Platform/Clock.h"
#include "VornixAppCore/calls/CallLook.h"
#include "VornixAppCore/calls/FloatingWindow.h"
#include "VornixAppCore/calls/KnockTexts.h"
#include "VornixAppCore/privacy/CaptureExclusion.h"
#include "VornixCore/events/VUru.h"

#include "VornixAppCore/ui/Labels.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace vornix::calls {

namespace {

using look::CardSurface;
using ui::plainLabel;

// The card's two buttons, painted: "Admit" filled with the accent, "Deny" the standard button of
// the look (a white face with a hairline edge, or a faint light face on the dark look).
class CardButton : public QPushButton {
public:
    CardButton(const QString& text, bool accent, QWidget* parent) : QPushButton(text, parent), m_accent(accent)
    {
        setFont(look::font(13));
        setMinimumHeight(22);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const bool dark = look::isDark(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // A disabled button is drawn at 40 % by the painter, as the standard drawing that would
        // grey it out is replaced here.
        p.setOpacity(isEnabled() ? 1.0 : 0.4);
        QColor fill = m_accent ? (dark ? QColor(10, 132, 255) : QColor(0, 122, 255))
                               : (dark ? QColor(255, 255, 255, 46) : QColor(255, 255, 255));
        if (isDown()) {
            fill = m_accent ? fill.darker(112) : (dark ? QColor(255, 255, 255, 70) : QColor(235, 235, 235));
        }
        // The hairline belongs to the light look's Deny button; the other faces are drawn without
        // an edge.
        p.setPen(m_accent || dark ? QPen(Qt::NoPen) : QPen(QColor(0, 0, 0, 40), 1));
        p.setBrush(fill);
        // Inset by half a pixel so the 1 px edge falls on whole pixels and is not cut off at the
        // widget's border.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
        p.setPen(m_accent ? QColor(Qt::white) : look::label(dark));
        p.setFont(font());
        p.drawText(rect(), Qt::AlignCenter, text());
    }
    QSize sizeHint() const override
    {
        // Leaves 10 on either side of the text: a 40 wide label asks for 60. The height does not
        // drop below 22.
        return {fontMetrics().horizontalAdvance(text()) + 20, std::max(22, fontMetrics().height() + 6)};
    }

private:
    bool m_accent;
};

QWidget* makeCard(const session::Knock& knock, KnockQueue& queue, avatars::AvatarSource& avatars)
{
    // Copied because the click and avatar handlers outlive the knock reference. The queue and the
    // avatar source are held by reference and must outlive the card.
    const QString id = knock.joinRequestId;
    auto* card = new CardSurface;
    card->setObjectName(QStringLiteral("knockCard"));
    card->setFixedWidth(KnockPanel::panelWidth);
    const bool dark = look::isDark(card);

    auto* outer = new QVBoxLayout(card);
    outer->setContentsMargins(14, 14, 14, 14);
    outer->setSpacing(12);

    auto* top = new QHBoxLayout;
    top->setSpacing(12);
    auto* avatar = new QLabel(card);
    const QString name = knockTrimmedName(knock);
    const QString shownName = name.isEmpty() ? QStringLiteral("Someone") : name;
    // A guest's card shows the letter avatar: nothing it names is fetched.
    const std::optional<QUrl> avatarURL = knock.isGuest ? std::nullopt : knock.avatarURL;
    avatar->setPixmap(look::personAvatar(avatars, avatarURL, shownName, id, 40));
    QObject::connect(&avatars, &avatars::AvatarSource::revisionChanged, avatar,
                     [&avatars, avatar, avatarURL, shownName, id] {
                         // Redrawn with the fetch off, so a picture that lands does not start
                         // another request. The connection ends with the avatar label.
                         avatar->setPixmap(look::personAvatar(avatars, avatarURL, shownName, id, 40, false));
                     });
    avatar->setFixedSize(40, 40);
    top->addWidget(avatar, 0, Qt::AlignTop);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    auto* title = plainLabel(knockTitle(knock), look::font(13, QFont::DemiBold), look::label(dark), card);
    title->setObjectName(QStringLiteral("knockTitle"));
    title->setWordWrap(true);
    // Room for two lines: a line spacing of 16 gives 34, and a longer title is cut there.
    title->setMaximumHeight(title->fontMetrics().lineSpacing() * 2 + 2);
    texts->addWidget(title);
    const QStringList badges = knockBadges(knock);
    if (!badges.isEmpty()) {
        texts->addWidget(plainLabel(badges.join(QStringLiteral(" \u00B7 ")), look::font(11, QFont::Medium),
                                    look::secondaryLabel(dark), card));
    }
    texts->addWidget(plainLabel(QStringLiteral("They opened this call's invite link."), look::font(11),
                                look::secondaryLabel(dark), card));
    if (const auto error = queue.error(id)) {
        texts->addSpacing(2);
        auto* errorLabel = plainLabel(*error, look::font(11, QFont::Medium), look::red(dark), card);
        errorLabel->setObjectName(QStringLiteral("knockError"));
        errorLabel->setWordWrap(true);
        texts->addWidget(errorLabel);
    }
    top->addLayout(texts, 1);
    outer->addLayout(top);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    // Two answers in one: whether a reply was sent at all, and if so whether it was an admit
    // (true) or a deny (false).
    const auto sent = queue.sentAnswer(id);
    if (sent) {
        auto* pending = plainLabel(*sent ? QStringLiteral("Admitting…") : QStringLiteral("Denying…"), look::font(11),
                                   look::secondaryLabel(dark), card);
        pending->setObjectName(QStringLiteral("knockPending"));
        buttons->addWidget(pending);
    }
    buttons->addStretch(1);
    auto* deny = new CardButton(QStringLiteral("Deny"), false, card);
    deny->setObjectName(QStringLiteral("knockDeny"));
    auto* admit = new CardButton(QStringLiteral("Admit"), true, card);
    admit->setObjectName(QStringLiteral("knockAdmit"));
    // Both buttons stay off until the queue has armed this knock, and go off again once an answer
    // is on its way.
    const bool live = !sent && queue.armedFlag(id);
    deny->setEnabled(live);
    admit->setEnabled(live);
    // The queue checks arming again, so a click that races the rebuild is still gated.
    QObject::connect(deny, &QPushButton::clicked, card, [&queue, id] { queue.answer(id, false); });
    QObject::connect(admit, &QPushButton::clicked, card, [&queue, id] { queue.answer(id, true); });
    buttons->addWidget(deny);
    buttons->addWidget(admit);
    outer->addLayout(buttons);
    return card;
}

} // namespace

KnockPanel::KnockPanel(avatars::AvatarSource& avatars, QObject* parent) : QObject(parent), m_avatars(avatars) {}

KnockPanel::~KnockPanel()
{
    if (m_queue) {
        // The observer captures this panel, so the queue must drop it before the panel goes. The
        // queue has to be alive at this point.
        m_queue->setChangeObserver({});
    }
    delete m_panel;
}

void KnockPanel::scheduleRebuild()
{
    // Later, never inside the click of a button the rebuild deletes.
    if (m_rebuildPending) {
        // Several changes before the posted call runs share one rebuild, which reads the queue's
        // state at that time.
        return;
    }
    m_rebuildPending = true;
    platform::Clock::system().post(
        platform::Duration::zero(),
        [this] {
            // Cleared before the rebuild, so a change reported while it runs posts another instead
            // of being lost; place() can cause one through cardsMoved().
            m_rebuildPending = false;
            rebuildCards();
        },
        this);
}

void KnockPanel::show(const std::vector<session::Knock>& knocks, KnockQueue& queue)
{
    if (knocks.empty()) {
        if (QWidget* panel = m_panel) {
            // The members are cleared first: a posted rebuild then finds no column, and a posted
            // reveal no longer matches m_panel, so both do nothing.
            m_panel = nullptr;
            m_scroll = nullptr;
            m_column = nullptr;
            if (m_exclusion) {
                // Done while the native window still exists, since its id is what the exclusion
                // knows it by.
                m_exclusion->unprotect(static_cast<uint32_t>(panel->winId()));
            }
            panel->hide();
            // Deleted from the event loop, as a button inside the panel may still be handling the
            // click that led here.
            panel->deleteLater();
        }
        return;
    }
    const bool isNew = !m_panel;
    if (isNew) {
        auto* panel = new QWidget;
        panel->setObjectName(QStringLiteral("knockPanel"));
        makeFloating(panel, FloatingKind::prompt);
        auto* layout = new QVBoxLayout(panel);
        layout->setContentsMargins(0, 0, 0, 0);
        m_scroll = new QScrollArea(panel);
        m_scroll->setObjectName(QStringLiteral("knockStack"));
        m_scroll->setFrameShape(QFrame::NoFrame);
        m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m_scroll->setWidgetResizable(true);
        m_scroll->viewport()->setAutoFillBackground(false);
        m_column = new QWidget;
        m_column->setAttribute(Qt::WA_TranslucentBackground);
        auto* column = new QVBoxLayout(m_column);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(cardSpacing);
        m_scroll->setWidget(m_column);
        layout->addWidget(m_scroll);
        m_panel = panel;
        // Set along with the new panel, so later changes in the queue refresh the cards without
        // another show().
        queue.setChangeObserver([this] { scheduleRebuild(); });
    }
    // Must come before rebuildCards(), which returns at once without a queue.
    m_queue = &queue;
    if (isNew) {
        rebuildCards(); // measured and placed before it first shows
    } else {
        scheduleRebuild();
    }

    if (!isNew) {
        // A visible panel is not revealed again, so cards already armed are not reset by a further
        // knock.
        m_panel->raise();
        return;
    }
    // Nothing arms until the panel may be seen.
    QWidget* panel = m_panel;
    queue.cardsHidden();
    // By the time the posted calls run, this panel may be deleted or replaced by a newer one. They
    // check both that it is alive and that it is still the current one.
    QPointer<QWidget> weakPanel = panel;
    if (!m_exclusion) {
        panel->show();
        // With no exclusion the panel shows at once, and the reveal waits for the next turn of the
        // event loop.
        platform::Clock::system().post(
            platform::Duration::zero(),
            [this, weakPanel] {
                if (weakPanel && weakPanel == m_panel) {
                    reveal(weakPanel);
                }
            },
            this);
        return;
    }
    // The native window exists from here on, unmapped: it is left out of the capture before it maps.
    const auto windowID = static_cast<uint32_t>(panel->winId());
    platform::Clock::system().post(
        platform::Duration::zero(),
        [this, weakPanel, windowID] {
            if (!weakPanel || weakPanel != m_panel) {
                return;
            }
            // The panel is shown from this callback and not before, so it maps after the exclusion
            // has answered. The check is repeated because the knocks may have been settled in the
            // meantime.
            m_exclusion->protect(windowID, [this, weakPanel] {
                if (weakPanel && weakPanel == m_panel) {
                    weakPanel->show();
                    reveal(weakPanel);
                }
            });
        },
        this);
}

void KnockPanel::reveal(QWidget* panel)
{
    if (m_queue) {
        // The counterpart of cardsHidden() in show(): from here the queue may start arming the
        // cards.
        m_queue->cardsRevealed();
    }
    panel->raise();
    VUru::log(QStringLiteral("[E2E] panelShown kind=knock"));
}

void KnockPanel::rebuildCards()
{
    if (!m_column || !m_queue) {
        return;
    }
    auto* layout = static_cast<QVBoxLayout*>(m_column->layout());
    while (QLayoutItem* item = layout->takeAt(0)) {
        // The card is deleted at once, with its buttons, which is why rebuilds for an existing
        // panel go through scheduleRebuild(). Deleting the layout item alone would leave the card
        // in the column.
        delete item->widget();
        delete item;
    }
    int height = 0;
    for (const auto& knock : m_queue->knocks()) {
        QWidget* card = makeCard(knock, *m_queue, m_avatars);
        layout->addWidget(card);
        // Summed from the size hints, because the new cards have not been laid out yet and their
        // actual heights are not known.
        height += card->sizeHint().height();
    }
    const auto count = static_cast<int>(m_queue->knocks().size());
    // Gaps lie between cards, so three cards add two of them; the max keeps an empty queue at 0
    // rather than a negative height.
    m_cardsHeight = height + std::max(0, count - 1) * cardSpacing;
    place();
}

void KnockPanel::place()
{
    if (!m_panel) {
        return;
    }
    const QSize size(panelWidth, m_cardsHeight);
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) {
        // With no screen to place it on, the panel is sized and keeps its position.
        m_panel->resize(size);
        return;
    }
    // Asked for afresh at each placement; without a provider the list is empty and nothing pushes
    // the panel down.
    const std::vector<QRectF> above = m_framesAbove ? m_framesAbove() : std::vector<QRectF>{};
    const QRect frame = PromptPlacement::frame(QSizeF(size), QRectF(screen->availableGeometry()), above).toRect();
    // Read before setGeometry() overwrites it, for the comparison below.
    const QRect before = m_panel->geometry();
    // A panel not yet on screen has no position anyone has seen, so its first placement does not
    // count as a move.
    const bool wasPlaced = m_panel->isVisible();
    m_panel->setGeometry(frame);
    // A panel that only grew or shrank at the bottom keeps its cards armed.
    if (wasPlaced && m_queue && (frame.top() != before.top() || frame.left() != before.left())) {
        // A panel going from 120 to 250 high at the same top left does not get here; one whose top
        // shifts from 80 to 200 does, because its buttons are now somewhere else under the
        // pointer.
        m_queue->cardsMoved();
    }
}

} // namespace vornix::calls
