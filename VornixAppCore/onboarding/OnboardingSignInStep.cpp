#include "VornixAppCore/onboarding/OnboardingSignInStep.h"

#include "VornixAppCore/onboarding/OnboardingModel.h"
#include "VornixAppCore/onboarding/OnboardingSignInForms.h"
#include "VornixAppCore/signin/SignInViewModel.h"
#include "VornixAppCore/ui/Labels.h"
#include "VornixCore/api/VornixAPI.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace vornix::onboarding {

OnboardingSignInStep::OnboardingSignInStep(OnboardingModel& model, std::function<void()> openMail, QWidget* parent)
    : OnboardingPage(model, parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_forms = new OnboardingSignInForms(model, std::move(openMail), this);
    column->addWidget(m_forms);

    m_signedIn = new QWidget(this);
    auto* signedIn = new QVBoxLayout(m_signedIn);
    signedIn->setContentsMargins(0, 0, 0, 0);
    signedIn->setSpacing(0);
    signedIn->addWidget(new OnboardingCheckmark(56, m_signedIn));
    signedIn->addSpacing(20);
    signedIn->addWidget(makeOnboardingHeader(QString(), QString(), m_signedIn, &m_title, &m_subtitle));
    signedIn->addSpacing(22);
    m_name = ui::plainLabel(QString(), OnboardingStyle::font(14, QFont::Medium), OnboardingStyle::ink, m_signedIn);
    m_name->setObjectName(QStringLiteral("onboardingSignedInName"));
    m_email = ui::plainLabel(QString(), OnboardingStyle::small(), OnboardingStyle::secondary, m_signedIn);
    m_email->setObjectName(QStringLiteral("onboardingSignedInEmail"));
    auto* card = new QHBoxLayout;
    auto* cardTexts = new QVBoxLayout;
    cardTexts->setSpacing(1);
    cardTexts->addWidget(m_name);
    cardTexts->addWidget(m_email);
    card->addLayout(cardTexts, 1);
    auto* edit = new OnboardingButton(QStringLiteral("Edit"), OnboardingButton::Kind::text, m_signedIn);
    edit->setObjectName(QStringLiteral("onboardingEditProfile"));
    edit->setAccessibleName(QStringLiteral("Edit name and photo"));
    connect(edit, &QAbstractButton::clicked, this, [this] { m_model.go(OnboardingStep::profile); });
    card->addWidget(edit);
    signedIn->addLayout(card);
    signedIn->addSpacing(22);
    auto* actions = new QHBoxLayout;
    actions->setSpacing(16);
    auto* continueButton =
        new OnboardingButton(QStringLiteral("Continue"), OnboardingButton::Kind::primary, m_signedIn);
    continueButton->setObjectName(QStringLiteral("onboardingSignedInContinue"));
    continueButton->setDefaultAction(true);
    connect(continueButton, &QAbstractButton::clicked, this, [this] { m_model.complete(OnboardingStep::signIn); });
    auto* another =
        new OnboardingButton(QStringLiteral("Use another account"), OnboardingButton::Kind::text, m_signedIn);
    another->setObjectName(QStringLiteral("onboardingUseAnotherAccount"));
    connect(another, &QAbstractButton::clicked, this, [this] { m_model.signIn().useAnotherAccount(); });
    actions->addWidget(continueButton);
    actions->addWidget(another);
    actions->addStretch(1);
    signedIn->addLayout(actions);
    column->addWidget(m_signedIn);
    column->addStretch(1);
    refresh();
}

void OnboardingSignInStep::refresh()
{
    api::VornixAPI& client = m_model.api();
    const bool signedIn = client.isAuthenticated();
    m_forms->setVisible(!signedIn);
    m_signedIn->setVisible(signedIn);
    if (!signedIn)
        m_forms->refresh();
    if (!signedIn)
        return;
    const auto user = client.currentUser();
    const bool created = client.lastSignInCreatedAccount();
    const bool google = m_model.signIn().method() == signin::Method::google;
    m_title->setText(created ? QStringLiteral("Your account is ready") : QStringLiteral("You\u2019re signed in"));
    m_subtitle->setText(OnboardingCopy::signedInLead(user ? user->email : QString(), created, google && created) + u' '
                        + OnboardingCopy::remainingAfterSignIn(m_model.progress()));
    QStringList names;
    for (const QString& name : {m_model.profile().firstName(), m_model.profile().lastName()}) {
        const QString trimmed = OnboardingCopy::trimSpacesAndTabs(name);
        if (!trimmed.isEmpty())
            names.push_back(trimmed);
    }
    m_name->setText(!names.isEmpty() ? names.join(u' ') : (user ? user->name : QString()));
    m_email->setText(user ? user->email : QString());
}

} // namespace vornix::onboarding
