/*
 * Wires the sign-in model to the API client, the user defaults and the system clock, and builds
 * screens on top of it. Auth links, invitation tokens and sign-outs are passed straight to that
 * one model, so a new screen picks up the state it holds.
 */
#include "VornixAppCore/signin/AppSignIn.h"

#include "Platform/UserDefaults.h"
#include "VornixAppCore/shell/BuildVariant.h"
#include "VornixAppCore/signin/SignInAccount.h"
#include "VornixAppCore/signin/SignInView.h"
#include "VornixAppCore/signin/SignInViewModel.h"
#include "VornixCore/api/VornixAPI.h"

namespace vornix::signin {

// The model takes the account by reference, so m_account must stay declared before m_model:
// members are built in declaration order and destroyed in reverse.
AppSignIn::AppSignIn(api::VornixAPI& api, bool signsInByPassword, std::function<void()> restore)
    : m_api(api)
    , m_signsInByPassword(signsInByPassword)
    , m_account(std::make_unique<VornixAPISignInAccount>(api))
    , m_model(std::make_unique<SignInViewModel>(*m_account, platform::UserDefaults::standard(),
                                                platform::Clock::system(), std::move(restore)))
{
}

// Defined here because the unique_ptr members need the complete types, which the header only
// forward-declares.
AppSignIn::~AppSignIn() = default;

SignInView* AppSignIn::makeView()
{
    SignInView::Sources sources;
    auto& api = m_api;
    // The client is captured rather than this, and it is asked at each call, so the screen gets
    // current answers instead of a snapshot.
    sources.credentialAccessDenied = [&api] { return api.credentialAccessDenied(); };
    sources.isTestMode = [byPassword = m_signsInByPassword] { return byPassword; };
    sources.lastSignedInUser = [&api] { return api.lastSignedInUser(); };
    sources.lastMethod = [] { return SignInViewModel::lastMethod(platform::UserDefaults::standard()); };
    const auto colors = shell::flameColors(shell::currentBuildVariant());
    sources.flameColors.assign(colors.begin(), colors.end());
    // The screen has no parent yet and refers to m_model, which dies with this object.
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
