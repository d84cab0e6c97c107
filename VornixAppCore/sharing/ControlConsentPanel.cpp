/*
 * Shows the consent cards in one floating window and keeps that window unmapped until it is left
 * out of the capture. show() takes the newest list: it closes the panel, queues a rebuild of the
 * existing one, or makes a new one. A new panel goes from rebuild() to the exclusion's protect()
 * and from its callback to reveal(), which starts the cards' arming. Posted steps check that their
 * panel is still m_panel, since it may be closed or replaced in between. Changes of the panel's
 * frame or visibility end in placeBelow(), so the prompts underneath can move.
 */
#include "VornixAppCore/sharing/ControlConsentPanel.h"

#include "Platform/Clock.h"
#include "VornixAppCore/avatars/LetterAvatar.h"
#include "VornixAppCore/calls/CallLook.h"
#include "VornixAppCore/calls/FloatingWindow.h"
#include "VornixAppCore/privacy/CaptureExclusion.h"
#include "VornixAppCore/ui/Labels.h"
#include "VornixAppCore/ui/PanelButton.h"
#include "VornixCore/events/VUru.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QVBoxLayout>

#include <algorithm>

namespace vornix::sharing {

namespace {

using calls::look::CardSurface;
using ui::plainLabel;

// Builds the widget for one model as it stands now. Nothing here follows later changes of the
// model: when a card becomes armed, the coordinator presents the list again and the rebuilt card
// has Allow enabled.
QWidget* makeCard(const ControlConsentModelPtr& model, QWidget* parent)
{
    namespace look = calls::look;
    auto* card = new CardSurface(16, parent);
    card->setObjectName(QStringLiteral("controlConsentPrompt"));
    card->setAccessibleName(model->title());
    card->setFixedWidth(ControlConsentPanel::cardWidth);
    const bool dark = look::isDark(card);
    auto* outer = new QVBoxLayout(card);
    outer->setContentsMargins(14, 14, 14, 14);
    outer->setSpacing(12);

    auto* top = new QHBoxLayout;
    top->setSpacing(12);
    auto* icon = new QLabel(card);
    const QIcon appIcon = QApplication::windowIcon();
    icon->setPixmap(appIcon.isNull() ? avatars::letterAvatarPixmap(avatars::initialLetter(QStringLiteral("Vornix")),
                                                                   QStringLiteral("vornix"), 40)
                                     : appIcon.pixmap(40, 40));
    icon->setFixedSize(40, 40);
    top->addWidget(icon, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    auto* title = plainLabel(model->title(), look::font(13, QFont::DemiBold), look::label(dark), card);
    title->setObjectName(QStringLiteral("controlConsentTitle"));
    title->setWordWrap(true);
    texts->addWidget(title);
    const QString badges = model->badges.join(QStringLiteral(" \u00B7 "));
    // Without badges no label is added, so the card has no blank line between title and
    // explanation.
    if (!badges.isEmpty()) {
        texts->addWidget(plainLabel(badges, look::font(11, QFont::Medium), look::secondaryLabel(dark), card));
    }
    auto* meaning = plainLabel(QStringLiteral("They'll be able to use your mouse and keyboard."), look::font(11),
                               look::secondaryLabel(dark), card);
    meaning->setWordWrap(true);
    texts->addWidget(meaning);
    top->addLayout(texts, 1);
    outer->addLayout(top);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    auto* deny = new QPushButton(QStringLiteral("Deny"), card);
    deny->setObjectName(QStringLiteral("controlConsentDeny"));
    deny->setFont(look::font(13));
    auto* allow = new ui::PanelButton(QStringLiteral("Allow"), ui::ButtonKind::primary, card);
    allow->setObjectName(QStringLiteral("controlConsentAllow"));
    allow->setEnabled(model->isArmed);
    // The model checks arming again, so a click racing a rebuild is still gated.
    std::weak_ptr<ControlConsentModel> weak = model;
    // The buttons hold the model weakly, so a leftover widget does not keep a dropped card alive.
    // The locked pointer keeps it alive for the length of the call, even if the answer removes it
    // from the lists.
    QObject::connect(deny, &QPushButton::clicked, card, [weak] {
        if (auto m = weak.lock()) {
            m->deny();
        }
    });
    QObject::connect(allow, &QPushButton::clicked, card, [weak] {
        if (auto m = weak.lock()) {
            m->allow();
        }
    });
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), card);
    // Each card has its own Escape shortcut, limited to focus inside that card, so with several
    // cards open the key denies just the focused one. It goes through the button's click, the same
    // path as the mouse.
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    QObject::connect(escape, &QShortcut::activated, deny, &QPushButton::click);
    buttons->addWidget(deny);
    buttons->addWidget(allow);
    outer->addLayout(buttons);
    return card;
}

} // namespace

ControlConsentPanel::ControlConsentPanel(privacy::CaptureExclusion& exclusion, QObject* parent)
    : QObject(parent)
    , m_exclusion(exclusion)
{
}

ControlConsentPanel::~ControlConsentPanel()
{
    // m_panel is a QPointer, so this deletes nothing when close() has already cleared it.
    delete m_panel;
}

std::optional<QRect> ControlConsentPanel::occupiedFrame() const
{
    if (m_panel && m_revealed && m_panel->isVisible()) {
        return m_panel->geometry();
    }
    return std::nullopt;
}

void ControlConsentPanel::show(const std::vector<ControlConsentModelPtr>& models,
                               ControlConsentCoordinator& coordinator)
{
    // Stored before any return, because a rebuild that is already queued reads m_models when it
    // runs and so draws the latest list.
    m_models = models;
    m_coordinator = &coordinator;
    if (models.empty()) {
        close();
        return;
    }
    if (m_panel) {
        scheduleRebuild(); // later: never inside the click of a button the rebuild deletes
        return;
    }
    auto* panel = new QWidget;
    panel->setObjectName(QStringLiteral("controlConsentPanel"));
    calls::makeFloating(panel, calls::FloatingKind::prompt);
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(cardSpacing);
    m_panel = panel;
    // From here occupiedFrame() gives nothing until reveal(), so the panels below keep their place
    // while this one is still invisible.
    m_revealed = false;
    panel->installEventFilter(this);
    rebuild();
    // The native window exists from here on, unmapped, so its id can be left out of the capture
    // before anything of it can be seen.
    const auto windowID = static_cast<uint32_t>(panel->winId());
    // The cards must not count down towards Allow while nobody can see them, so they are disarmed
    // until reveal() reports back.
    coordinator.cardsHidden();
    QPointer<QWidget> weakPanel = panel;
    platform::Clock::system().post(
        platform::Duration::zero(),
        [this, weakPanel, windowID] {
            // A closed panel lives on until its deferred deletion, so a non-null pointer is not
            // enough. Comparing with m_panel also stops protect() from running for a window that
            // close() has already unprotected.
            if (!weakPanel || weakPanel != m_panel) {
                return;
            }
            m_exclusion.protect(windowID, [this, weakPanel] {
                // The exclusion may answer after the panel was closed or replaced; that old window
                // must not be mapped.
                if (weakPanel && weakPanel == m_panel) {
                    reveal(weakPanel);
                }
            });
        },
        panel);
    placeBelow();
}

void ControlConsentPanel::scheduleRebuild()
{
    // Several show() calls within one turn share a single rebuild, which uses the last list
    // stored.
    if (m_rebuildPending) {
        return;
    }
    m_rebuildPending = true;
    platform::Clock::system().post(
        platform::Duration::zero(),
        [this] {
            // Cleared before the rebuild, so a show() caused by it can queue another one.
            m_rebuildPending = false;
            rebuild();
        },
        this);
}

void ControlConsentPanel::rebuild()
{
    // The panel may have been closed between the queueing and this turn.
    if (!m_panel) {
        return;
    }
    auto* layout = static_cast<QVBoxLayout*>(m_panel->layout());
    // takeAt() hands over the layout item but not its widget, so both are deleted. The widgets go
    // at once, which is why a rebuild must not run inside one of their own signals.
    while (QLayoutItem* item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const auto& model : m_models) {
        QWidget* card = makeCard(model, m_panel);
        layout->addWidget(card);
        // In a panel already on screen a new card would show only on a later turn, and the size
        // taken below would leave it out.
        card->show();
    }
    m_panel->adjustSize();
    place();
    // Raising is left to reveal() while the window is still waiting for the exclusion.
    if (m_revealed) {
        m_panel->raise();
    }
    placeBelow();
}

void ControlConsentPanel::place()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!m_panel || !screen) {
        return; // without a screen the frame stays as it is
    }
    const QRect visible = screen->availableGeometry();
    QSize size = m_panel->sizeHint().expandedTo(QSize(cardWidth, 0));
    // A title that wraps needs the height of its lines at the card's width, which the plain size
    // hint does not know.
    if (m_panel->hasHeightForWidth()) {
        size.setHeight(std::max(size.height(), m_panel->heightForWidth(size.width())));
    }
    // Anchored by the right edge, so a wider panel grows to the left. With an available area at
    // (0, 32) that is 1920 wide and a panel 344 wide, x is 0 + 1920 - 344 - 16 = 1560 and y is 32
    // + 12 = 44.
    m_panel->setGeometry(
        QRect(QPoint(visible.x() + visible.width() - size.width() - rightMargin, visible.y() + topMargin), size));
}

void ControlConsentPanel::reveal(QWidget* window)
{
    // cardsHidden() cleared the arming, so the wait of each card begins here and not when its
    // request came in.
    if (m_coordinator) {
        m_coordinator->cardsRevealed();
    }
    m_revealed = true;
    window->show();
    window->raise();
    VUru::log(QStringLiteral("[E2E] panelShown kind=consent"));
    placeBelow();
}

void ControlConsentPanel::close()
{
    if (QWidget* panel = m_panel) {
        // The id has to be read while the native window still exists, hence before the deletion.
        m_exclusion.unprotect(static_cast<uint32_t>(panel->winId()));
        // Cleared before hiding, so the event filter and the posted steps no longer take the old
        // window for the current one.
        m_panel = nullptr;
        panel->hide();
        // Deferred, because an answer can lead here from the click of a button inside this very
        // panel.
        panel->deleteLater();
    }
    m_revealed = false;
    placeBelow();
}

bool ControlConsentPanel::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_panel && (event->type() == QEvent::Resize || event->type() == QEvent::Move)) {
        placeBelow();
    }
    // The event is observed and passed on, so the panel still handles its own move or resize.
    return QObject::eventFilter(watched, event);
}

void ControlConsentPanel::placeBelow()
{
    if (m_placeBelow) {
        m_placeBelow();
    }
}

} // namespace vornix::sharing
