/*
 * Shows one unanswered invitation and passes the user's choice to resend or cancel it to the
 * invitation model. setRequest() is the way data comes in: it stores the request, refreshes avatar
 * and name, rebuilds the menu if its content changed and then reads the status from the model.
 * Later status changes arrive through the model's changed signal and touch just the status line
 * and the badge. The ellipsis button and the context menu share one QMenu, which is therefore
 * refilled and not replaced.
 */
#include "VornixAppCore/panel/PendingInviteRow.h"

#include "VornixAppCore/panel/PanelPaint.h"
#include "VornixAppCore/panel/PanelPlans.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QToolButton>
#include <QWidgetAction>

namespace vornix::panel {

namespace {

constexpr int avatarSize = 34;

// The avatar without colour, at 0.6 opacity, keeping its transparent corners.
QPixmap greyed(const QPixmap& source)
{
    // This format stores 32-bit pixels with colour not multiplied by alpha, so a line can be read
    // as QRgb and alpha scaled without darkening the grey.
    QImage image = source.toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int grey = qGray(line[x]);
            // Multiplying before the integer division keeps the fraction: alpha 255 becomes 153,
            // and a transparent corner stays at 0.
            line[x] = qRgba(grey, grey, grey, qAlpha(line[x]) * 6 / 10);
        }
    }
    QPixmap out = QPixmap::fromImage(image);
    // Keeps the logical size on dense screens: 68 pixels at ratio 2 still show as 34.
    out.setDevicePixelRatio(source.devicePixelRatio());
    return out;
}

// Invitations to someone without an account have no name: the address stands in.
QString shownName(const api::ContactRequest& request)
{
    return request.name.isEmpty() ? request.email : request.name;
}

} // namespace

ResendEntry resendEntryFor(const std::optional<qint64>& resendsLeft)
{
    // No count and a count of zero differ: nullopt gives no entry, 0 a disabled one, 3 an enabled
    // one.
    if (!resendsLeft)
        return ResendEntry::none;
    return *resendsLeft > 0 ? ResendEntry::enabled : ResendEntry::disabled;
}

// The model is held by reference and has to outlive the row. The row starts blank, with an empty
// menu, until setRequest() is called.
PendingInviteRow::PendingInviteRow(invitations::MenuInvites& invites, QWidget* parent)
    : QWidget(parent)
    , m_invites(invites)
    , m_avatar(new QLabel)
    , m_menu(new QMenu(this))
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 6, 10, 6);
    row->setSpacing(10);
    m_avatar->setFixedSize(avatarSize, avatarSize);
    row->addWidget(m_avatar);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    m_name = plainLabel(QString(), panelFont(13, QFont::Medium), colour::primary());
    m_name->setMinimumWidth(1);
    // With the Ignored policy the layout disregards the text's own width, so a long name cannot
    // widen the row and the elided text set by updateName() does not feed back into the label's
    // size.
    m_name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_status = plainLabel(QString(), panelFont(11), colour::secondary());
    m_status->setObjectName(QStringLiteral("pendingInviteStatus"));
    texts->addWidget(m_name);
    texts->addWidget(m_status);
    row->addLayout(texts, 1);

    m_badge = new QWidget;
    m_badge->setObjectName(QStringLiteral("pendingInviteSentBadge"));
    auto* badge = new QHBoxLayout(m_badge);
    badge->setContentsMargins(0, 0, 0, 0);
    badge->setSpacing(3);
    auto* check = new QLabel;
    check->setPixmap(designSymbol(QStringLiteral("checkmark"), 11, colour::green()));
    badge->addWidget(check);
    badge->addWidget(plainLabel(QStringLiteral("Sent"), panelFont(11, QFont::DemiBold), colour::green()));
    m_badge->hide();
    row->addWidget(m_badge);

    m_ellipsis = new QToolButton;
    m_ellipsis->setFixedSize(26, 22);
    m_ellipsis->setAutoRaise(true);
    m_ellipsis->setPopupMode(QToolButton::InstantPopup);
    m_ellipsis->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"
                                             "QToolButton::menu-indicator { image: none; width: 0; }"));
    m_ellipsis->setIcon(QIcon(designSymbol(QStringLiteral("ellipsis"), 14, colour::secondary())));
    m_ellipsis->setMenu(m_menu);
    row->addWidget(m_ellipsis);

    // A change in the model does not rebuild the menu; a new resend count takes effect through
    // setRequest().
    connect(&m_invites, &invitations::MenuInvites::changed, this, &PendingInviteRow::modelChanged);
}

void PendingInviteRow::setRequest(const api::ContactRequest& request)
{
    // Compared before m_request is overwritten. Skipping the rebuild keeps a menu the user has
    // open from being emptied by a refresh with equal values. The empty check forces the first
    // build, as a built menu always has its cancel entry.
    const bool sameMenu = request.id == m_request.id && request.resendsLeft == m_request.resendsLeft
                          && request.name == m_request.name && !m_menu->isEmpty();
    m_request = request;
    setObjectName(QStringLiteral("pendingInviteRow_") + request.id);
    m_ellipsis->setObjectName(QStringLiteral("pendingInviteMenu_") + request.id);
    m_ellipsis->setAccessibleName(QStringLiteral("Options for the invitation to ") + shownName(request));
    m_avatar->setPixmap(greyed(
        letterAvatar(avatarLetter(shownName(request)), request.id, avatarSize, std::nullopt, 14.0 / avatarSize)));
    updateName();
    if (!sameMenu)
        rebuildMenu();
    // The model keeps its status sets by invitation id, so a row given another id must read them
    // again.
    modelChanged();
}

void PendingInviteRow::updateName()
{
    const QString name = shownName(m_request);
    // Elides from the stored full name and not from the label's text, so a wider row brings
    // letters back. The lower bound of 1 covers a label that has no width yet.
    m_name->setText(m_name->fontMetrics().elidedText(name, Qt::ElideMiddle, std::max(1, m_name->width())));
    m_name->setToolTip(name);
}

void PendingInviteRow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    updateName();
}

void PendingInviteRow::modelChanged()
{
    // Status line and badge come from two separate sets, so one can change back while the other
    // stays.
    m_status->setText(m_invites.resent().count(m_request.id) ? QStringLiteral("Sent again just now")
                                                             : QStringLiteral("Invite sent"));
    m_badge->setVisible(m_invites.justSent().count(m_request.id) > 0);
}

void PendingInviteRow::rebuildMenu()
{
    m_menu->clear();
    // The lambdas below capture this copy, so an entry acts on the invitation it was built for
    // even if m_request is replaced later.
    const api::ContactRequest request = m_request;
    switch (resendEntryFor(request.resendsLeft)) {
    case ResendEntry::none: break;
    case ResendEntry::enabled: {
        QAction* resend = m_menu->addAction(QStringLiteral("Resend Invitation"));
        resend->setObjectName(QStringLiteral("pendingInviteResend_") + request.id);
        connect(resend, &QAction::triggered, this, [this, request] { m_invites.resend(request); });
        m_menu->addSeparator();
        break;
    }
    case ResendEntry::disabled: {
        // An ordinary action has no second text line for the explanation, so this entry carries
        // its own widget.
        auto* entry = new QWidgetAction(m_menu);
        auto* box = new QWidget;
        auto* lines = new QVBoxLayout(box);
        lines->setContentsMargins(20, 4, 20, 4);
        lines->setSpacing(1);
        lines->addWidget(plainLabel(QStringLiteral("Resend Invitation"), panelFont(13), colour::tertiary()));
        lines->addWidget(plainLabel(QStringLiteral("You can resend it tomorrow"), panelFont(11), colour::tertiary()));
        // The action takes ownership of the box, and the menu owns the action, so clear() removes
        // both.
        entry->setDefaultWidget(box);
        entry->setObjectName(QStringLiteral("pendingInviteResend_") + request.id);
        entry->setText(QStringLiteral("Resend Invitation"));
        entry->setEnabled(false);
        m_menu->addAction(entry);
        m_menu->addSeparator();
        break;
    }
    }
    // Added in all three resend cases, so an invitation can be cancelled even when it cannot be
    // sent again.
    QAction* cancel = m_menu->addAction(QStringLiteral("Cancel Invitation"));
    cancel->setObjectName(QStringLiteral("pendingInviteCancel_") + request.id);
    connect(cancel, &QAction::triggered, this, [this, request] { m_invites.cancel(request); });
}

void PendingInviteRow::contextMenuEvent(QContextMenuEvent* event)
{
    // popup() returns at once instead of waiting for a choice; the chosen action's own connection
    // does the work.
    m_menu->popup(event->globalPos());
}

} // namespace vornix::panel
