/*
 * Builds the form for inviting people and the two settings it appears in: behind a row at the end
 * of the contact list, and in the open below an explanation for an empty one. User actions go to
 * the MenuInvites model, and its changed signal brings the form's error text and button up to date
 * through modelChanged(). InviteArea does not listen to that signal itself; it switches between
 * row and form when update() is called.
 */
#include "VornixAppCore/panel/InviteArea.h"

#include "VornixAppCore/panel/ContactListView.h"
#include "VornixAppCore/panel/InviteField.h"
#include "VornixAppCore/panel/PanelPaint.h"
#include "VornixAppCore/ui/PanelButton.h"

#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

namespace vornix::panel {

// ---- form ----

InviteForm::InviteForm(invitations::MenuInvites& invites, ContactRequestsSource& requests, bool collapsible,
                       QWidget* parent)
    : QWidget(parent)
    , m_invites(invites)
    , m_requests(requests)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    // Stays empty for a form that cannot collapse; a collapsible one gets a handler that closes it
    // in the model.
    std::function<void()> onEscape;
    if (collapsible)
        onEscape = [this] { m_invites.setOpen(false); };
    // The callbacks read the outgoing requests when they are called, not a copy from construction
    // time. Field and button share sendInvites(), so both ways of sending behave alike.
    m_field = new InviteFieldView(
        m_invites, [this] { return m_invites.taken(m_requests.outgoing()); }, [this] { sendInvites(); }, onEscape);
    column->addWidget(m_field);
    m_error = plainLabel(QString(), panelFont(11), colour::red());
    m_error->setObjectName(QStringLiteral("inviteErrorText"));
    m_error->setWordWrap(true);
    m_error->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    column->addWidget(m_error);
    m_send = new ui::PanelButton(QStringLiteral("Send invite"), ui::ButtonKind::primary);
    m_send->setObjectName(QStringLiteral("sendInvitesButton"));
    column->addWidget(m_send, 0, Qt::AlignRight);
    connect(m_send, &QAbstractButton::clicked, this, &InviteForm::sendInvites);
    connect(&m_invites, &invitations::MenuInvites::changed, this, &InviteForm::modelChanged);
    // Sets error, label and button from the model's present state, as the signal covers later
    // changes alone.
    modelChanged();
}

void InviteForm::sendInvites()
{
    // The model refuses a second send itself; the pending list is read now.
    m_invites.send(m_requests.outgoing());
}

// Copies the model's state into the widgets and keeps none of its own, so it can run at any time
// and any number of times.
void InviteForm::modelChanged()
{
    const auto& draft = m_invites.draft();
    m_error->setVisible(draft.error().has_value());
    m_error->setText(draft.error().value_or(QString()));
    m_send->setText(draft.sendLabel());
    m_send->setBusy(m_invites.isSending());
    // Both conditions count: a draft that still has something to send must not re-enable the
    // button while a send is running.
    m_send->setEnabled(draft.hasSomethingToSend() && !m_invites.isSending());
}

// ---- "Invite people" ----

InvitePeopleRow::InvitePeopleRow(QWidget* parent) : QAbstractButton(parent)
{
    setObjectName(QStringLiteral("invitePeopleRow"));
    setText(QStringLiteral("Invite people"));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize InvitePeopleRow::sizeHint() const
{
    // The 34 circle plus 6 above and below, matching its position in paintEvent(). The Fixed
    // vertical policy makes 46 the exact height, while 300 is a mere hint for the expanding width.
    return {300, 34 + 12};
}

void InvitePeopleRow::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor ink = colour::secondary();
    const QRectF circle(10, 6, 34, 34);
    // Halves the ink's own alpha rather than setting it to 0.5, so an already translucent ink gets
    // fainter still. Flat caps keep the dashes at their length; square ones would eat into the
    // gaps.
    QPen dashed(colour::withAlpha(ink, ink.alphaF() * 0.5), 1.2, Qt::CustomDashLine, Qt::FlatCap, Qt::MiterJoin);
    // Dash lengths are in pen widths.
    dashed.setDashPattern({3.0 / 1.2, 2.5 / 1.2});
    p.setPen(dashed);
    p.drawEllipse(circle.adjusted(0.6, 0.6, -0.6, -0.6));
    const QPixmap plus = designSymbol(QStringLiteral("plus"), 12, ink);
    if (!plus.isNull()) {
        // Logical size, not pixels: a 24 pixel symbol at a ratio of 2 counts as 12 and is centred
        // correctly.
        const QSizeF s = plus.deviceIndependentSize();
        p.drawPixmap(QPointF(circle.center().x() - s.width() / 2, circle.center().y() - s.height() / 2), plus);
    }
    p.setPen(ink);
    p.setFont(panelFont(13, QFont::Medium));
    // Starts 10 after the circle, at 54, and ends 10 before the right edge: 54 to 290 in a row 300
    // wide.
    p.drawText(QRectF(circle.right() + 10, 0, width() - circle.right() - 20, height()),
               Qt::AlignVCenter | Qt::AlignLeft, text());
}

// ---- area at the end of the list ----

InviteArea::InviteArea(invitations::MenuInvites& invites, ContactRequestsSource& requests, QWidget* parent)
    : QWidget(parent)
    , m_invites(invites)
{
    setObjectName(QStringLiteral("inviteArea"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_row = new InvitePeopleRow;
    column->addWidget(m_row);
    m_title = sectionHeader(QStringLiteral("Invite your team"));
    column->addWidget(m_title);
    // The box supplies the side margins, and update() hides it as a whole through the form's
    // parentWidget().
    auto* formBox = new QWidget;
    auto* formLayout = new QVBoxLayout(formBox);
    formLayout->setContentsMargins(10, 0, 10, 0);
    m_form = new InviteForm(invites, requests, true);
    formLayout->addWidget(m_form);
    column->addWidget(formBox);
    connect(m_row, &QAbstractButton::clicked, this, &InviteArea::openInviteField);
    update(true);
}

// Shows either the row or the title with the form, never both. Without contacts the form shows
// whatever isOpen() says; with contacts it shows once the model is open.
void InviteArea::update(bool hasContacts)
{
    const bool showsRow = hasContacts && !m_invites.isOpen();
    m_row->setVisible(showsRow);
    m_title->setVisible(!showsRow);
    m_form->parentWidget()->setVisible(!showsRow);
}

void InviteArea::openInviteField()
{
    m_invites.setOpen(true);
    // After this change is applied and the field is shown.
    QPointer<InviteFieldView> field(m_form->field());
    // A hidden field cannot take the focus, so this waits for the next turn of the event loop. The
    // pointer turns null if the field is deleted first, and the timer is dropped if this area
    // goes.
    QTimer::singleShot(0, this, [field] {
        if (field)
            field->focusField();
    });
}

// ---- empty invite menu ----

EmptyInviteMenu::EmptyInviteMenu(invitations::MenuInvites& invites, ContactRequestsSource& requests, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("emptyInviteMenu"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 0, 20, 0);
    column->setSpacing(6);
    // Together with the stretch at the end this centres the content vertically.
    column->addStretch();
    column->addWidget(plainLabel(QStringLiteral("Invite your team"), panelFont(15, QFont::Bold), colour::primary()), 0,
                      Qt::AlignHCenter);
    QLabel* explanation =
        plainLabel(QStringLiteral("Add the people you work with. They get an email and show up here when they join."),
                   panelFont(12), colour::secondary());
    explanation->setWordWrap(true);
    explanation->setAlignment(Qt::AlignHCenter);
    // Fixed width and the height its lines need there: a wrapped label left to the layout's
    // alignment gets one line's height and loses the rest.
    explanation->setFixedWidth(260);
    // Measured after font and word wrap are set, since the result depends on both. The text never
    // changes, so once is enough.
    explanation->setMinimumHeight(explanation->heightForWidth(260));
    column->addWidget(explanation, 0, Qt::AlignHCenter);
    column->addSpacing(10);
    // Not collapsible: this menu has no row to fall back to.
    column->addWidget(new InviteForm(invites, requests, false));
    column->addStretch();
}

} // namespace vornix::panel
