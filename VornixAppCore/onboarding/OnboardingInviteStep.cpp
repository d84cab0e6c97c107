/*
 * Runs the invitation page, which has two halves built once: the address entry and the
 * confirmation after a send. The invite form in the model holds the addresses, the error and which
 * half is due; the widgets only pass edits and clicks to it. refresh() reads all of that back, and
 * through rebuildFields() makes the rows match the form's list of addresses. A send ends in a
 * callback that marks the step done on the model, while moving on waits for a button.
 */
#include "VornixAppCore/onboarding/OnboardingInviteStep.h"

#include "VornixAppCore/onboarding/OnboardingModel.h"
#include "VornixAppCore/ui/Labels.h"
#include "VornixCore/api/VornixAPI.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace vornix::onboarding {

// An empty list still gives a sentence, because refresh() asks for one even while the confirmation
// is hidden.
QString inviteSentText(const QStringList& sent)
{
    if (sent.isEmpty())
        return QStringLiteral("Invite sent");
    if (sent.size() == 1)
        return QStringLiteral("Invite sent to ") + sent.front();
    // Only the first address is named and the rest are counted: three addresses give "and 2
    // others", two give "and 1 other".
    const auto others = sent.size() - 1;
    return QStringLiteral("Invites sent to ") + sent.front() + QStringLiteral(" and ") + QString::number(others)
           + (others == 1 ? QStringLiteral(" other") : QStringLiteral(" others"));
}

OnboardingInviteStep::OnboardingInviteStep(OnboardingModel& model, QWidget* parent) : OnboardingPage(model, parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(makeOnboardingHeader(QString(), QString(), this, &m_title, &m_subtitle));

    m_entry = new QWidget(this);
    auto* entry = new QVBoxLayout(m_entry);
    entry->setContentsMargins(0, 22, 0, 0);
    entry->setSpacing(0);
    auto* captionRow = new QHBoxLayout;
    m_caption = ui::plainLabel(QString(), OnboardingStyle::label(), OnboardingStyle::zinc600);
    m_addField = new OnboardingButton(QStringLiteral("+ Add another"), OnboardingButton::Kind::text);
    m_addField->setObjectName(QStringLiteral("onboardingAddInviteField"));
    connect(m_addField, &QAbstractButton::clicked, this, [this] { m_model.invite().addField(); });
    captionRow->addWidget(m_caption);
    captionRow->addStretch(1);
    captionRow->addWidget(m_addField);
    entry->addLayout(captionRow);
    entry->addSpacing(6);
    m_rows = new QVBoxLayout;
    m_rows->setSpacing(6);
    entry->addLayout(m_rows);
    m_error = ui::plainLabel(QString(), OnboardingStyle::small(), OnboardingStyle::red700);
    m_error->setWordWrap(true);
    m_error->setObjectName(QStringLiteral("onboardingInviteError"));
    entry->addSpacing(10);
    entry->addWidget(m_error);
    entry->addSpacing(20);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(16);
    m_send = new OnboardingButton(QString(), OnboardingButton::Kind::primary);
    m_send->setObjectName(QStringLiteral("onboardingSendInvite"));
    m_send->setDefaultAction(true);
    connect(m_send, &QAbstractButton::clicked, this, [this] { send(); });
    m_skip = new OnboardingButton(QString(), OnboardingButton::Kind::text);
    m_skip->setObjectName(QStringLiteral("onboardingSkipInvite"));
    connect(m_skip, &QAbstractButton::clicked, this, [this] {
        // The button has two meanings. Once the step is among the completed ones it goes through
        // complete(), so finished work isn't put through skip(); refresh() picks the label by the
        // same test.
        if (m_model.progress().completed.count(OnboardingStep::invite))
            m_model.complete(OnboardingStep::invite);
        else
            m_model.skip(OnboardingStep::invite);
    });
    buttons->addWidget(m_send);
    buttons->addWidget(m_skip);
    buttons->addStretch(1);
    entry->addLayout(buttons);
    column->addWidget(m_entry);

    m_confirmation = new QWidget(this);
    auto* confirmation = new QVBoxLayout(m_confirmation);
    confirmation->setContentsMargins(0, 22, 0, 0);
    confirmation->setSpacing(20);
    auto* banner = new OnboardingCard(OnboardingStyle::successFill, std::nullopt, m_confirmation);
    auto* bannerRow = new QHBoxLayout(banner);
    bannerRow->setContentsMargins(14, 12, 14, 12);
    bannerRow->setSpacing(10);
    bannerRow->addWidget(new OnboardingCheckmark(16, banner));
    m_sentText = ui::plainLabel(QString(), OnboardingStyle::font(13.5), OnboardingStyle::emerald800, banner);
    m_sentText->setObjectName(QStringLiteral("onboardingInviteSentText"));
    bannerRow->addWidget(m_sentText, 1);
    auto* inviteMore = new OnboardingButton(QStringLiteral("Invite more"), OnboardingButton::Kind::text, banner);
    inviteMore->setObjectName(QStringLiteral("onboardingInviteMore"));
    inviteMore->setTextColor(OnboardingStyle::successText);
    connect(inviteMore, &QAbstractButton::clicked, this, [this] {
        // An error still held by the form would show again as soon as the entry returns.
        m_model.invite().setErrorMessage(std::nullopt);
        m_model.invite().setShowsSentConfirmation(false);
    });
    bannerRow->addWidget(inviteMore);
    confirmation->addWidget(banner);
    m_continue = new OnboardingButton(QStringLiteral("Continue"), OnboardingButton::Kind::primary);
    m_continue->setObjectName(QStringLiteral("onboardingInviteContinue"));
    m_continue->setDefaultAction(true);
    connect(m_continue, &QAbstractButton::clicked, this, [this] { m_model.complete(OnboardingStep::invite); });
    auto* continueRow = new QHBoxLayout;
    continueRow->addWidget(m_continue);
    continueRow->addStretch(1);
    confirmation->addLayout(continueRow);
    column->addWidget(m_confirmation);
    column->addStretch(1);
    refresh();
}

// The callback holds a guarded pointer to the model and nothing of the page, so it works whether
// or not this page still exists when it is called, and does nothing once the model is gone.
void OnboardingInviteStep::send()
{
    QPointer<OnboardingModel> guard(&m_model);
    m_model.invite().send([guard] {
        if (guard)
            guard->markDone(OnboardingStep::invite);
    });
}

// Matches the rows to the form's addresses: surplus rows go from the end, missing ones are added
// at the end, then the texts are copied over. A row stands for a position, not for an address.
// When the middle one of three addresses is removed, the last row is deleted and the second row
// takes over the third address's text.
void OnboardingInviteStep::rebuildFields()
{
    const QStringList& emails = m_model.invite().emails();
    while (int(m_fields.size()) > emails.size()) {
        delete m_fields.back()->parentWidget(); // the row, with its field and remove button
        m_fields.pop_back();
    }
    while (int(m_fields.size()) < emails.size()) {
        // The handlers and object names below keep this index for the row's whole life. That holds
        // because rows are added and deleted only at the end.
        const int index = int(m_fields.size());
        auto* row = new QWidget(m_entry);
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(6);
        auto* field = new OnboardingTextField(
            QString(), index == 0 ? OnboardingInviteForm::kExampleAddress : OnboardingInviteForm::kSecondExampleAddress,
            QStringLiteral("onboardingInviteEmail") + QString::number(index), row);
        field->edit()->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase);
        // textEdited reports the user's edits only, so the setText() at the end of this function
        // doesn't write back into the form.
        connect(field->edit(), &QLineEdit::textEdited, this,
                [this, index](const QString& text) { m_model.invite().setEmail(index, text); });
        // Submitting from a field doesn't pass through m_send, so the conditions that enable that
        // button are tested again here.
        connect(field, &OnboardingTextField::submitted, this, [this] {
            if (!m_model.invite().validEmails().isEmpty() && !m_model.invite().isSending())
                send();
        });
        layout->addWidget(field, 1);
        // The first row gets no remove button, so one field is left however many the user removes.
        if (index > 0) {
            auto* remove = new OnboardingButton(QStringLiteral("\u2715"), OnboardingButton::Kind::text, row);
            remove->setObjectName(QStringLiteral("onboardingRemoveInviteField") + QString::number(index));
            remove->setAccessibleName(QStringLiteral("Remove this email"));
            remove->setTextColor(OnboardingStyle::zinc400);
            remove->setFixedSize(24, 24);
            connect(remove, &QAbstractButton::clicked, this, [this, index] { m_model.invite().removeField(index); });
            layout->addWidget(remove);
        }
        m_rows->addWidget(row);
        m_fields.push_back(field);
    }
    for (int i = 0; i < emails.size(); ++i) {
        QLineEdit* edit = m_fields[std::size_t(i)]->edit();
        // setText() moves the cursor to the end. Without this test, a redraw during typing in the
        // middle of an address would throw the cursor out of place.
        if (edit->text() != emails[i])
            edit->setText(emails[i]);
    }
}

void OnboardingInviteStep::refresh()
{
    const OnboardingInviteForm& form = m_model.invite();
    const bool hasContacts = m_model.api().contactsCount() > 0;
    m_title->setText(hasContacts ? QStringLiteral("Anyone else you work with?") : QStringLiteral("Invite a teammate"));
    m_subtitle->setText(hasContacts
                            ? QStringLiteral("You\u2019re already connected. Invite more people, or skip this for now.")
                            : QStringLiteral("They\u2019ll show up in your menu bar, one click away."));
    // One half shows at a time. Both m_send and m_continue are marked as default actions, and
    // defaultButton() skips the one whose half is hidden, so this choice also decides what a
    // Return presses.
    const bool confirmation = form.showsSentConfirmation();
    m_entry->setVisible(!confirmation);
    m_confirmation->setVisible(confirmation);
    // The rows are matched even while the entry is hidden, so they are current when "Invite more"
    // brings it back.
    rebuildFields();
    m_caption->setText(form.emails().size() <= 1 ? QStringLiteral("Their email") : QStringLiteral("Their emails"));
    m_addField->setVisible(form.emails().size() < OnboardingInviteForm::kMaxFields);
    m_error->setVisible(form.errorMessage().has_value());
    m_error->setText(form.errorMessage().value_or(QString()));
    m_send->setText(form.sendLabel());
    m_send->setLoading(form.isSending());
    // One valid address is enough, even with other fields empty or wrong; a send under way blocks
    // a second one.
    m_send->setEnabled(!form.validEmails().isEmpty() && !form.isSending());
    m_send->adjustSize();
    m_skip->setText(m_model.progress().completed.count(OnboardingStep::invite)
                        ? QStringLiteral("Continue without inviting")
                        : QStringLiteral("Skip for now"));
    // The two labels differ in length, so the layout has to ask for the button's size again.
    m_skip->updateGeometry();
    m_sentText->setText(inviteSentText(form.sent()));
}

} // namespace vornix::onboarding
