#include "VornixAppCore/onboarding/OnboardingSignInStep.h"

#include "VornixAppCore/onboarding/OnboardingModel.h"
#include "VornixAppCore/signin/SignInViewModel.h"
#include "VornixAppCore/ui/Labels.h"
#include "VornixCore/api/VornixAPI.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace vornix::onboarding {

OnboardingSignInStep::OnboardingSignInStep(OnboardingModel& model, std::function<QWidget*()> makeSignInView,
                                           std::function<void()> openMail, QWidget* parent)
    : OnboardingPage(model, parent)
    , m_openMailAction(std::move(openMail))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_signInArea = new QWidget(this);
    auto* area = new QVBoxLayout(m_signInArea);
    area->setContentsMargins(0, 0, 0, 0);
    area->setSpacing(12);
    if (makeSignInView) {
        m_signInView = makeSignInView();
        m_signInView->setParent(m_signInArea);
        area->addWidget(m_signInView);
    }
    auto* mailRow = new QHBoxLayout;
    m_openMail = new OnboardingButton(QStringLiteral("Open Mail"), OnboardingButton::Kind::primary, m_signInArea);
    m_openMail->setObjectName(QStringLiteral("onboardingOpenMail"));
    connect(m_openMail, &QAbstractButton::clicked, this, [this] {
        m_openedMail = true;
        if (m_openMailAction)
            m_openMailAction();
        refresh();
    });
    m_waiting = ui::plainLabel(QStringLiteral("Waiting for you to click the link"),
                               OnboardingStyle::font(14, QFont::Medium), OnboardingStyle::zinc600, m_signInArea);
    m_waiting->setObjectName(QStringLiteral("onboardingWaitingForLink"));
    mailRow->addWidget(m_openMail);
    mailRow->addWidget(m_waiting);
    mailRow->addStretch(1);
    area->addLayout(mailRow);
    column->addWidget(m_signInArea);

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
    m_signInArea->setVisible(!signedIn);
    m_signedIn->setVisible(signedIn);
    const signin::Phase& phase = m_model.signIn().phase();
    const bool checkEmail = phase.kind == signin::Phase::Kind::checkEmail;
    // A new request (another address) offers "Open Mail" again.
    if (!checkEmail || phase.address != m_mailAddress)
        m_openedMail = false;
    m_mailAddress = checkEmail ? phase.address : QString();
    m_openMail->setVisible(!signedIn && checkEmail && !m_openedMail);
    m_waiting->setVisible(!signedIn && checkEmail && m_openedMail);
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
