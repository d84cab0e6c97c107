#include "VornixAppCore/signin/SignInView.h"

#include <QStackedWidget>
#include <QVBoxLayout>

#include "VornixAppCore/signin/SignInPhases.h"
#include "VornixAppCore/signin/SignInViewModel.h"
#include "VornixAppCore/ui/Theme.h"

namespace vornix::signin {

namespace {
template <typename T>
T read(const std::function<T()>& source, T fallback)
{
    return source ? source() : fallback;
}
} // namespace

SignInView::SignInView(SignInViewModel& model, Sources sources, platform::Clock& clock, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_sources(std::move(sources))
    , m_banner(new CredentialBanner)
    , m_pages(new QStackedWidget)
    , m_email(new EmailPhase(model, m_sources.flameColors, clock))
    , m_checkEmail(new CheckEmailPhase(model, clock))
    , m_twoFactor(new TwoFactorPhase(model, clock))
    , m_error(new ErrorPhase(model, clock))
    , m_welcome(new WelcomeBackPhase(
          model, [this] { return read<Method>(m_sources.lastMethod, Method::email); }, clock))
    , m_testMode(new TestModeForm(model, clock))
{
    setObjectName(QStringLiteral("signInView"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(ui::theme::spacing::margin, ui::theme::spacing::margin, ui::theme::spacing::margin,
                               ui::theme::spacing::margin);
    layout->setSpacing(0);
    layout->addWidget(m_banner);
    layout->addWidget(m_pages, 1);
    for (QWidget* page :
         std::initializer_list<QWidget*>{m_email, m_checkEmail, m_twoFactor, m_error, m_welcome, m_testMode})
        m_pages->addWidget(page);
    connect(&m_model, &SignInViewModel::changed, this, &SignInView::refresh);
    refresh();
}

SignInView::~SignInView() = default;

void SignInView::refresh()
{
    // Read anew at every drawing; neither is observed.
    m_banner->setVisible(read<bool>(m_sources.credentialAccessDenied, false));
    if (read<bool>(m_sources.isTestMode, false)) {
        m_testMode->refresh();
        m_pages->setCurrentWidget(m_testMode);
        return;
    }
    const Phase& phase = m_model.phase();
    switch (phase.kind) {
    case Phase::Kind::email:
        m_email->refresh();
        m_pages->setCurrentWidget(m_email);
        break;
    case Phase::Kind::checkEmail:
        m_checkEmail->refresh(phase.address);
        m_pages->setCurrentWidget(m_checkEmail);
        break;
    case Phase::Kind::twoFactor:
        m_twoFactor->refresh(phase.wrongCode);
        m_pages->setCurrentWidget(m_twoFactor);
        break;
    case Phase::Kind::error:
        m_error->refresh(phase.error);
        m_pages->setCurrentWidget(m_error);
        break;
    case Phase::Kind::welcomeBack:
        m_welcome->refresh(m_sources.lastSignedInUser ? m_sources.lastSignedInUser() : std::nullopt);
        m_pages->setCurrentWidget(m_welcome);
        break;
    }
}

QString SignInView::currentPhaseId() const
{
    return m_pages->currentWidget() ? m_pages->currentWidget()->objectName() : QString();
}

} // namespace vornix::signin
