#include "VornixAppCore/signin/AppSignIn.h"

#include "Platform/UserDefaults.h"
#include "VornixAppCore/shell/BuildVariant.h"
#include "VornixAppCore/signin/SignInAccount.h"
#include "VornixAppCore/signin/SignInView.h"
#include "VornixAppCore/signin/SignInViewModel.h"
#include "VornixCore/api/VornixAPI.h"
#include "VornixCore/events/TestModeConfig.h"

namespace vornix::signin {

AppSignIn::AppSignIn(std::function<void()> restore)
    : m_account(std::make_unique<VornixAPISignInAccount>(api::VornixAPI::shared()))
    , m_model(std::make_unique<SignInViewModel>(*m_account, platform::UserDefaults::standard(),
                                                platform::Clock::system(), std::move(restore)))
{
}

AppSignIn::~AppSignIn() = default;

SignInView* AppSignIn::makeView()
{
    SignInView::Sources sources;
    sources.credentialAccessDenied = [] { return api::VornixAPI::shared().credentialAccessDenied(); };
    sources.isTestMode = [] { return events::TestModeConfig::shared().signsInByPassword(); };
    sources.lastSignedInUser = [] { return api::VornixAPI::shared().lastSignedInUser(); };
    sources.lastMethod = [] { return SignInViewModel::lastMethod(platform::UserDefaults::standard()); };
    const auto colors = shell::flameColors(shell::currentBuildVariant());
    sources.flameColors.assign(colors.begin(), colors.end());
    return new SignInView(*m_model, std::move(sources));
}

bool AppSignIn::handleAuthLink(const QString& link)
{
    return m_model->handleAuthLink(link);
}

void AppSignIn::keepInviteForSignIn(const QString& token)
{
    m_model->setPendingInviteToken(token);
}

void AppSignIn::signedOut()
{
    m_model->reset();
}

} // namespace vornix::signin
