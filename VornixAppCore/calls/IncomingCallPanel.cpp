/*
 * Builds, places and takes down the ringing card and its list of canned replies. show() closes the
 * current card, makes a new one, works out a frame clear of the open menu-bar panel and slides it
 * in; a click goes to the alert, which answers the call and comes back through close(). m_card and
 * m_dropdown name the live windows and are cleared before a window fades, so the click handlers
 * can tell a fading window from a live one. An application-wide event filter, installed while the
 * list is open, closes it on a click elsewhere.
 */
#include "VornixAppCore/calls/IncomingCallPanel.h"

#include "VornixAppCore/shell/MenuBarPanel.h"

#include "VornixCore/avatars/AvatarSource.h"

#include "VornixAppCore/calls/CallControls.h"
#include "VornixAppCore/calls/CallLook.h"
#include "VornixAppCore/calls/FloatingWindow.h"

#include "VornixAppCore/ui/Labels.h"

#include <QApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

namespace vornix::calls {

namespace {

using look::CardSurface;
using ui::plainLabel;

// Indexed in step with IncomingCallAlert::cannedReplies(): a reply added there needs a symbol
// here, or showDropdown() reads past the end.
const char* const replySymbols[] = {"clock", "rectangle.inset.filled.and.person.filled", "bell.slash"};

// Two avatars: the second over the first, 20 to the right, with a 2 px ring of the card colour.
QPixmap pairAvatar(avatars::AvatarSource& avatars, const IncomingCallContent& content, bool dark, bool fetchMissing)
{
    constexpr int size = 32;
    constexpr int offset = 20;
    // 32 + 20 + 2 = 54 wide, so the ring, which spans x 18 to 54, just fits at the right edge.
    QPixmap pixmap(size + offset + 2, 40);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // Needs two participants, which isGroup() has established in makeCard(); further ones are not
    // drawn.
    const auto& a = content.participants.at(0);
    const auto& b = content.participants.at(1);
    p.drawPixmap(0, 4, look::personAvatar(avatars, a.avatarURL, a.name, a.name, size, fetchMissing));
    p.setPen(Qt::NoPen);
    p.setBrush(dark ? QColor(40, 40, 42) : QColor(246, 246, 246));
    // Painted between the two avatars: 36 across under a 32 picture, it cuts a 2 px gap into the
    // first one.
    p.drawEllipse(QRectF(offset - 2, 2, size + 4, size + 4));
    p.drawPixmap(offset, 4, look::personAvatar(avatars, b.avatarURL, b.name, b.name, size, fetchMissing));
    return pixmap;
}

} // namespace

IncomingCallPanel::IncomingCallPanel(avatars::AvatarSource& avatars, platform::Clock& clock, QObject* parent)
    : QObject(parent)
    , m_avatars(avatars)
    , m_motion(clock)
    , m_panelShown(QStringLiteral("vornixMenuPanelDidShow"),
                   [this](const platform::Notification&) { keepClearOfPanel(); })
{
}

IncomingCallPanel::~IncomingCallPanel()
{
    if (m_monitoring) {
        qApp->removeEventFilter(this);
    }
    // The list and the card are windows without a parent, so they are deleted here; an empty
    // pointer makes the delete do nothing.
    delete m_dropdown.data();
    delete m_card.data();
}

QRect IncomingCallPanel::cardFrame(const QRect& screen, const std::optional<QRect>& keepClear)
{
    // On a 1920 wide screen at x 0 the card starts at 1920 - 365 - 20 = 1535 and spans y 60 to
    // 172.
    const QRect card(screen.x() + screen.width() - panelWidth - 20, screen.y() + 60, panelWidth, panelHeight);
    if (!keepClear || !card.intersects(*keepClear))
        return card;
    constexpr int gap = 12;
    // A panel starting at x 1500 puts the card at 1500 - 12 - 365 = 1123. It is refused when it
    // would start left of the screen's edge.
    const QRect left(keepClear->x() - gap - panelWidth, card.y(), panelWidth, panelHeight);
    if (left.x() >= screen.x())
        return left;
    return QRect(card.x(), keepClear->y() + keepClear->height() + gap, panelWidth, panelHeight);
}

QRect IncomingCallPanel::listFrame(const QRect& card, int replies)
{
    // Three replies give 36 * 3 + 8 = 116; the 8 is the margin of 4 above the first row and below
    // the last.
    const int height = rowHeight * replies + 8;
    return QRect(card.x() + card.width() - listWidth, card.y() + card.height() + 6, listWidth, height);
}

void IncomingCallPanel::show(const IncomingCallContent& content)
{
    // The old card and its list start fading before m_card is given the new card.
    close();
    QWidget* card = makeCard(content);
    // Without a primary screen the card stays at the origin.
    QRect frame(0, 0, panelWidth, panelHeight);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        frame = cardFrame(screen->geometry(), shell::MenuBarPanel::openFrame());
    }
    m_card = card;
    m_cardFrame = frame;
    m_motion.slideIn(card, frame, slideSeconds, slideDistance, CardMotion::Curve::softStop);
}

void IncomingCallPanel::keepClearOfPanel()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!m_card || !screen) {
        return;
    }
    // Compared with the resting frame rather than the widget's geometry, which may still be on its
    // way there during the slide.
    const QRect frame = cardFrame(screen->geometry(), shell::MenuBarPanel::openFrame());
    if (frame == m_cardFrame) {
        return;
    }
    m_cardFrame = frame;
    dismissDropdown(); // it hangs under the card's old place
    m_motion.place(m_card, frame);
}

QWidget* IncomingCallPanel::makeCard(const IncomingCallContent& content)
{
    auto* card = new CardSurface(16);
    card->setObjectName(QStringLiteral("incomingCallCard"));
    makeFloating(card, FloatingKind::notification);
    card->setFixedSize(panelWidth, panelHeight);
    const bool dark = look::isDark(card);

    auto* avatar = new QLabel(card);
    avatar->setObjectName(QStringLiteral("incomingCallAvatar"));
    // One function serves the first drawing and later redraws. The first passes true to fetch a
    // missing picture; redraws pass false, so a revision does not ask for it again.
    std::function<QPixmap(bool)> draw;
    if (content.isGroup()) {
        draw = [this, content, dark](bool fetch) { return pairAvatar(m_avatars, content, dark, fetch); };
    } else {
        // An empty id falls back to the name, so the avatar still has something to be keyed by.
        const QString id = content.callerId.isEmpty() ? content.callerName : content.callerId;
        draw = [this, content, id](bool fetch) {
            return look::personAvatar(m_avatars, content.callerAvatarURL, content.callerName, id, 40, fetch);
        };
    }
    const QPixmap first = draw(true);
    avatar->setPixmap(first);
    // The pixmap's width is in device pixels: 80 at a ratio of 2 is 40 on the card. A group's
    // wider pair pushes the text right through this geometry.
    avatar->setGeometry(14, 14, int(first.width() / first.devicePixelRatio()), 40);
    // A picture that lands while the card rings replaces the letter.
    QObject::connect(&m_avatars, &avatars::AvatarSource::revisionChanged, avatar,
                     [avatar, draw] { avatar->setPixmap(draw(false)); });
    // right() is the last pixel inside, hence the + 1. A 40 wide avatar ends at 53, so the text
    // starts at 66 and has 365 - 14 - 66 = 285.
    const int textLeft = avatar->geometry().right() + 1 + 12;
    const int textWidth = panelWidth - 14 - textLeft;
    auto* title = plainLabel(QString(), look::font(13.5, QFont::DemiBold), look::label(dark), card);
    title->setObjectName(QStringLiteral("incomingCallTitle"));
    title->setText(title->fontMetrics().elidedText(content.title(), Qt::ElideRight, textWidth));
    // Keeps the full title for assistive tools when the visible one is elided.
    title->setAccessibleName(content.title());
    auto* subtitle = plainLabel(content.subtitle(), look::font(12), look::secondaryLabel(dark), card);
    subtitle->setObjectName(QStringLiteral("incomingCallSubtitle"));
    const int titleHeight = title->sizeHint().height();
    const int subtitleHeight = subtitle->sizeHint().height();
    // Centres the two lines, 1 apart, on the 40 high avatar: heights 17 and 15 leave 7, so the
    // title starts at 14 + 3 = 17.
    const int textTop = 14 + (40 - titleHeight - 1 - subtitleHeight) / 2;
    title->setGeometry(textLeft, textTop, textWidth, titleHeight);
    subtitle->setGeometry(textLeft, textTop + titleHeight + 1, textWidth, subtitleHeight);

    // Accept and Decline share the row equally.
    auto* row = new QWidget(card);
    // Starts at 66 and ends at 98, which leaves the 14 margin above the card's lower edge at 112.
    row->setGeometry(14, 14 + 40 + 12, panelWidth - 28, 32);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto* accept = new AcceptButton(row);
    auto* decline = new SplitDeclineButton(row);
    layout->addWidget(accept, 1);
    layout->addWidget(decline, 1);
    accept->setFixedHeight(32);
    connect(accept, &QAbstractButton::clicked, this, [this, card] {
        if (static_cast<QWidget*>(card) != m_card.data()) {
            return; // a card fading out answers nothing
        }
        // The alert closes the card itself once it has answered; without an alert the click just
        // closes it.
        if (m_alert) {
            m_alert->acceptTapped();
        } else {
            close();
        }
    });
    connect(decline, &SplitDeclineButton::declineClicked, this, [this, card] {
        if (static_cast<QWidget*>(card) != m_card.data()) {
            return;
        }
        if (m_alert) {
            m_alert->declineTapped();
        } else {
            close();
        }
    });
    connect(decline, &SplitDeclineButton::chevronClicked, this, &IncomingCallPanel::chevronTapped);
    return card;
}

void IncomingCallPanel::chevronTapped()
{
    if (m_dropdown) {
        dismissDropdown();
    } else {
        showDropdown();
    }
}

void IncomingCallPanel::showDropdown()
{
    if (!m_card) {
        return;
    }
    const QStringList& replies = IncomingCallAlert::cannedReplies();
    auto* list = new CardSurface(10);
    list->setObjectName(QStringLiteral("incomingCallReplyList"));
    makeFloating(list, FloatingKind::notification, 10);
    const QRect frame = listFrame(m_card->geometry(), static_cast<int>(replies.size()));
    list->setFixedSize(frame.size());
    for (int i = 0; i < replies.size(); ++i) {
        // The index goes in as the row's tag and comes back through replyChosen, where it selects
        // the reply to send.
        auto* item = new DropdownItemView(i, replies.at(i), QString::fromLatin1(replySymbols[i]), list);
        item->setGeometry(0, 4 + rowHeight * i, listWidth, rowHeight);
        connect(item, &DropdownItemView::replyChosen, this, [this, list](int tag) {
            if (static_cast<QWidget*>(list) != m_dropdown.data()) {
                return; // a list fading out answers nothing
            }
            if (m_alert) {
                m_alert->cannedReplyTapped(tag);
            } else {
                close();
            }
        });
    }
    m_dropdown = list;
    m_motion.slideIn(list, frame, listInSeconds, listDistance, CardMotion::Curve::easeOut);
    if (!m_monitoring) {
        // Sees clicks on this application's windows only, and never swallows them.
        qApp->installEventFilter(this);
        // Remembered so the filter is installed once and dismissDropdown() knows to remove it.
        m_monitoring = true;
    }
}

void IncomingCallPanel::dismissDropdown()
{
    // Works with no list open too, which close() and keepClearOfPanel() rely on.
    if (m_monitoring) {
        qApp->removeEventFilter(this);
        m_monitoring = false;
    }
    if (QWidget* list = m_dropdown) {
        // Cleared before the fade, so a click on a fading row fails the comparison in its handler
        // and the chevron can open a new list at once.
        m_dropdown = nullptr;
        m_motion.fadeOutAndDelete(list, listOutSeconds);
    }
}

bool IncomingCallPanel::eventFilter(QObject* watched, QEvent* event)
{
    // The filter sees the events of the whole application, so other types leave here first.
    if (event->type() != QEvent::MouseButtonPress || !m_dropdown) {
        return false;
    }
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || widget->window() == m_dropdown || !m_card) {
        return false; // a click on a reply, or the card is gone
    }
    // Closing on this press would leave chevronTapped() without a list, and it would open a new
    // one instead of closing the old.
    if (qobject_cast<SplitDeclineChevron*>(widget)) {
        return false; // the chevron toggles the list itself
    }
    dismissDropdown();
    return false;
}

void IncomingCallPanel::close()
{
    dismissDropdown();
    if (QWidget* card = m_card) {
        // Cleared first: the buttons of the fading card compare themselves with m_card and then do
        // nothing. A second close() finds no card.
        m_card = nullptr;
        m_motion.fadeOutAndDelete(card, fadeOutSeconds);
    }
}

} // namespace vornix::calls
