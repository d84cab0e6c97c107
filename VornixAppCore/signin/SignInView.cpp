/*
 * Shows one page of a stack at a time, chosen by the model's phase, under a banner that can appear
 * above any of them. Each changed() signal of the model runs refresh(), which reads the sources
 * again, makes the needed page on first use, hands it the phase's data and then brings it to the
 * front. Pages get a reference to the model, so the model and the clock must outlive the view. The
 * test-mode form comes before the phase: while it is on, the phase isn't looked at.
 */
#include "VornixAppCore/signin/SignInView.h"

#include <QStackedWidget>
#include <QVBoxLayout>

#include "VornixAppCore/signin/SignInPhases.h"
#include "VornixAppCore/signin/SignInViewModel.h"
#include "VornixAppCore/ui/Theme.h"

namespace vornix::signin {

namespace {
// Calling an empty std::function throws, so a source that was left unset gives the fallback
// instead.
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
    , m_clock(clock)
    , m_banner(new CredentialBanner)
    , m_pages(new QStackedWidget)
{
    // The banner and the stack are created without a parent; adding them to this layout makes them
    // children of the view, which then deletes them.
    setObjectName(QStringLiteral("signInView"));
    m_pages->setObjectName(QStringLiteral("signInPages"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(ui::theme::spacing::margin, ui::theme::spacing::margin, ui::theme::spacing::margin,
                               ui::theme::spacing::margin);
    layout->setSpacing(0);
    layout->addWidget(m_banner);
    // The stretch of 1 gives the pages all the height the banner doesn't take.
    layout->addWidget(m_pages, 1);
    connect(&m_model, &SignInViewModel::changed, this, &SignInView::refresh);
    // changed() only reports later changes, so the first drawing has to be asked for.
    refresh();
}

// The slot is a reference to the member pointer, so the page made here is found again at the next
// drawing. The stack becomes its owner; the member only points to it.
template <typename Page, typename Make>
Page& SignInView::page(Page*& slot, Make make)
{
    // Each phase's page is made when the phase is first drawn: a launch draws one of them, and the
    // panel's size is fixed, so the pages made later change no layout around them.
    if (!slot) {
        slot = make();
        m_pages->addWidget(slot);
    }
    return *slot;
}

SignInView::~SignInView() = default;

// Can run several times for one user action, since the model emits after single field writes. It
// therefore only brings widgets up to date and starts no operation of the model itself.
void SignInView::refresh()
{
    // Read anew at every drawing; neither is observed.
    m_banner->setVisible(read<bool>(m_sources.credentialAccessDenied, false));
    if (read<bool>(m_sources.isTestMode, false)) {
        auto& form = page(m_testMode, [this] { return new TestModeForm(m_model, m_clock); });
        form.refresh();
        m_pages->setCurrentWidget(&form);
        return;
    }
    const Phase& phase = m_model.phase();
    switch (phase.kind) {
    case Phase::Kind::email: {
        auto& email = page(m_email, [this] { return new EmailPhase(m_model, m_sources.flameColors, m_clock); });
        // Filled before it becomes the current page, so it doesn't come up with the content of its
        // last showing. The other phases keep the same order.
        email.refresh();
        m_pages->setCurrentWidget(&email);
        break;
    }
    case Phase::Kind::checkEmail: {
        auto& checkEmail = page(m_checkEmail, [this] { return new CheckEmailPhase(m_model, m_clock); });
        checkEmail.refresh(phase.address);
        m_pages->setCurrentWidget(&checkEmail);
        break;
    }
    case Phase::Kind::twoFactor: {
        auto& twoFactor = page(m_twoFactor, [this] { return new TwoFactorPhase(m_model, m_clock); });
        twoFactor.refresh(phase.wrongCode);
        m_pages->setCurrentWidget(&twoFactor);
        break;
    }
    case Phase::Kind::error: {
        auto& error = page(m_error, [this] { return new ErrorPhase(m_model, m_clock); });
        error.refresh(phase.error);
        m_pages->setCurrentWidget(&error);
        break;
    }
    case Phase::Kind::welcomeBack: {
        // The page gets a function, not a value, because it is made once while the last method can
        // change between showings.
        auto& welcome = page(m_welcome, [this] {
            return new WelcomeBackPhase(
                m_model, [this] { return read<Method>(m_sources.lastMethod, Method::email); }, m_clock);
        });
        // Without a source the page is told there is no last user.
        welcome.refresh(m_sources.lastSignedInUser ? m_sources.lastSignedInUser() : std::nullopt);
        m_pages->setCurrentWidget(&welcome);
        break;
    }
    }
}

} // namespace vornix::signin
